// Exchange instruction words: the five timed kinds with their encoders, the
// two framing words, and each word's advance (the exchange cycles it
// occupies on its program's timeline; cycle 0 starts the exchange phase).
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "dad_exchange/exchange_error.hpp"

namespace dad_exchange {

// Framing words of every row and tile program; neither is timed.
inline constexpr std::uint32_t row_entry_word = 0x41800003;
inline constexpr std::uint32_t row_return_word = 0x43A00000;

// Encoders cut every operand to its field, except encode_send, which refuses
// operands that do not fit.
std::uint32_t delay(std::uint32_t cycles);
std::uint32_t delay_pic(std::uint32_t a, std::uint32_t b, std::uint32_t c);
std::uint32_t delay_xpic(std::uint32_t a, std::uint32_t b, std::uint32_t c);
[[nodiscard]] std::expected<std::uint32_t, ExchangeError> encode_send(std::uint32_t count_minus_one,
                                                                      std::uint32_t direction, std::uint32_t base_word);
std::uint32_t send_off(std::uint32_t count_minus_one, std::uint32_t direction, std::uint32_t base_word);

// Kind tests, by the prefix of the word's top bits.
bool is_delay(std::uint32_t word);
bool is_delay_pic(std::uint32_t word);
bool is_delay_xpic(std::uint32_t word);
bool is_send(std::uint32_t word);
bool is_send_off(std::uint32_t word);

// The word's advance in cycles; 0 for any word that is not timed.
std::uint32_t instruction_advance(std::uint32_t instruction);

// Rewrites the wait field of a delay-type word so that it advances by
// `advance` cycles; on failure the word is left unchanged.
[[nodiscard]] std::expected<void, ExchangeError> set_instruction_advance(std::uint32_t& instruction,
                                                                         std::uint32_t advance);

// The cycle at which a list of words ends: the checked sum of their advances.
[[nodiscard]] std::expected<std::uint32_t, ExchangeError> plan_event_cycles(std::span<const std::uint32_t> row);

// A transfer count in words must lie in 1 to max_exchange_count.
[[nodiscard]] std::expected<void, ExchangeError> validate_count(std::uint32_t count);

}  // namespace dad_exchange
