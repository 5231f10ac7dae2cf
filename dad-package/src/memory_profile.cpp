// Reader of memory-profile files: one Cap'n Proto message whose root is a
// `MemoryProfile`. Tile numbers are stored in 32 bits but are 16-bit
// numbers here, so each is range-checked; the logical number first.
#include "dad_package/memory_profile.hpp"

#include <capnp/serialize.h>
#include <kj/exception.h>

#include <cerrno>
#include <new>

#include "dad_package/capnp_options.hpp"
#include "memory_profile.capnp.h"
#include "profile_message.hpp"
#include "profile_text.hpp"

namespace dad_package {

namespace {

using profile_files::checked_text;
using profile_files::read_stream_message;

std::expected<std::uint16_t, PackageError> tile_number(std::uint32_t value, const char* message) {
  if (value > 0xFFFF) return std::unexpected(PackageError::invalid(message));
  return static_cast<std::uint16_t>(value);
}

// Stored values are 64-bit; a machine word narrower than that could not
// hold every one of them.
std::expected<std::size_t, PackageError> machine_word(std::uint64_t value, const char* message) {
  if (value > std::numeric_limits<std::size_t>::max()) return std::unexpected(PackageError::invalid(message));
  return static_cast<std::size_t>(value);
}

std::expected<MemoryRegion, PackageError> read_region(memory_profile_capnp::MemoryRegion::Reader source) {
  MemoryRegion region;
  auto category = checked_text(source.getCategory());
  if (!category) return std::unexpected(category.error());
  region.category = std::move(*category);
  auto name = checked_text(source.getName());
  if (!name) return std::unexpected(name.error());
  region.name = std::move(*name);
  // The stored tensor is meaningless without the flag.
  if (source.getHasTensor()) {
    auto tensor = machine_word(source.getTensor(), "tensor identifier exceeds usize");
    if (!tensor) return std::unexpected(tensor.error());
    region.tensor = *tensor;
  }
  auto live_from = machine_word(source.getLiveFrom(), "live-from phase exceeds usize");
  if (!live_from) return std::unexpected(live_from.error());
  region.live_from = *live_from;
  auto live_until = machine_word(source.getLiveUntil(), "live-until phase exceeds usize");
  if (!live_until) return std::unexpected(live_until.error());
  region.live_until = *live_until;
  region.address = source.getAddress();
  region.size = source.getSize();
  return region;
}

std::expected<TileMemory, PackageError> read_tile(memory_profile_capnp::TileMemory::Reader source) {
  TileMemory tile;
  auto logical = tile_number(source.getLogicalTile(), "logical tile exceeds u16");
  if (!logical) return std::unexpected(logical.error());
  tile.logical_tile = *logical;
  auto physical = tile_number(source.getPhysicalTile(), "physical tile exceeds u16");
  if (!physical) return std::unexpected(physical.error());
  tile.physical_tile = *physical;
  auto regions = source.getRegions();
  tile.regions.reserve(regions.size());
  for (auto region : regions) {
    auto read = read_region(region);
    if (!read) return std::unexpected(read.error());
    tile.regions.push_back(std::move(*read));
  }
  return tile;
}

std::expected<MemoryProfile, PackageError> read_root(memory_profile_capnp::MemoryProfile::Reader root) {
  std::uint32_t version = root.getSchemaVersion();
  if (version != 1) {
    return std::unexpected(
        PackageError::invalid("unsupported memory profile schema version " + std::to_string(version)));
  }
  MemoryProfile profile;
  auto tiles = root.getTiles();
  profile.tiles.reserve(tiles.size());
  for (auto tile : tiles) {
    auto read = read_tile(tile);
    if (!read) return std::unexpected(read.error());
    profile.tiles.push_back(std::move(*read));
  }
  profile.memory_base = root.getMemoryBase();
  profile.memory_size = root.getMemorySize();
  return profile;
}

}  // namespace

std::expected<MemoryProfile, PackageError> MemoryProfile::read(int fd) {
  try {
    auto message = read_stream_message(fd);
    if (!message) return std::unexpected(message.error());
    capnp::SegmentArrayMessageReader reader(kj::arrayPtr(message->segments.data(), message->segments.size()),
                                            capnp_reader_options(message->total_words()));
    return read_root(reader.getRoot<memory_profile_capnp::MemoryProfile>());
  } catch (const kj::Exception& error) {
    return std::unexpected(capnp_error(error));
  } catch (const std::bad_alloc&) {
    return std::unexpected(PackageError::io(dad_common::os_error_text(ENOMEM)));
  }
}

}  // namespace dad_package
