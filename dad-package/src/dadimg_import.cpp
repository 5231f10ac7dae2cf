// Import of legacy DADIMG tile-image files: one template image shared by
// all tiles, and per tile a patch stream that turns the template into that
// tile's image, each guarded by a CRC-32. Every offset and size comes from
// the file, so every sum is checked before it is used; a sum that does not
// fit fails the check it belongs to.
//
// The work follows the distinct images, not the record count: a tile whose
// stream writes no byte is the template (its CRC is known, its blob shared),
// and records naming a stream already read reuse that stream's result. When
// the image cannot fit the tile memory window, validation is bound to refuse
// tile 0, so later tiles are still checked but not kept; such a file never
// makes the import hold more than two images at once.
#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <map>
#include <optional>

#include "dad_common/log.hpp"
#include "dad_package/application.hpp"
#include "dadimg_extents.hpp"

namespace dad_package {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Image = std::vector<std::uint8_t>;

constexpr std::size_t header_size = 40;
constexpr std::size_t record_size = 16;
constexpr std::uint8_t magic[8] = {'D', 'A', 'D', 'I', 'M', 'G', '1', 0};

std::unexpected<PackageError> invalid(std::string message) {
  return std::unexpected(PackageError::invalid(std::move(message)));
}

std::expected<std::uint32_t, PackageError> legacy_u32(Bytes bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return invalid("truncated legacy DADIMG");
  return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
         std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

std::expected<std::uint64_t, PackageError> legacy_u64(Bytes bytes, std::size_t offset) {
  auto low = legacy_u32(bytes, offset);
  if (!low) return std::unexpected(low.error());
  std::size_t high_offset = 0;
  if (__builtin_add_overflow(offset, std::size_t{4}, &high_offset)) return invalid("truncated legacy DADIMG");
  auto high = legacy_u32(bytes, high_offset);
  if (!high) return std::unexpected(high.error());
  return std::uint64_t{*high} << 32 | *low;
}

struct Header {
  std::uint32_t tile_count = 0;
  std::uint32_t linked_base_address = 0;
  std::uint32_t image_size = 0;
  std::uint32_t entry_point = 0;
  std::uint32_t template_crc = 0;
  std::size_t records_end = 0;
  std::size_t template_end = 0;
};

// Checks the header and locates the template; the template's checksum is
// left to the caller.
std::expected<Header, PackageError> read_header(Bytes bytes) {
  if (bytes.size() < header_size || !std::equal(std::begin(magic), std::end(magic), bytes.begin())) {
    return invalid("invalid legacy DADIMG header");
  }
  // The header is known to be whole, so its reads cannot fail.
  auto field = [&](std::size_t offset) { return legacy_u32(bytes, offset).value_or(0); };
  if (field(8) != 1) return invalid("invalid legacy DADIMG header");
  Header header{field(12), field(16), field(20), field(24), field(28), 0, 0};
  std::uint32_t template_tile = field(32);
  if (header.tile_count == 0 || header.image_size == 0 || template_tile >= header.tile_count) {
    return invalid("invalid legacy DADIMG dimensions");
  }
  if (field(36) != 0) return invalid("invalid legacy DADIMG dimensions");
  auto extents = dadimg_extents<std::size_t>(header.tile_count, header.image_size);
  if (!extents) return std::unexpected(extents.error());
  header.records_end = extents->records_end;
  header.template_end = extents->template_end;
  if (header.template_end > bytes.size()) return invalid("truncated legacy DADIMG template");
  return header;
}

// Applies the patch stream [cursor, patch_end) to `image`, which is copied
// from the template on the first entry that writes bytes; left empty when
// no entry does. Entries apply in order, so later ones win.
std::expected<void, PackageError> apply_patches(Bytes bytes, Bytes image_template, std::size_t cursor,
                                                std::size_t patch_end, Image& image) {
  while (cursor < patch_end) {
    // The entry header is read from the file even where it runs past the
    // stream's end; only the file's end stops it here.
    auto offset = legacy_u32(bytes, cursor);
    if (!offset) return std::unexpected(offset.error());
    auto size = legacy_u32(bytes, cursor + 4);
    if (!size) return std::unexpected(size.error());
    std::size_t source_end = 0;
    if (__builtin_add_overflow(cursor, std::size_t{8} + *size, &source_end) || source_end > patch_end) {
      return invalid("legacy DADIMG patch data");
    }
    if (std::uint64_t{*offset} + *size > image_template.size()) return invalid("legacy DADIMG patch range");
    if (*size != 0) {
      if (image.empty()) image.assign(image_template.begin(), image_template.end());
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(cursor + 8), *size,
                  image.begin() + static_cast<std::ptrdiff_t>(*offset));
    }
    cursor = source_end;
  }
  return {};
}

struct TileRecord {
  std::uint64_t patch_offset = 0;
  std::uint32_t patch_size = 0;
  std::uint32_t image_crc = 0;
};

std::expected<TileRecord, PackageError> read_record(Bytes bytes, std::uint32_t index) {
  std::size_t record = header_size + record_size * index;
  auto patch_offset = legacy_u64(bytes, record);
  if (!patch_offset) return std::unexpected(patch_offset.error());
  auto patch_size = legacy_u32(bytes, record + 8);
  if (!patch_size) return std::unexpected(patch_size.error());
  auto image_crc = legacy_u32(bytes, record + 12);
  if (!image_crc) return std::unexpected(image_crc.error());
  return TileRecord{*patch_offset, *patch_size, *image_crc};
}

// The template with the record's patch stream applied; empty when the
// stream writes no byte.
std::expected<Image, PackageError> patched_image(Bytes bytes, Bytes image_template, const TileRecord& record) {
  std::uint64_t patch_end = 0;
  if (__builtin_add_overflow(record.patch_offset, std::uint64_t{record.patch_size}, &patch_end) ||
      patch_end > bytes.size()) {
    return invalid("legacy DADIMG patch extent");
  }
  Image image;
  auto applied = apply_patches(bytes, image_template, record.patch_offset, patch_end, image);
  if (!applied) return std::unexpected(applied.error());
  return image;
}

// Whether validation can accept the one segment that every tile gets.
bool fits_tile_memory(const Header& header) {
  std::uint64_t end = std::uint64_t{header.linked_base_address} + header.image_size;
  return header.linked_base_address >= tile_memory_base && end <= tile_memory_end;
}

// Builds the tiles in record order. A stream read once is remembered by its
// extent: records that name the same stream get the same image, so they
// reuse its CRC and blob instead of patching, checksumming and hashing a
// full image again.
class TileImporter {
 public:
  TileImporter(Bytes bytes, const Header& header)
      : bytes_(bytes), header_(header), image_template_(bytes.subspan(header.records_end, header.image_size)),
        keep_all_(fits_tile_memory(header)) {}

