// The tiles' debug blocks: the words the program uses, the instruction words
// injected through the tile debug interface (TDI), and the exception codes of
// a worker status word. The operations themselves are methods of Device.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dad_driver {

// Word indexes of a tile's 16-word debug block.
namespace tile_debug {
inline constexpr std::uint32_t context_status = 0;
inline constexpr std::uint32_t context_stop = 1;
inline constexpr std::uint32_t tdi_opcode = 3;
inline constexpr std::uint32_t tdi_context = 4;
inline constexpr std::uint32_t debug_control = 5;
inline constexpr std::uint32_t context_resume = 6;
inline constexpr std::uint32_t debug_data = 7;
inline constexpr std::uint32_t tdi_status = 8;
inline constexpr std::uint32_t tdi_command = 9;

inline constexpr std::uint32_t tdi_busy = 0x8;
inline constexpr std::uint32_t tdi_error_bits = 0x7;
inline constexpr std::uint32_t tdi_execute = 6;
// States 2 and 3 are both stopped; the diagnostic run waits for 3.
inline constexpr std::uint32_t stopped_state = 2;
inline constexpr std::uint32_t first_word_address = 0x4C000;
inline constexpr std::uint32_t last_word_address = 0xE7FFC;
}  // namespace tile_debug

namespace tdi_instruction {
inline constexpr std::uint32_t read_program_counter = 0x41000000;
inline constexpr std::uint32_t read_worker_status = 0x41000001;
inline constexpr std::uint32_t take_debug_data = 0x41010070;
inline constexpr std::uint32_t load_memory_word = 0x01F01000;
// Moves M register `register_index` into debug_data; none for a register past 15.
[[nodiscard]] std::optional<std::uint32_t> put_debug_data_m(std::uint32_t register_index);
}  // namespace tdi_instruction

// The exception a worker status word reports in bits 4 to 7.
struct TileException {
  enum Code : std::uint8_t {
    None = 0,
    RetirementBreak = 1,
    PatchedBreak0 = 2,
    PatchedBreak1 = 3,
    BreakOnSync = 4,
    FloatingPoint = 5,
    MemoryConflict = 6,
    InvalidExchangeConfiguration = 7,
    InvalidMemoryAddress = 8,
    InvalidOperand = 9,
    InvalidProgramCounter = 10,
    DataBreak = 11,
    InvalidInstruction = 12,
    ExchangeError = 13,
    MemoryError = 14,
    InstructionBreak = 15,
  };
  Code code = None;

  static TileException from_status(std::uint32_t status) {
    return TileException{static_cast<Code>((status >> 4) & 0xF)};
  }
  std::uint32_t number() const { return code; }
  bool operator==(const TileException&) const = default;
};

}  // namespace dad_driver
