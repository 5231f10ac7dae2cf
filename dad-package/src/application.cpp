// The application model's own operations: the content-addressed blob store
// and the reconstruction of one tile's memory image.
#include "dad_package/application.hpp"

#include <algorithm>
#include <cassert>
#include <fmt/format.h>

#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"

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
  DAD_TRY_ASSIGN(const TileImageLayout layout, tile_image_layout(physical_tile));
  return layout.build();
}

std::expected<TileImageLayout, PackageError> Application::tile_image_layout(std::uint32_t physical_tile) const {
  auto tile = std::ranges::find(tiles, physical_tile, &TileImage::physical_tile);
  if (tile == tiles.end()) return std::unexpected(PackageError::invalid(fmt::format("unknown tile {}", physical_tile)));
  return tile_image_layout(*tile);
}

std::expected<TileImageLayout, PackageError> Application::tile_image_layout(const TileImage& tile) const {
  if (tile.segments.empty()) return std::unexpected(PackageError::invalid("tile has no loadable segments"));

  // Zero-size segments still count for the base: the image starts at the
  // lowest address any segment names.
  std::uint32_t base = std::ranges::min(tile.segments, {}, &Segment::address).address;
  TileImageLayout layout;
  for (const Segment& segment : tile.segments) {
    layout.length = std::max<std::uint64_t>(layout.length, std::uint64_t{segment.address} - base + segment.memory_size);
  }
  // The loader asks for every tile of a batch: the text is built only when
  // the event is shown.
  if (dad_common::log::enabled(dad_common::log::Level::Trace, log_target))
    dad_common::log::trace(log_target, "reconstructing tile image",
                           {{"physical_tile", tile.physical_tile},
                            {"load_base", dad_common::log::text(fmt::format("0x{:x}", base))},
                            {"image_bytes", layout.length}});

  layout.runs.reserve(tile.segments.size());
  for (const Segment& segment : tile.segments) {
    // Validation keeps these ranges inside the blob and the image; checking
    // again costs nothing and keeps an unvalidated caller from overrunning.
    if (segment.blob >= blobs.size()) continue;
    const std::vector<std::uint8_t>& bytes = blobs[segment.blob].bytes;
    if (segment.blob_offset > bytes.size() || segment.file_size > bytes.size() - segment.blob_offset) continue;
    std::uint64_t at = segment.address - base;
    std::size_t count = std::min<std::uint64_t>(segment.file_size, layout.length - at);
    if (count != 0) layout.runs.push_back({at, std::span(bytes).subspan(segment.blob_offset, count)});
  }
  return layout;
}

bool TileImageLayout::ascending() const {
  std::uint64_t end = 0;
  for (const Run& run : runs) {
    if (run.at < end) return false;
    end = run.at + run.bytes.size();
  }
  return true;
}

std::vector<std::uint8_t> TileImageLayout::build() const {
  std::vector<std::uint8_t> image;
  if (ascending()) {
    // Only the bytes between and after the runs are zeroed.
    image.reserve(length);
    for (const Run& run : runs) {
      image.resize(run.at);
      image.insert(image.end(), run.bytes.begin(), run.bytes.end());
    }
    image.resize(length);
    return image;
  }
  image.assign(length, 0);
  for (const Run& run : runs) std::ranges::copy(run.bytes, image.begin() + static_cast<std::ptrdiff_t>(run.at));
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
