// Building a package from a directory of per-tile ELF images ("t_0.elf",
// "t_1.elf", ...): the loadable segments of each tile at or above the
// secondary-loader address, their bytes shared across tiles as blobs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "dad_package/application.hpp"
#include "tessel/error.hpp"

namespace tessel {

// One loadable program header; `bytes` points into the file it came from.
struct LoadSegment {
  std::uint64_t address = 0;
  std::uint64_t memory_size = 0;
  std::span<const std::uint8_t> bytes;
};

// What a tile image needs of an ELF file: the entry address and the
// loadable program headers in file order.
struct TileElf {
  std::uint64_t entry = 0;
  std::vector<LoadSegment> segments;
};

std::expected<TileElf, Error> read_tile_elf(std::span<const std::uint8_t> file);

// Reads t_0.elf to t_{tile_count - 1}.elf from `directory` into a new
// application with the one entry point "elf-directory".
std::expected<dad_package::Application, Error> application_from_elf_directory(const std::filesystem::path& directory,
                                                                              std::uint32_t tile_count,
                                                                              std::uint32_t external_syncs);

}  // namespace tessel
