// The bring-up sequence in one place, so that "load", "run-diagnostic",
// "run-output" and "host-run" reach the device the same way. Every error
// passes unchanged and nothing done before it is undone.
#include "device_bringup.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "dad_common/file_io.hpp"
#include "dad_common/log.hpp"
#include "dad_common/text.hpp"
#include "dad_driver/loader.hpp"

namespace tessel {

namespace log = dad_common::log;

namespace {

// Turns a std::expected with any error type into one carrying Error, moving the value out on
// success; the void case must be split off with if constexpr because a void result has no value to
// move.
template <typename T, typename E>
std::expected<T, Error> lift(std::expected<T, E>&& result) {
  if (result) {
    if constexpr (std::is_void_v<T>)
      return {};
    else
      return std::move(*result);
  }
  return std::unexpected(Error::from(result.error()));
}

}  // namespace

std::expected<void, Error> apply_device_config_writes(const dad_driver::Device& device,
                                                      const dad_package::Application& application) {
  for (const auto& write : application.device_config_writes) {
    // The first failed write ends the loop and is returned; writes already made stay applied and
    // later ones are not tried. A write is logged only after it succeeds.
    if (auto written = device.write_config(write.offset, write.value); !written) return lift(std::move(written));
    log::debug_event("tessel", "applied application device configuration",
                     {{"offset", log::text(fmt::format("0x{:x}", write.offset))},
                      {"value", log::text(fmt::format("0x{:08x}", write.value))}});
  }
  return {};
}

std::expected<dad_driver::Device, Error> bring_up_device(const dad_package::Application& application,
                                                         const Path& bootloader, const Path& configuration,
                                                         const std::string& device_path, std::uint32_t final_mark) {
  // Both files are read before signals are blocked or the device is opened, so a missing or
  // unreadable file fails without touching the device.
  auto bootloader_bytes = dad_common::read_file(bootloader);
  if (!bootloader_bytes) return std::unexpected(Error::from(bootloader_bytes.error()));
  auto configuration_bytes = dad_common::read_file(configuration);
  if (!configuration_bytes) return std::unexpected(Error::from(configuration_bytes.error()));
  // Blocked for the rest of the process: pinned memory and a half-loaded
  // device must not be abandoned by a signal.
  if (auto blocked = dad_driver::block_device_interrupt_signals(); !blocked)
    return std::unexpected(Error::from(blocked.error()));
  auto device = dad_driver::Device::open(device_path);
  if (!device) return std::unexpected(Error::from(device.error()));
  if (auto ready = device->initialize(); !ready) return std::unexpected(Error::from(ready.error()));
  if (auto replayed = device->replay_configuration(*configuration_bytes); !replayed)
    return std::unexpected(Error::from(replayed.error()));
  // This error is already an Error, so it is moved through without conversion.
  if (auto applied = apply_device_config_writes(*device, application); !applied)
    return std::unexpected(std::move(applied).error());
  {
    // The loader borrows the device only for the load.
    auto loader = dad_driver::Loader::create(*device, *bootloader_bytes);
    if (!loader) return std::unexpected(Error::from(loader.error()));
    // The final mark is passed through to the loader unchanged; "run-diagnostic" and "run-output"
    // pass 0, "host-run" its manifest's startup mark.
    if (auto loaded = loader->load(application, final_mark); !loaded)
      return std::unexpected(Error::from(loaded.error()));
  }
  // The loader's block has closed by now, so no loader still refers to the device when it is moved
  // into the result.
  return std::move(*device);
}

// The pointer returned points into application.entry_points, so it stays usable only while that
// application lives and its entry list is unchanged.
std::expected<const dad_package::EntryPoint*, Error> select_entry_point(const dad_package::Application& application,
                                                                        const std::optional<std::string>& name) {
  const auto& entries = application.entry_points;
  if (!name) {
    if (entries.empty()) return std::unexpected(Error::text("package has no entry point"));
    return &entries.front();
  }
  // A linear scan that returns the first match, so with duplicate names the earliest entry wins.
  for (const auto& entry : entries)
    if (entry.name == *name) return &entry;
  return std::unexpected(Error::text("unknown entry point " + *name));
}

}  // namespace tessel
