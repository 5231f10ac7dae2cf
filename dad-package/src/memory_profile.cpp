// Reader of memory-profile files: one Cap'n Proto message whose root is a
// `MemoryProfile`. Tile numbers are stored in 32 bits but are 16-bit
// numbers here, so each is range-checked; the logical number first.
#include "dad_package/memory_profile.hpp"

#include <limits>

#include "dad_common/result.hpp"
#include "memory_profile.capnp.h"
#include "profile_message.hpp"
#include "checked_text.hpp"

namespace dad_package {

namespace {

using profile_files::checked_text;
using profile_files::read_profile;

[[nodiscard]] std::expected<std::uint16_t, PackageError> tile_number(std::uint32_t value, const char* message) {
  if (value > 0xFFFF) return std::unexpected(PackageError::invalid(message));
  return static_cast<std::uint16_t>(value);
}

// Stored values are 64-bit; a machine word narrower than that could not
// hold every one of them.
[[nodiscard]] std::expected<std::size_t, PackageError> machine_word(std::uint64_t value, const char* message) {
  if (value > std::numeric_limits<std::size_t>::max()) return std::unexpected(PackageError::invalid(message));
  return static_cast<std::size_t>(value);
}

[[nodiscard]] std::expected<MemoryRegion, PackageError> read_region(memory_profile_capnp::MemoryRegion::Reader source) {
  MemoryRegion region;
  DAD_TRY_ASSIGN(region.category, checked_text(source.getCategory()));
  DAD_TRY_ASSIGN(region.name, checked_text(source.getName()));
  // The stored tensor is meaningless without the flag.
  if (source.getHasTensor()) {
    DAD_TRY_ASSIGN(region.tensor, machine_word(source.getTensor(), "tensor identifier exceeds usize"));
  }
  DAD_TRY_ASSIGN(region.live_from, machine_word(source.getLiveFrom(), "live-from phase exceeds usize"));
  DAD_TRY_ASSIGN(region.live_until, machine_word(source.getLiveUntil(), "live-until phase exceeds usize"));
  region.address = source.getAddress();
  region.size = source.getSize();
  return region;
}

[[nodiscard]] std::expected<TileMemory, PackageError> read_tile(memory_profile_capnp::TileMemory::Reader source) {
  TileMemory tile;
  DAD_TRY_ASSIGN(tile.logical_tile, tile_number(source.getLogicalTile(), "logical tile exceeds u16"));
  DAD_TRY_ASSIGN(tile.physical_tile, tile_number(source.getPhysicalTile(), "physical tile exceeds u16"));
  auto regions = source.getRegions();
  tile.regions.reserve(regions.size());
  for (auto region : regions) {
    DAD_TRY_ASSIGN(auto read, read_region(region));
    tile.regions.push_back(std::move(read));
  }
  return tile;
}

[[nodiscard]] std::expected<MemoryProfile, PackageError> read_root(memory_profile_capnp::MemoryProfile::Reader root) {
  std::uint32_t version = root.getSchemaVersion();
  if (version != 1) {
    return std::unexpected(
        PackageError::invalid("unsupported memory profile schema version " + std::to_string(version)));
  }
  MemoryProfile profile;
  auto tiles = root.getTiles();
  profile.tiles.reserve(tiles.size());
  for (auto tile : tiles) {
    DAD_TRY_ASSIGN(auto read, read_tile(tile));
    profile.tiles.push_back(std::move(read));
  }
  profile.memory_base = root.getMemoryBase();
  profile.memory_size = root.getMemorySize();
  return profile;
}

}  // namespace

std::expected<MemoryProfile, PackageError> MemoryProfile::read(int fd) {
  return read_profile<memory_profile_capnp::MemoryProfile>(
      fd, [](const profile_files::ProfileMessage&, auto root) { return read_root(root); });
}

}  // namespace dad_package
