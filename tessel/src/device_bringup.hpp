// The device bring-up shared by the commands that load an application:
// read the package, then the bootloader and configuration files, block
// signals, open and initialise the device, replay the configuration image,
// apply the package's own configuration writes and load with a final mark.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "dad_driver/device.hpp"
#include "dad_package/application.hpp"
#include "tessel/command.hpp"
#include "tessel/error.hpp"

namespace tessel {

// Writes every configuration write of the package, in package order.
std::expected<void, Error> apply_device_config_writes(const dad_driver::Device& device,
                                                      const dad_package::Application& application);

// Reads the bootloader and configuration files, blocks signals, opens,
// initialises and configures the device, then loads; returns the device
// with the application loaded and standing at its initial synchronisation.
std::expected<dad_driver::Device, Error> bring_up_device(const dad_package::Application& application,
                                                         const Path& bootloader, const Path& configuration,
                                                         const std::string& device_path, std::uint32_t final_mark);

// The named entry point (the first of that name), or the package's first.
std::expected<const dad_package::EntryPoint*, Error> select_entry_point(const dad_package::Application& application,
                                                                        const std::optional<std::string>& name);

}  // namespace tessel
