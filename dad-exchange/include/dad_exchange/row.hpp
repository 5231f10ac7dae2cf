// Exchange rows: the nine-word program fragment one tile runs for one
// transfer (row entry word, timed words, row return word, zero words), the
// plans that carry them, and the surgery applied to rows before use.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "dad_exchange/exchange_error.hpp"

namespace dad_exchange {

inline constexpr std::size_t row_words = 9;
using Row = std::array<std::uint32_t, row_words>;

// One point-to-point transfer. The receiver row is unfinished: its word 0
// is the index, counted in the finished row, of the word that takes the
// sender's physical tile; the row proper follows from word 1.
struct Plan {
  Row sender{};
  Row receiver{};
  friend bool operator==(const Plan&, const Plan&) = default;
};

// One multicast transfer: finished receiver rows, in destination order.
struct MulticastPlan {
  Row sender{};
  std::vector<Row> receivers;
  friend bool operator==(const MulticastPlan&, const MulticastPlan&) = default;
};

// Moves every event of the row `cycles` later by inserting a delay word
// after the row entry word. 0 cycles changes nothing and always succeeds.
[[nodiscard]] std::expected<void, ExchangeError> offset_plan(Row& row, std::uint32_t cycles);

// Puts the source word address into the row's first send word.
[[nodiscard]] std::expected<void, ExchangeError> patch_sender_address(Row& row, std::uint32_t byte_address);

// Puts the destination offset from 0x50000 and the flag bits 0x14000 into
// the row's first PIC delay word.
[[nodiscard]] std::expected<void, ExchangeError> patch_receiver_address(Row& row, std::uint32_t byte_address);

// Turns an unfinished point-to-point receiver row into an ordinary row
// carrying the sender's physical tile.
[[nodiscard]] std::expected<Row, ExchangeError> finalize_point_receiver(const Row& row, std::uint16_t source_physical);

}  // namespace dad_exchange
