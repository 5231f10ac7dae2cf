/*
 * Exercises PlanProgramBuilder. append_scheduled_row strips each row's entry and return words and
 * shortens the first timed word of every later row by the cycles already used. finish closes the
 * program up to the horizon with at most one delay plus the return word. Cases check both words
 * and event_cycles, and a failed append must leave both as they were.
 */
#include "dad_exchange/plan_program_builder.hpp"

#include <gtest/gtest.h>

namespace dad_exchange {
namespace {

using Words = std::vector<std::uint32_t>;
constexpr std::uint32_t entry = row_entry_word;
constexpr std::uint32_t ret = row_return_word;

std::unexpected<ExchangeError> schedule(ScheduleReason reason) {
  return std::unexpected(ExchangeError::schedule(reason));
}

// A sender row: waits until cycle `delay_cycles`, then sends `words` words.
Row sender(std::uint32_t delay_cycles, std::uint32_t words) {
  // delay(delay_cycles - 1) lasts delay_cycles and the send lasts words cycles, so the row ends at
  // delay_cycles + words; callers pass at least 1 for each.
  return {entry, delay(delay_cycles - 1), *encode_send(words - 1, 1, 0), ret, 0, 0, 0, 0, 0};
}

TEST(PlanProgramBuilder, StartsWithTheEntryWord) {
  const PlanProgramBuilder builder;
  // A fresh builder already holds the entry word and has used no cycles.
  EXPECT_EQ(builder.words, Words{entry});
  EXPECT_EQ(builder.event_cycles, 0U);
}

TEST(PlanProgramBuilder, OneRowFinishedAtItsCyclesHasNoClosingDelay) {
  PlanProgramBuilder builder;
  ASSERT_TRUE(builder.append_scheduled_row(sender(10, 4)));
  // 10 cycles of waiting plus 4 of sending.
  EXPECT_EQ(builder.event_cycles, 14U);
  EXPECT_EQ(std::move(builder).finish(14), (Words{entry, delay(9), *encode_send(3, 1, 0), ret}));
}

TEST(PlanProgramBuilder, LaterRowKeepsItsAbsoluteTimes) {
  PlanProgramBuilder builder;
  ASSERT_TRUE(builder.append_scheduled_row(sender(10, 4)));
  // The second row's delay(19) runs to absolute cycle 20, and 14 cycles are already used, so it
  // shrinks to 6 as delay(5). The total becomes 14 + 6 + 2 = 22, and no return word appears before
  // finish.
  ASSERT_TRUE(builder.append_scheduled_row(sender(20, 2)));
  // The second row's wait ends at 20 absolute: 6 cycles after the first row's end at 14.
  EXPECT_EQ(builder.words, (Words{entry, delay(9), *encode_send(3, 1, 0), delay(5), *encode_send(1, 1, 0)}));
  EXPECT_EQ(builder.event_cycles, 22U);
  // The running total must agree with a full recount of the words.
  EXPECT_EQ(*plan_event_cycles(builder.words), builder.event_cycles);
}

TEST(PlanProgramBuilder, RefusesRowsItCannotSchedule) {
  const Row untimed = {entry, 0, ret, 0, 0, 0, 0, 0, 0};
  const Row send_first = {entry, *encode_send(63, 1, 0), ret, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    Row row;
    ScheduleReason reason;
  };
  // sender(14, 1) and sender(5, 1) end their first event at cycles 14 and 5, not past the 14
  // already used. send_first passes that check with 64, but its first timed word is a send, which
  // set_instruction_advance refuses.
  const Case cases[] = {
      {"no entry", {0, delay(40), ret, 0, 0, 0, 0, 0, 0}, ScheduleReason::ExchangeRowEntry},
      {"no return", {entry, delay(40), 0, 0, 0, 0, 0, 0, 0}, ScheduleReason::ExchangeRowReturn},
      {"no timed word", untimed, ScheduleReason::ExchangeRowNoTimedEvent},
      {"first event ends at the program's end", sender(14, 1), ScheduleReason::OverlappingTileRoles},
      {"first event ends before it", sender(5, 1), ScheduleReason::OverlappingTileRoles},
      {"first event is a send", send_first, ScheduleReason::FirstEventNotDelay},
  };
  for (const Case& c : cases) {
    PlanProgramBuilder builder;
    ASSERT_TRUE(builder.append_scheduled_row(sender(10, 4)));
    // A copy taken before the failing append, to show that nothing changed.
    const PlanProgramBuilder before = builder;
    EXPECT_EQ(builder.append_scheduled_row(c.row), schedule(c.reason)) << c.name;
    EXPECT_EQ(builder.words, before.words) << c.name;
    EXPECT_EQ(builder.event_cycles, before.event_cycles) << c.name;
  }
}

TEST(PlanProgramBuilder, FirstRowIsAppendedUnchecked) {
  // With nothing timed yet, even a row whose first event is a send goes in as it is.
  PlanProgramBuilder builder;
  ASSERT_TRUE(builder.append_scheduled_row({entry, *encode_send(63, 1, 0), ret, 0, 0, 0, 0, 0, 0}));
  // event_cycles is still 0 for the first row, so the timing checks are skipped, and send(63) adds
  // 64 cycles.
  EXPECT_EQ(builder.event_cycles, 64U);
}

TEST(PlanProgramBuilder, FinishClosesTheGapWithOneDelay) {
  struct Case {
    std::uint32_t gap;
    std::optional<std::uint32_t> closing;
    std::optional<ScheduleReason> failure;
  };
  // A gap of n closes with delay(n - 1); the largest gap one delay can hold is 0x80000.
  const Case cases[] = {
      {0, {}, {}},
      {1, delay(0), {}},
      {0x80000, delay(0x7FFFF), {}},
      {0x80001, {}, ScheduleReason::DelayAdvanceOverflow},
  };
  for (const Case& c : cases) {
    PlanProgramBuilder builder;
    ASSERT_TRUE(builder.append_scheduled_row(sender(10, 4)));
    const auto program = std::move(builder).finish(14 + c.gap);
    if (c.failure) {
      EXPECT_EQ(program, schedule(*c.failure)) << c.gap;
      continue;
    }
    Words expected = {entry, delay(9), *encode_send(3, 1, 0)};
    if (c.closing) expected.push_back(*c.closing);
    expected.push_back(ret);
    EXPECT_EQ(program, expected) << c.gap;
    // The closed program lasts exactly the horizon.
    EXPECT_EQ(*plan_event_cycles(*program), 14 + c.gap);
  }
  PlanProgramBuilder early;
  ASSERT_TRUE(early.append_scheduled_row(sender(10, 4)));
  // A horizon of 13 is below the 14 cycles already used.
  EXPECT_EQ(std::move(early).finish(13), schedule(ScheduleReason::PlanHorizonPrecedesEvents));
}

}  // namespace
}  // namespace dad_exchange
