// "device-probe" reports four registers of an opened device; "load" brings
// a device up with a package, then releases the application: host access,
// break-on-sync tiles, mark 1 in gs1, then the entry point's sync credits in
// gs2, in that order.
#include <fmt/format.h>

#include <array>

#include "application_launch.hpp"
#include "command_files.hpp"
#include "commands/handlers.hpp"
#include "dad_common/result.hpp"
#include "dad_driver/device.hpp"
#include "standard_output.hpp"

namespace tessel {

namespace reg = dad_driver::reg;

Outcome run(const DeviceProbe& command) {
  DAD_TRY_ASSIGN(const dad_driver::Device device, dad_driver::Device::open(command.device));
  std::array<std::uint32_t, 4> values{};
  const std::array<std::uint32_t, 4> offsets = {reg::ccsr, reg::autoloader, reg::gs1, reg::gs2};
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    DAD_TRY_ASSIGN(values[i], device.read_config(offsets[i]));
  }
  print_result("ccsr=0x{:08x} autoloader=0x{:08x} gs1={} gs2={} attach=PASS\n", values[0], values[1],
               values[2] & 0xFFFF, values[3] & 0xFFFF);
  return {};
}

Outcome run(const Load& command) {
  DAD_TRY_ASSIGN(const dad_package::Application application, read_package(command.package));
  DAD_TRY_ASSIGN(
      const dad_driver::Device device,
      bring_up_device(application, command.bootloader, command.configuration, command.device, command.final_mark));
  // Chosen only now: a bad name fails with the application loaded and held.
  DAD_TRY_ASSIGN(const dad_package::EntryPoint* entry, select_entry_point(application, command.entry));
  DAD_TRY(release_application(device, *entry, command.break_on_sync_tile, ReleaseOrder::CreditsAfterRelease));
  // 64 bits: 4294967295 syncs make 4294967296 releases.
  print_result("tiles={} entry={} releases={} directLoad=PASS\n", application.tiles.size(), entry->name,
               std::uint64_t{entry->external_syncs} + 1);
  return {};
}

}  // namespace tessel
