// Tile debug access: every tile's 16-word debug block in the configuration
// window. Reads of a context's registers inject instruction words through
// the TDI while the context is held stopped. Both waits here busy-poll
// without sleeping: they are short (100 ms at most) and a sleep would make
// every inspection of a large package take minutes.
#include "dad_driver/tile_debug.hpp"

#include <fmt/format.h>

#include <chrono>

#include "dad_common/result.hpp"
#include "dad_driver/device.hpp"
#include "dad_driver/polling.hpp"

namespace dad_driver {

namespace {

using namespace std::chrono_literals;
constexpr auto busy_poll_limit = 100ms;

}  // namespace

std::optional<std::uint32_t> tdi_instruction::put_debug_data_m(std::uint32_t register_index) {
  if (register_index >= 16) return std::nullopt;
  return 0x43008070u + (register_index << 20);
}

Result<std::uint32_t> Device::read_tile_debug(std::uint16_t tile, std::uint32_t word) const {
  return read_config(reg::tile_debug_word(tile, word));
}

Result<void> Device::write_tile_debug(std::uint16_t tile, std::uint32_t word, std::uint32_t value) const {
  return write_config(reg::tile_debug_word(tile, word), value);
}

namespace {

// context_status has sixteen two-bit fields; no caller passes more, but a
// larger number must not become an out-of-range shift.
[[nodiscard]] Result<void> check_context(std::uint32_t context) {
  if (context >= 16) return std::unexpected(DriverError::invalid(fmt::format("tile context {} out of range", context)));
  return {};
}

}  // namespace

Result<std::uint32_t> Device::tile_context_state(std::uint16_t tile, std::uint32_t context) const {
  DAD_TRY(check_context(context));
  DAD_TRY_ASSIGN(const std::uint32_t status, read_tile_debug(tile, tile_debug::context_status));
  return (status >> (2 * context)) & 3;
}

Result<void> Device::execute_tile_instruction(std::uint16_t tile, std::uint32_t context,
                                              std::uint32_t instruction) const {
  DAD_TRY(write_tile_debug(tile, tile_debug::tdi_command, tile_debug::tdi_execute));
  DAD_TRY(write_tile_debug(tile, tile_debug::tdi_context, context));
  // The opcode goes last: writing it starts the instruction.
  DAD_TRY(write_tile_debug(tile, tile_debug::tdi_opcode, instruction));
  return poll_until(
      busy_poll_limit, PollPace::busy,
      [&]() -> Result<bool> {
        DAD_TRY_ASSIGN(const std::uint32_t status, read_tile_debug(tile, tile_debug::tdi_status));
        // The error bits mean nothing while the instruction is still busy.
        if ((status & tile_debug::tdi_busy) != 0) return false;
        if ((status & tile_debug::tdi_error_bits) != 0)
          return std::unexpected(
              DriverError::invalid(fmt::format("TDI instruction failed with status 0x{:x}", status)));
        return true;
      },
      [] { return std::unexpected(DriverError::timeout("TDI instruction")); });
}

Result<std::uint32_t> Device::with_tile_context(std::uint16_t tile, std::uint32_t context,
                                                const TileOperation& operation) const {
  DAD_TRY(check_context(context));
  const std::uint32_t bit = 1u << context;
  DAD_TRY_ASSIGN(const std::uint32_t previous, read_tile_debug(tile, tile_debug::context_stop));
  DAD_TRY_ASSIGN(const std::uint32_t state, tile_context_state(tile, context));
  // Stopped by the device or by someone else: inspect it and leave it so.
  if (state >= tile_debug::stopped_state) return operation();
  DAD_TRY(write_tile_debug(tile, tile_debug::context_stop, previous | bit));
  // On a timeout the request stays set: the context may still stop, and
  // resuming a context that never stopped would be worse than leaving it
  // asked to.
  DAD_TRY(poll_until(
      busy_poll_limit, PollPace::busy,
      [&]() -> Result<bool> {
        DAD_TRY_ASSIGN(const std::uint32_t now, tile_context_state(tile, context));
        return now >= tile_debug::stopped_state;
      },
      [] { return std::unexpected(DriverError::timeout("stopping tile context")); }));
  auto result = operation();
  DAD_TRY(write_tile_debug(tile, tile_debug::context_stop, previous));
  if ((previous & bit) == 0) DAD_TRY(write_tile_debug(tile, tile_debug::context_resume, bit));
  return result;
}

Result<std::uint32_t> Device::with_stopped_tile_context(std::uint16_t tile, std::uint32_t context,
                                                        const TileOperation& operation) const {
  return with_tile_context(tile, context, operation);
}

Result<std::uint32_t> Device::read_tile_word(std::uint16_t tile, std::uint32_t address) const {
  return read_tile_word_from_context(tile, 0, address);
}

Result<std::uint32_t> Device::read_tile_word_from_context(std::uint16_t tile, std::uint32_t context,
                                                          std::uint32_t address) const {
  if (address % 4 != 0 || address < tile_debug::first_word_address || address > tile_debug::last_word_address)
    return std::unexpected(DriverError::invalid(fmt::format("invalid tile memory address 0x{:x}", address)));
  return with_tile_context(tile, context, [&] { return read_tile_word_in_context(tile, context, address); });
}

Result<std::uint32_t> Device::read_tile_word_in_context(std::uint16_t tile, std::uint32_t context,
                                                        std::uint32_t address) const {
  DAD_TRY(write_tile_debug(tile, tile_debug::debug_data, address));
  for (std::uint32_t instruction :
       {tdi_instruction::take_debug_data, tdi_instruction::load_memory_word, *tdi_instruction::put_debug_data_m(0)})
    DAD_TRY(execute_tile_instruction(tile, context, instruction));
  return read_tile_debug(tile, tile_debug::debug_data);
}

namespace {

// Executes the instructions in order in a stopped context, then reads debug_data.
[[nodiscard]] Result<std::uint32_t> run_and_read(const Device& device, std::uint16_t tile, std::uint32_t context,
                                                 std::initializer_list<std::uint32_t> instructions) {
  for (std::uint32_t instruction : instructions) DAD_TRY(device.execute_tile_instruction(tile, context, instruction));
  return device.read_tile_debug(tile, tile_debug::debug_data);
}

}  // namespace

Result<std::uint32_t> Device::read_tile_program_counter(std::uint16_t tile, std::uint32_t context) const {
  return with_stopped_tile_context(tile, context, [&] {
    return run_and_read(*this, tile, context,
                        {tdi_instruction::read_program_counter, *tdi_instruction::put_debug_data_m(0)});
  });
}

Result<std::uint32_t> Device::read_tile_worker_status(std::uint16_t tile, std::uint32_t context) const {
  if (context == 0) return std::unexpected(DriverError::invalid("worker status requires a worker context"));
  return with_stopped_tile_context(tile, context, [&] {
    return run_and_read(*this, tile, context,
                        {tdi_instruction::read_worker_status, *tdi_instruction::put_debug_data_m(0)});
  });
}

Result<std::uint32_t> Device::read_tile_m_register(std::uint16_t tile, std::uint32_t context,
                                                   std::uint32_t register_index) const {
  const auto instruction = tdi_instruction::put_debug_data_m(register_index);
  if (!instruction) return std::unexpected(DriverError::invalid("M register index out of range"));
  return with_stopped_tile_context(tile, context, [&] { return run_and_read(*this, tile, context, {*instruction}); });
}

}  // namespace dad_driver
