// Launching an application, the steps shared by the commands that run one.
// The bring-up: read the bootloader and configuration files, block signals,
// open and initialise the device, replay the configuration image, apply the
// package's own configuration writes and load with a final mark. Then the
// choice of entry point, and the release of the loaded application that
// "load" and "run-diagnostic" make, each in its own order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "dad_driver/device.hpp"
#include "dad_package/application.hpp"
#include "tessel/command.hpp"
#include "tessel/error.hpp"

namespace tessel {

// Writes every configuration write of the package, in package order.
[[nodiscard]] std::expected<void, Error> apply_device_config_writes(const dad_driver::Device& device,
                                                                    const dad_package::Application& application);

// Reads the bootloader and configuration files, blocks signals, opens,
// initialises and configures the device, then loads; returns the device
// with the application loaded and standing at its initial synchronisation.
[[nodiscard]] std::expected<dad_driver::Device, Error> bring_up_device(const dad_package::Application& application,
                                                                       const Path& bootloader,
                                                                       const Path& configuration,
                                                                       const std::string& device_path,
                                                                       std::uint32_t final_mark);

// The named entry point (the first of that name), or the package's first.
[[nodiscard]] std::expected<const dad_package::EntryPoint*, Error> select_entry_point(
    const dad_package::Application& application, const std::optional<std::string>& name);

// The order in which a command releases a loaded application. Both write
// host access, set break-on-sync on the given tiles, raise mark 1 in gs1
// and grant the entry point's sync credits in gs2.
enum class ReleaseOrder {
  // "load": host access, the break-on-sync tiles, mark 1 (logged), then the
  // credits only when there are any (logged).
  CreditsAfterRelease,
  // "run-diagnostic": the break-on-sync tiles, host access, the credits even
  // when 0, then mark 1; nothing logged.
  CreditsBeforeRelease,
};

// Releases the application standing at its startup synchronisation.
[[nodiscard]] std::expected<void, Error> release_application(const dad_driver::Device& device,
                                                             const dad_package::EntryPoint& entry,
                                                             std::span<const std::uint16_t> break_on_sync_tiles,
                                                             ReleaseOrder order);

}  // namespace tessel
