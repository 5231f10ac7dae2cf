// Lays out a DADIMG file from a DadimgLayout: the 40-byte header, one
// 16-byte record per tile, the template, then each tile's patch stream
// appended in tile order, then the trailer. Record fields left unset point
// at the stream just written.
#include "dadimg_writer.hpp"

#include <algorithm>
#include <array>

namespace dadimg_testing {

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // Values are written little-endian: 0x11223344 becomes 44 33 22 11.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void set_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void set_u64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value) {
  // The low word goes first, which keeps the 64-bit value little-endian.
  set_u32(out, at, static_cast<std::uint32_t>(value));
  set_u32(out, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// Each entry is written as offset, size, then data. A size override changes only the size field,
// not how many data bytes follow, and `extra` goes after the last entry.
std::vector<std::uint8_t> stream_bytes(const TileLayout& tile) {
  std::vector<std::uint8_t> stream;
  for (const PatchEntry& entry : tile.entries) {
    put_u32(stream, entry.offset);
    put_u32(stream, entry.size.value_or(static_cast<std::uint32_t>(entry.data.size())));
    stream.insert(stream.end(), entry.data.begin(), entry.data.end());
  }
  stream.insert(stream.end(), tile.extra.begin(), tile.extra.end());
  return stream;
}

}  // namespace

std::uint32_t reference_crc32(std::span<const std::uint8_t> bytes) {
  // The reflected-polynomial table is built once, on first call. With the all-ones start value and
  // the final inversion, "123456789" gives 0xCBF43926.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t crc = i;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
      entries[i] = crc;
    }
    return entries;
  }();
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t byte : bytes) crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF];
  return ~crc;
}

std::vector<std::uint8_t> patched_image(const DadimgLayout& layout, const TileLayout& tile) {
  // Entries are applied in order, so a later entry overwrites an earlier one. Only `data` is
  // copied: the size field and bytes past the template's end play no part.
  std::vector<std::uint8_t> image = layout.image;
  for (const PatchEntry& entry : tile.entries) {
    for (std::size_t i = 0; i < entry.data.size(); ++i) {
      std::size_t at = std::size_t{entry.offset} + i;
      if (at < image.size()) image[at] = entry.data[i];
    }
  }
  return image;
}

std::vector<std::uint8_t> write_dadimg(const DadimgLayout& layout) {
  std::vector<std::uint8_t> out(layout.magic.begin(), layout.magic.end());
  // resize cuts a longer magic to 8 bytes and pads a shorter one with zeros, so the eight u32
  // fields that follow end the header at byte 40.
  out.resize(8, 0);
  put_u32(out, layout.version);
  put_u32(out, layout.tile_count.value_or(static_cast<std::uint32_t>(layout.tiles.size())));
  put_u32(out, layout.linked_base_address);
  put_u32(out, layout.image_size.value_or(static_cast<std::uint32_t>(layout.image.size())));
  put_u32(out, layout.entry_point);
  put_u32(out, layout.template_crc.value_or(reference_crc32(layout.image)));
  put_u32(out, layout.template_tile);
  put_u32(out, layout.reserved);
  std::size_t records = out.size();
  // The records are zero-filled now and filled in later, because a default patch offset depends on
  // where the template and earlier streams end. For example, with two tiles and a 100-byte
  // template, the records take bytes 40–71, the template 72–171, and the first stream starts at
  // 172.
  out.resize(records + 16 * layout.tiles.size(), 0);
  out.insert(out.end(), layout.image.begin(), layout.image.end());
  for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
    const TileLayout& tile = layout.tiles[i];
    std::vector<std::uint8_t> stream = stream_bytes(tile);
    std::size_t at = records + 16 * i;
    // out.size() is read before the stream is inserted, so the default offset is exactly where
    // this stream begins. A tile with an empty stream still gets an offset.
    set_u64(out, at, tile.patch_offset.value_or(out.size()));
    set_u32(out, at + 8, tile.patch_size.value_or(static_cast<std::uint32_t>(stream.size())));
    // The default CRC comes from the layout's entries, so it ignores any patch_size or entry size
    // override.
    set_u32(out, at + 12, tile.image_crc.value_or(reference_crc32(patched_image(layout, tile))));
    out.insert(out.end(), stream.begin(), stream.end());
  }
  out.insert(out.end(), layout.trailer.begin(), layout.trailer.end());
  // Truncation only shortens the file. A value larger than the file leaves it unchanged.
  if (layout.truncate) out.resize(std::min(out.size(), *layout.truncate));
  return out;
}

}  // namespace dadimg_testing
