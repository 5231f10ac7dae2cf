// Planning of point-to-point and multicast transfers on a topology. The
// sender row waits so that its send reaches the receivers' multiplexers at
// the cycle their rows expect it; a receiver row waits for the data, sets up
// its receive (PIC delay word) and counts the words in (XPIC delay words
// carrying the constant 1600), in an order that depends on the count.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"
#include "dad_exchange/instruction.hpp"
#include "dad_exchange/timing_model.hpp"
#include "dad_exchange/topology.hpp"

namespace dad_exchange {

namespace {

namespace log = dad_common::log;

// The cycle at which a point-to-point send reaches the receiver's multiplexer.
constexpr std::int32_t point_arrival_cycle = 112;
constexpr std::int32_t max_sender_delay = 0x7FFFF;
constexpr std::uint32_t max_multicast_cycle = 4095;
// The XPIC tile field value that makes the word count received words.
constexpr std::uint32_t counting_tile = 1600;
constexpr std::uint32_t receive_flags = 0x14000;
// Words the send word carries; the rest goes in one send-offset word.
constexpr std::uint32_t first_packet_words = 64;

// Appends words to a row; unused words stay zero. Every row the planner
// builds has at most nine words.
class RowWriter {
 public:
  void push(std::uint32_t word) { row_[size_++] = word; }
  Row row() const { return row_; }

