// Builds legacy DADIMG tile-image files for tests. A description gives the
// header fields, the template and per tile its patch entries; every field
// that a test may want wrong (counts, sizes, offsets, checksums, the file
// length) can be overridden, and everything left unset is derived so that
// the file is sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace dadimg_testing {

struct PatchEntry {
  PatchEntry() = default;
  PatchEntry(std::uint32_t offset, std::vector<std::uint8_t> data) : offset(offset), data(std::move(data)) {}

  std::uint32_t offset = 0;
  std::vector<std::uint8_t> data;
  // The size written in the entry; by default the length of `data`.
  std::optional<std::uint32_t> size;
};

struct TileLayout {
  std::vector<PatchEntry> entries;
  // Raw bytes appended to the stream after the entries.
  std::vector<std::uint8_t> extra;
  // Record fields; by default where the stream was placed, its length and
  // the CRC-32 of the patched image.
  std::optional<std::uint64_t> patch_offset;
  std::optional<std::uint32_t> patch_size;
  std::optional<std::uint32_t> image_crc;
};

struct DadimgLayout {
  std::vector<std::uint8_t> magic{'D', 'A', 'D', 'I', 'M', 'G', '1', 0};
  std::uint32_t version = 1;
  std::optional<std::uint32_t> tile_count;  // default: tiles.size()
  std::uint32_t linked_base_address = 0x4C000;
  std::optional<std::uint32_t> image_size;  // default: template length
  std::uint32_t entry_point = 0x4C000;
  std::optional<std::uint32_t> template_crc;
  std::uint32_t template_tile = 0;
  std::uint32_t reserved = 0;
  std::vector<std::uint8_t> image;  // the template
  std::vector<TileLayout> tiles;
  // Bytes after the patch streams.
  std::vector<std::uint8_t> trailer;
  // Cut the finished file to this many bytes.
  std::optional<std::size_t> truncate;
};

// Standard CRC-32, written independently of the code under test.
std::uint32_t reference_crc32(std::span<const std::uint8_t> bytes);

// The template with the tile's entries applied in order (entries that
// reach past the image are clipped).
std::vector<std::uint8_t> patched_image(const DadimgLayout& layout, const TileLayout& tile);

// Header, records, template, the non-empty streams in tile order, trailer.
std::vector<std::uint8_t> write_dadimg(const DadimgLayout& layout);

// Reads the text description used by the dadimg-writer program; on a bad
// description returns nothing and sets `error`.
std::optional<DadimgLayout> parse_description(const std::string& text, std::string& error);

}  // namespace dadimg_testing
