// Building a package from a directory of per-tile ELF images ("t_0.elf",
// "t_1.elf", ...): the loadable segments of each tile at or above the
// secondary-loader address, their bytes shared across tiles as blobs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "dad_package/application.hpp"
#include "tessel/error.hpp"

namespace tessel {

// Reads t_0.elf to t_{tile_count - 1}.elf from `directory` into a new
// application with the one entry point "elf-directory".
[[nodiscard]] std::expected<dad_package::Application, Error> application_from_elf_directory(
    const std::filesystem::path& directory, std::uint32_t tile_count, std::uint32_t external_syncs);

}  // namespace tessel
