// Row surgery. Every operation checks everything before it writes, so a
// failure leaves the row as it was.
#include "dad_exchange/row.hpp"

#include <algorithm>

#include "dad_exchange/instruction.hpp"

namespace dad_exchange {

namespace {

// The lowest address a receiver row can be patched with, and the largest
// word offset from it that a PIC delay word's offset field carries.
constexpr std::uint32_t receive_window_base = 0x50000;
constexpr std::uint32_t max_receive_offset = 0x1FFF;
constexpr std::uint32_t receive_flags = 0x14000;
constexpr std::uint32_t max_send_base_word = 0x3FFFF;
constexpr std::uint32_t send_base_word_mask = max_send_base_word << 3;
constexpr std::uint32_t tile_field_mask = 0x1FFF;

}  // namespace

std::expected<void, ExchangeError> offset_plan(Row& row, std::uint32_t cycles) {
  if (cycles == 0) return {};
  if (row[0] != row_entry_word) return schedule_error(ScheduleReason::PlanOffsetEntry);
  const auto end = std::find(row.begin(), row.end(), row_return_word);
  if (end == row.end()) return schedule_error(ScheduleReason::PlanOffsetReturn);
  // The shifted row needs one more word; a single delay word holds at most 0x80000 cycles.
  if (end == row.end() - 1 || cycles > 0x80000) return schedule_error(ScheduleReason::PlanOffsetRange);
  std::copy_backward(row.begin() + 1, end + 1, end + 2);
  row[1] = delay(cycles - 1);
  return {};
}

std::expected<void, ExchangeError> patch_sender_address(Row& row, std::uint32_t byte_address) {
  const std::uint32_t word_address = byte_address / 4;
  const auto send = std::find_if(row.begin(), row.end(), is_send);
  if (byte_address % 4 != 0 || word_address > max_send_base_word || send == row.end()) {
    return std::unexpected(ExchangeError::address(byte_address));
  }
  *send = (*send & ~send_base_word_mask) | (word_address << 3);
  return {};
}

std::expected<void, ExchangeError> patch_receiver_address(Row& row, std::uint32_t byte_address) {
  const auto pic = std::find_if(row.begin(), row.end(), is_delay_pic);
  if (byte_address < receive_window_base || byte_address % 4 != 0 ||
      (byte_address - receive_window_base) / 4 > max_receive_offset || pic == row.end()) {
    return std::unexpected(ExchangeError::address(byte_address));
  }
  const std::uint32_t offset = (byte_address - receive_window_base) / 4;
  *pic = (*pic & ~max_receive_offset) | offset | receive_flags;
  return {};
}

std::expected<Row, ExchangeError> finalize_point_receiver(const Row& row, std::uint16_t source_physical) {
  const std::uint32_t index = row[0];
  if (index >= row_words - 1 || source_physical > tile_field_mask) {
    return schedule_error(ScheduleReason::PointReceiverPatchIndex);
  }
  Row finished{};
  std::copy(row.begin() + 1, row.end(), finished.begin());
  finished[index] = (finished[index] & ~tile_field_mask) | source_physical;
  return finished;
}

}  // namespace dad_exchange