  std::expected<void, PackageError> add_tile(std::uint32_t index) {
    auto record = read_record(bytes_, index);
    if (!record) return std::unexpected(record.error());
    auto known = streams_.find({record->patch_offset, record->patch_size});
    if (known == streams_.end()) {
      auto image = patched_image(bytes_, image_template_, *record);
      if (!image) return std::unexpected(image.error());
      // An untouched tile is the template, whose CRC has been checked already.
      std::uint32_t crc = image->empty() ? header_.template_crc : crc32(*image);
      if (crc != record->image_crc) return invalid(fmt::format("legacy DADIMG tile {} checksum", index));
      std::size_t blob = keeps(index) ? store(std::move(*image)) : 0;
      known = streams_.emplace(std::pair{record->patch_offset, record->patch_size}, Stream{crc, blob}).first;
    } else if (known->second.crc != record->image_crc) {
      return invalid(fmt::format("legacy DADIMG tile {} checksum", index));
    }
    if (keeps(index)) application_.tiles.push_back(tile_record(index, known->second.blob));
    return {};
  }

  Application& application() { return application_; }
  bool kept_all() const { return keep_all_; }

 private:
  struct Stream {
    std::uint32_t crc = 0;
    std::size_t blob = 0;
  };

  // When the image cannot fit the tile memory window, validation is bound
  // to refuse tile 0, so only tile 0 is kept for it to look at.
  bool keeps(std::uint32_t index) const { return keep_all_ || index == 0; }

  std::size_t store(Image image) {
    if (!image.empty()) return application_.add_blob(std::move(image));
    if (!template_blob_) template_blob_ = application_.add_blob({image_template_.begin(), image_template_.end()});
    return *template_blob_;
  }

  TileImage tile_record(std::uint32_t index, std::size_t blob) const {
    Segment segment{header_.linked_base_address, header_.image_size, blob, 0, header_.image_size, 7};
    return TileImage{index, header_.entry_point, 0, 0, {segment}};
  }

  Bytes bytes_;
  const Header& header_;
  Bytes image_template_;
  bool keep_all_;
  Application application_;
  std::optional<std::size_t> template_blob_;
  std::map<std::pair<std::uint64_t, std::uint32_t>, Stream> streams_;
};

}  // namespace

std::expected<Application, PackageError> Application::import_dadimg(std::span<const std::uint8_t> bytes) {
  auto header = read_header(bytes);
  if (!header) return std::unexpected(header.error());
  if (crc32(bytes.subspan(header->records_end, header->image_size)) != header->template_crc) {
    return invalid("legacy DADIMG template checksum");
  }

  TileImporter importer(bytes, *header);
  for (std::uint32_t index = 0; index < header->tile_count; ++index) {
    if (auto added = importer.add_tile(index); !added) return std::unexpected(added.error());
  }
  Application& application = importer.application();
  if (auto valid = application.validate(); !valid) return std::unexpected(valid.error());
  // Validation refuses tile 0 whenever the window check fails, so a partly
  // kept application never reaches a caller.
  assert(importer.kept_all());
  dad_common::log::info("dad_package", "imported legacy DADIMG",
                        {{"tile_count", header->tile_count}, {"blobs", application.blobs.size()}});
  return std::move(application);
}

}  // namespace dad_package
