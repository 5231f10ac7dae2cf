// The application model's own operations: the content-addressed blob store
// and the reconstruction of one tile's memory image.
#include "dad_package/application.hpp"

#include <algorithm>
#include <cassert>
#include <fmt/format.h>

#include "dad_common/log.hpp"

namespace dad_package {

std::size_t Application::add_blob(std::vector<std::uint8_t> bytes) {
  Digest digest = sha256(bytes);
  if (auto found = blob_indices_.find(digest); found != blob_indices_.end()) {
    // Equal digests with different bytes would be a SHA-256 collision: a
    // broken invariant, not an input error.
    assert(blobs[found->second].bytes == bytes);
    return found->second;
  }
  std::size_t position = blobs.size();
  blobs.push_back(Blob{digest, std::move(bytes)});
  blob_indices_.emplace(digest, position);
  return position;
}

std::expected<std::vector<std::uint8_t>, PackageError> Application::tile_image(std::uint32_t physical_tile) const {
  auto tile = std::ranges::find(tiles, physical_tile, &TileImage::physical_tile);
  if (tile == tiles.end()) return std::unexpected(PackageError::invalid(fmt::format("unknown tile {}", physical_tile)));
  if (tile->segments.empty()) return std::unexpected(PackageError::invalid("tile has no loadable segments"));

  // Zero-size segments still count for the base: the image starts at the
  // lowest address any segment names.
  std::uint32_t base = std::ranges::min(tile->segments, {}, &Segment::address).address;
  std::uint64_t length = 0;
  for (const Segment& segment : tile->segments) {
    length = std::max<std::uint64_t>(length, std::uint64_t{segment.address} - base + segment.memory_size);
  }
  dad_common::log::trace("dad_package", "reconstructing tile image",
                         {{"physical_tile", physical_tile},
                          {"load_base", dad_common::log::text(fmt::format("0x{:x}", base))},
                          {"image_bytes", length}});

  std::vector<std::uint8_t> image(length);
  for (const Segment& segment : tile->segments) {
    // Validation keeps these ranges inside the blob and the image; checking
    // again costs nothing and keeps an unvalidated caller from overrunning.
    if (segment.blob >= blobs.size()) continue;
    const std::vector<std::uint8_t>& bytes = blobs[segment.blob].bytes;
    if (segment.blob_offset > bytes.size() || segment.file_size > bytes.size() - segment.blob_offset) continue;
    std::uint64_t at = segment.address - base;
    std::size_t count = std::min<std::uint64_t>(segment.file_size, length - at);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(segment.blob_offset), count,
                image.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return image;
}

bool Application::operator==(const Application& other) const {
  // The digest index follows from the blobs and is left out.
  return compiler_version == other.compiler_version && blobs == other.blobs && tiles == other.tiles &&
         inputs == other.inputs && outputs == other.outputs && weights == other.weights &&
         host_exchange == other.host_exchange && entry_points == other.entry_points &&
         device_config_writes == other.device_config_writes;
}

}  // namespace dad_package
