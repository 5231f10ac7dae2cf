// Fixtures for the loader tests: bootloader ELF files and applications
// built in memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "dad_package/application.hpp"

namespace dad_driver::testing {

struct ElfSegment {
  std::uint32_t type = 1;  // PT_LOAD
  std::uint64_t address = 0x4C000;
  std::vector<std::uint8_t> bytes;
  std::uint64_t memory_size = 0;  // 0: the byte count
};

// A little-endian 64-bit ELF executable with the given program headers.
inline std::vector<std::uint8_t> make_elf(const std::vector<ElfSegment>& segments) {
  const std::size_t header = 64, entry = 56;
  std::vector<std::uint8_t> out(header + entry * segments.size());
  auto put = [&out](std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::memcpy(out.data(), ident, sizeof ident);
  put(16, 2, 2);     // ET_EXEC
  put(18, 0xF3, 2);  // e_machine
  put(20, 1, 4);     // EV_CURRENT
  put(24, 0x4C000, 8);
  put(32, header, 8);  // e_phoff
  put(52, header, 2);
  put(54, entry, 2);
  put(56, segments.size(), 2);
  put(58, 64, 2);  // e_shentsize
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    const std::size_t at = header + entry * i;
    put(at, s.type, 4);
    put(at + 4, 7, 4);
    put(at + 8, out.size(), 8);
    put(at + 16, s.address, 8);
    put(at + 24, s.address, 8);
    put(at + 32, s.bytes.size(), 8);
    put(at + 40, s.memory_size ? s.memory_size : s.bytes.size(), 8);
    put(at + 48, 4, 8);
    out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  }
  return out;
}

inline std::vector<std::uint8_t> bootloader_elf(std::size_t bytes = 1000) {
  std::vector<std::uint8_t> code(bytes);
  for (std::size_t i = 0; i < bytes; ++i) code[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return make_elf({ElfSegment{1, 0x4C000, code}});
}

// `tiles` tiles numbered from 100, each one segment at 0x4C010 whose bytes
// depend on the tile; `sizes` cycles through the image lengths.
inline dad_package::Application make_application(std::size_t tiles, std::vector<std::uint32_t> sizes = {2000}) {
  dad_package::Application app;
  for (std::size_t t = 0; t < tiles; ++t) {
    const std::uint32_t size = sizes[t % sizes.size()];
    std::vector<std::uint8_t> bytes(size);
    for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + t * 3 + (i >> 8));
    const std::size_t blob = app.add_blob(std::move(bytes));
    dad_package::TileImage tile;
    tile.physical_tile = static_cast<std::uint32_t>(100 + t);
    tile.segments.push_back({0x4C010, size, blob, 0, size, 7});
    app.tiles.push_back(std::move(tile));
  }
  app.entry_points.push_back({"main", 1, 0});
  return app;
}

}  // namespace dad_driver::testing
