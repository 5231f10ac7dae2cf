// The bring-up sequence in one place, so that "load", "run-diagnostic",
// "run-output" and "host-run" reach the device the same way, and the release
// that "load" and "run-diagnostic" make. Every error passes unchanged and
// nothing done before it is undone.
#include "application_launch.hpp"

#include <fmt/format.h>

#include <vector>

#include "dad_common/file_io.hpp"
#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"
#include "dad_driver/loader.hpp"

namespace tessel {

namespace log = dad_common::log;
namespace reg = dad_driver::reg;

std::expected<void, Error> apply_device_config_writes(const dad_driver::Device& device,
                                                      const dad_package::Application& application) {
  for (const auto& write : application.device_config_writes) {
    DAD_TRY(device.write_config(write.offset, write.value));
    log::debug_event(log_target, "applied application device configuration",
                     {{"offset", log::text(fmt::format("0x{:x}", write.offset))},
                      {"value", log::text(fmt::format("0x{:08x}", write.value))}});
  }
  return {};
}

std::expected<dad_driver::Device, Error> bring_up_device(const dad_package::Application& application,
                                                         const Path& bootloader, const Path& configuration,
                                                         const std::string& device_path, std::uint32_t final_mark) {
  DAD_TRY_ASSIGN(const std::vector<std::uint8_t> bootloader_bytes, dad_common::read_file(bootloader));
  DAD_TRY_ASSIGN(const std::vector<std::uint8_t> configuration_bytes, dad_common::read_file(configuration));
  // Blocked for the rest of the process: pinned memory and a half-loaded
  // device must not be abandoned by a signal.
  DAD_TRY(dad_driver::block_device_interrupt_signals());
  DAD_TRY_ASSIGN(dad_driver::Device device, dad_driver::Device::open(device_path));
  DAD_TRY(device.initialize());
  DAD_TRY(device.replay_configuration(configuration_bytes));
  DAD_TRY(apply_device_config_writes(device, application));
  {
    // The loader borrows the device only for the load.
    DAD_TRY_ASSIGN(const dad_driver::Loader loader, dad_driver::Loader::create(device, bootloader_bytes));
    DAD_TRY(loader.load(application, final_mark));
  }
  return device;
}

std::expected<const dad_package::EntryPoint*, Error> select_entry_point(const dad_package::Application& application,
                                                                        const std::optional<std::string>& name) {
  const auto& entries = application.entry_points;
  if (!name) {
    if (entries.empty()) return std::unexpected(Error::text("package has no entry point"));
    return &entries.front();
  }
  for (const auto& entry : entries)
    if (entry.name == *name) return &entry;
  return std::unexpected(Error::text("unknown entry point " + *name));
}

namespace {

[[nodiscard]] dad_driver::Result<void> set_break_on_sync_tiles(const dad_driver::Device& device,
                                                               std::span<const std::uint16_t> tiles) {
  for (std::uint16_t tile : tiles) DAD_TRY(device.set_break_on_sync(tile, true));
  return {};
}

}  // namespace

std::expected<void, Error> release_application(const dad_driver::Device& device, const dad_package::EntryPoint& entry,
                                               std::span<const std::uint16_t> break_on_sync_tiles, ReleaseOrder order) {
  const bool credits_first = order == ReleaseOrder::CreditsBeforeRelease;
  const std::uint32_t syncs = entry.external_syncs;
  if (credits_first) DAD_TRY(set_break_on_sync_tiles(device, break_on_sync_tiles));
  DAD_TRY(device.write_config(reg::host_access_control, reg::host_access_enable));
  if (!credits_first) DAD_TRY(set_break_on_sync_tiles(device, break_on_sync_tiles));
  // Credits granted before the release are preloaded even when there are none.
  if (credits_first) DAD_TRY(device.write_config(reg::gs2, syncs));
  DAD_TRY(device.set_mark(1));
  if (credits_first) return {};
  log::info(log_target, "application startup released", {{"entry", log::text(entry.name)}});
  if (syncs != 0) {
    DAD_TRY(device.write_config(reg::gs2, syncs));
    log::info(log_target, "application device sync credits preloaded",
              {{"syncs", syncs}, {"entry", log::text(entry.name)}});
  }
  return {};
}

}  // namespace tessel
