// "device-probe" reports four registers of an opened device; "load" brings
// a device up with a package, then releases the application: host access,
// break-on-sync tiles, mark 1 in gs1, then the entry point's sync credits in
// gs2, in that order.
#include <fmt/format.h>

#include <cstdio>

#include "commands/handlers.hpp"
#include "dad_common/log.hpp"
#include "dad_driver/device.hpp"
#include "device_bringup.hpp"
#include "command_files.hpp"

namespace tessel {

namespace log = dad_common::log;
namespace reg = dad_driver::reg;

namespace {

template <typename T>
std::expected<T, Error> lift(dad_driver::Result<T>&& result) {
  if (!result) return std::unexpected(Error::from(result.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

}  // namespace

Outcome run(const DeviceProbe& command) {
  auto device = dad_driver::Device::open(command.device);
  if (!device) return std::unexpected(Error::from(device.error()));
  std::uint32_t values[4];
  const std::uint32_t offsets[4] = {reg::ccsr, reg::autoloader, reg::gs1, reg::gs2};
  for (int i = 0; i < 4; ++i) {
    auto value = lift(device->read_config(offsets[i]));
    if (!value) return std::unexpected(std::move(value).error());
    values[i] = *value;
  }
  fmt::print("ccsr=0x{:08x} autoloader=0x{:08x} gs1={} gs2={} attach=PASS\n", values[0], values[1], values[2] & 0xFFFF,
             values[3] & 0xFFFF);
  return {};
}

Outcome run(const Load& command) {
  auto application = read_package(command.package);
  if (!application) return std::unexpected(std::move(application).error());
  auto device =
      bring_up_device(*application, command.bootloader, command.configuration, command.device, command.final_mark);
  if (!device) return std::unexpected(std::move(device).error());
  // Chosen only now: a bad name fails with the application loaded and held.
  auto entry = select_entry_point(*application, command.entry);
  if (!entry) return std::unexpected(std::move(entry).error());
  if (auto r = lift(device->write_config(reg::host_access_control, reg::host_access_enable)); !r) return r;
  for (std::uint16_t tile : command.break_on_sync_tile)
    if (auto r = lift(device->set_break_on_sync(tile, true)); !r) return r;
  if (auto r = lift(device->set_mark(1)); !r) return r;
  log::info("tessel", "application startup released", {{"entry", log::text((*entry)->name)}});
  const std::uint32_t syncs = (*entry)->external_syncs;
  if (syncs != 0) {
    if (auto r = lift(device->write_config(reg::gs2, syncs)); !r) return r;
    log::info("tessel", "application device sync credits preloaded",
              {{"syncs", syncs}, {"entry", log::text((*entry)->name)}});
  }
  // 64 bits: 4294967295 syncs make 4294967296 releases.
  fmt::print("tiles={} entry={} releases={} directLoad=PASS\n", application->tiles.size(), (*entry)->name,
             std::uint64_t{syncs} + 1);
  return {};
}

}  // namespace tessel