 private:
  Row row_{};
  std::size_t size_ = 0;
};

// Twice the receiver's row: the receive set-up waits longer further up the array.
std::uint32_t receiver_phase(std::uint16_t receiver_physical) { return (receiver_physical / 64U) * 2; }

// The sender row: optional leading delay, the send, the send-offset word for
// words past the first packet, and a trailing delay while it is non-negative.
Row sender_row(std::int32_t sender_delay, std::uint32_t count, std::uint32_t send_direction,
               std::uint32_t offset_direction) {
  RowWriter writer;
  writer.push(row_entry_word);
  if (sender_delay >= 0) writer.push(delay(static_cast<std::uint32_t>(sender_delay)));
  // The operands are in range by construction: count - 1 < 64, direction <= 3, base 0.
  writer.push(*encode_send(std::min(count, first_packet_words) - 1, send_direction, 0));
  if (count > first_packet_words) writer.push(send_off(count - first_packet_words - 1, offset_direction, 0));
  const std::int64_t trailing_delay = (4 - std::int64_t{sender_delay}) - std::int64_t{count};
  if (trailing_delay >= 0) writer.push(delay(static_cast<std::uint32_t>(trailing_delay)));
  writer.push(row_return_word);
  return writer.row();
}

// The receive words after the arrival wait. `pic` is the PIC delay word
// encoder (bare for point-to-point, flagged for multicast).
template <typename Pic>
void push_receive_words(RowWriter& writer, std::uint32_t count, std::uint32_t phase, Pic pic) {
  if (count <= 51) {
    writer.push(delay_xpic(count - 1, 0, counting_tile));
    writer.push(pic(51 - count + phase));
    writer.push(delay(count + 4));
  } else if (count == 52) {
    writer.push(pic(phase + 50));
    writer.push(delay_xpic(0, 0, counting_tile));
    writer.push(delay(56));
  } else {
    writer.push(pic(phase + 51));
    writer.push(delay_xpic(count - 53, 0, counting_tile));
    writer.push(delay(56));
  }
}

std::uint32_t bare_pic(std::uint32_t wait) { return delay_pic(wait, 0, 0); }
std::uint32_t flagged_pic(std::uint32_t wait) { return delay_pic(wait, 0, 0) | receive_flags; }

Row point_receiver_row(std::uint32_t count, std::uint32_t phase) {
  RowWriter writer;
  writer.push(1);  // the finished row's word 1 takes the sender's physical tile
  writer.push(row_entry_word);
  writer.push(delay_xpic(point_arrival_cycle, 0, 0));
  push_receive_words(writer, count, phase, bare_pic);
  writer.push(row_return_word);
  return writer.row();
}

Row multicast_receiver_row(std::uint32_t count, std::uint32_t phase, std::uint32_t receive_cycle,
                           std::uint16_t source_physical) {
  RowWriter writer;
  writer.push(row_entry_word);
  writer.push(delay_xpic(receive_cycle, 0, source_physical));
  if (count == 1) {
    // One word needs no counting wait; the total wait is the same.
    writer.push(flagged_pic(phase + 51));
    writer.push(delay(5));
  } else {
    push_receive_words(writer, count, phase, flagged_pic);
  }
  writer.push(row_return_word);
  return writer.row();
}

}  // namespace

std::expected<Plan, ExchangeError> Topology::point_to_point(std::uint16_t sender_logical,
                                                            std::uint16_t receiver_logical,
                                                            std::uint32_t count) const {
  DAD_TRY(validate_count(count));
  if (sender_logical == receiver_logical) return std::unexpected(ExchangeError::duplicate_tile());
  DAD_TRY_ASSIGN(const std::uint16_t sender, physical(sender_logical));
  DAD_TRY_ASSIGN(const std::uint16_t receiver, physical(receiver_logical));

  const std::int32_t sender_delay = (point_arrival_cycle - 1) - time_to_mux(sender, receiver);
  if (sender_delay < -1 || sender_delay > max_sender_delay) return schedule_error(ScheduleReason::SenderDelay);
  const std::uint32_t send_direction = direction(sender, receiver);
  Plan plan{sender_row(sender_delay, count, send_direction, send_direction),
            point_receiver_row(count, receiver_phase(receiver))};
  log::debug_event(log_target, "assembled point-to-point exchange",
                   {{"sender_logical", sender_logical}, {"receiver_logical", receiver_logical}, {"count", count}});
  return plan;
}

std::expected<MulticastPlan, ExchangeError> Topology::multicast(std::uint16_t sender_logical,
                                                                std::span<const std::uint16_t> receiver_logical,
                                                                std::uint32_t count,
                                                                std::uint32_t schedule_offset) const {
  DAD_TRY(validate_count(count));
  DAD_TRY_ASSIGN(const std::uint16_t source, physical(sender_logical));
  if (receiver_logical.empty()) return std::unexpected(ExchangeError::receiver_set());

  // Destinations must be distinct tiles of the topology other than the source.
  std::vector<bool> used(tile_count(), false);
  used[sender_logical] = true;
  std::vector<std::uint16_t> destinations;
  std::vector<std::int32_t> mux_times;
  for (std::uint16_t logical : receiver_logical) {
    if (logical >= tile_count() || used[logical]) return std::unexpected(ExchangeError::receiver_set());
    used[logical] = true;
    destinations.push_back(logical_to_physical[logical]);
    mux_times.push_back(time_to_mux(source, destinations.back()));
  }

  const std::int32_t minimum_mux = *std::min_element(mux_times.begin(), mux_times.end());
  const auto natural_start = static_cast<std::uint32_t>(std::max(-minimum_mux, 0));
  std::uint32_t start_cycle = 0;
  if (__builtin_add_overflow(natural_start, schedule_offset, &start_cycle) || start_cycle > max_multicast_cycle) {
    return schedule_error(ScheduleReason::MulticastStartCycle);
  }

  const std::int32_t sender_delay = static_cast<std::int32_t>(start_cycle) - 1;
  const std::uint32_t send_direction =
      destinations.size() == 1 ? direction(source, destinations.front()) : multicast_direction;
  MulticastPlan plan{sender_row(sender_delay, count, send_direction, multicast_direction), {}};
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    const std::int32_t receive_cycle = mux_times[i] + static_cast<std::int32_t>(start_cycle);
    if (receive_cycle < 0 || receive_cycle > static_cast<std::int32_t>(max_multicast_cycle)) {
      return schedule_error(ScheduleReason::MulticastReceiveCycle);
    }
    plan.receivers.push_back(multicast_receiver_row(count, receiver_phase(destinations[i]),
                                                    static_cast<std::uint32_t>(receive_cycle), source));
  }
  log::debug_event(log_target, "assembled multicast exchange",
                   {{"sender_logical", sender_logical},
                    {"receiver_logical", log::debug(fmt::format("[{}]", fmt::join(receiver_logical, ", ")))},
                    {"count", count},
                    {"schedule_offset", schedule_offset}});
  return plan;
}

}  // namespace dad_exchange
