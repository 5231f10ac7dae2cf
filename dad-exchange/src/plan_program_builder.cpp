// Joining rows into one tile program. A row's times are absolute within the
// phase, while a program's words are relative to the previous event, so the
// first timed word of each later row is shortened by the time already used.
#include "dad_exchange/plan_program_builder.hpp"

#include <algorithm>

#include "dad_common/result.hpp"

namespace dad_exchange {

namespace {

// One delay word holds at most this many cycles.
constexpr std::uint32_t max_delay_advance = 0x80000;

}  // namespace

std::expected<void, ExchangeError> PlanProgramBuilder::append_scheduled_row(const Row& row) {
  if (row[0] != row_entry_word) return schedule_error(ScheduleReason::ExchangeRowEntry);
  const auto end = std::find(row.begin(), row.end(), row_return_word);
  if (end == row.end()) return schedule_error(ScheduleReason::ExchangeRowReturn);
  std::vector<std::uint32_t> body(row.begin() + 1, end);
  if (event_cycles != 0) {
    const auto first = std::find_if(body.begin(), body.end(), [](std::uint32_t w) { return instruction_advance(w) != 0; });
    if (first == body.end()) return schedule_error(ScheduleReason::ExchangeRowNoTimedEvent);
    const std::uint32_t advance = instruction_advance(*first);
    if (advance <= event_cycles) return schedule_error(ScheduleReason::OverlappingTileRoles);
    DAD_TRY(set_instruction_advance(*first, advance - event_cycles));
  }
  words.insert(words.end(), body.begin(), body.end());
  // Summing only the new body keeps appends linear; the checked sum fails
  // exactly when the sum over all words would. (While rows keep their
  // absolute times it cannot: each row's first event ends within one delay
  // word's reach of cycle 0.)
  auto body_cycles = plan_event_cycles(body);
  std::uint32_t total = 0;
  if (!body_cycles || __builtin_add_overflow(event_cycles, *body_cycles, &total)) {
    return schedule_error(ScheduleReason::PlanEventHorizonOverflow);
  }
  event_cycles = total;
  return {};
}

std::expected<std::vector<std::uint32_t>, ExchangeError> PlanProgramBuilder::finish(std::uint32_t horizon) && {
  if (horizon < event_cycles) return schedule_error(ScheduleReason::PlanHorizonPrecedesEvents);
  const std::uint32_t gap = horizon - event_cycles;
  if (gap > max_delay_advance) return schedule_error(ScheduleReason::DelayAdvanceOverflow);
  if (gap != 0) words.push_back(delay(gap - 1));
  words.push_back(row_return_word);
  return std::move(words);
}

}  // namespace dad_exchange
