// A memory profile: per tile, the regions of tile memory a compiled program
// uses, with the phases in which they are live. Read from a file made
// elsewhere and never changed afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "dad_package/package_error.hpp"

namespace dad_package {

// The tensor identifier and the live phases are machine words holding the
// file's 64-bit values; the word must be 64 bits wide so that every stored
// value, the open-ended marker included, is kept exactly.
static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "machine words are 64-bit on supported platforms");

struct MemoryRegion {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::string category;
  std::string name;
  std::optional<std::size_t> tensor;
  std::size_t live_from = 0;
  // kOpenEnded means the region stays live to the end.
  std::size_t live_until = 0;

  static constexpr std::size_t kOpenEnded = std::numeric_limits<std::size_t>::max();
};

struct TileMemory {
  std::uint16_t logical_tile = 0;
  std::uint16_t physical_tile = 0;
  std::vector<MemoryRegion> regions;
};

struct MemoryProfile {
  std::uint32_t memory_base = 0;
  std::uint32_t memory_size = 0;
  std::vector<TileMemory> tiles;

  // Reads one message from the descriptor's current position (bytes after
  // the message stay unread). The caller keeps the descriptor.
  [[nodiscard]] static std::expected<MemoryProfile, PackageError> read(int fd);
};

}  // namespace dad_package
