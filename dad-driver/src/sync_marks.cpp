// The HSP mark primitives every handshake is built from: write a 16-bit
// mark and read it back, and poll a mark register or the autoloader until
// it reaches the wanted state or a deadline passes.
#include <fmt/format.h>

#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"
#include "dad_driver/device.hpp"
#include "dad_driver/polling.hpp"

namespace dad_driver {

namespace log = dad_common::log;

namespace {
constexpr std::uint32_t max_mark = 0xFFFF;
}  // namespace

Result<void> Device::write_sync_mark(std::uint32_t register_offset, std::uint32_t mark) const {
  if (mark > max_mark) return std::unexpected(DriverError::invalid("HSP mark out of range"));
  if (register_offset != reg::gs1 && register_offset != reg::gs2)
    return std::unexpected(
        DriverError::invalid(fmt::format("0x{:x} is not an HSP synchronization control register", register_offset)));
  DAD_TRY(write_config(register_offset, mark));
  // The read-back pushes the write through to the device; its value is of no use.
  DAD_TRY(read_config(register_offset));
  return {};
}

Result<void> Device::set_mark(std::uint32_t mark) const { return write_sync_mark(reg::gs1, mark); }

Result<void> Device::wait_mark(std::uint32_t register_offset, std::uint32_t expected,
                               std::chrono::nanoseconds timeout) const {
  const auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  log::trace(log_target, "waiting for HSP mark",
             {{"register", log::text(fmt::format("0x{:x}", register_offset))},
              {"expected", expected},
              {"timeout_ms", static_cast<unsigned long long>(timeout_ms)}});
  std::uint32_t observed = 0;
  DAD_TRY(poll_until(
      timeout, PollPace::sleep,
      [&]() -> Result<bool> {
        DAD_TRY_ASSIGN(const std::uint32_t value, read_config(register_offset));
        observed = value & 0xFFFF;
        return observed == expected;
      },
      [&] {
        return std::unexpected(DriverError::timeout(
            fmt::format("HSP register 0x{:x}: expected {}, observed {}", register_offset, expected, observed)));
      }));
  log::trace(log_target, "observed HSP mark",
             {{"register", log::text(fmt::format("0x{:x}", register_offset))}, {"observed", observed}});
  return {};
}

Result<void> Device::wait_autoloader(std::chrono::nanoseconds timeout) const {
  return poll_until(
      timeout, PollPace::sleep,
      [&]() -> Result<bool> {
        DAD_TRY_ASSIGN(const std::uint32_t value, read_config(reg::autoloader));
        return (value & reg::autoloader_busy) == 0;
      },
      [] { return std::unexpected(DriverError::timeout("hardware autoloader")); });
}

}  // namespace dad_driver
