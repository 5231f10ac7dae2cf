// Import of legacy DADIMG tile-image files: one template image shared by
// all tiles, and per tile a patch stream that turns the template into that
// tile's image, each guarded by a CRC-32. Every offset and size comes from
// the file, so every sum is checked before it is used; a sum that does not
// fit fails the check it belongs to.
//
// The work follows the file and the distinct images, not the record count
// times the image length. A tile's image is known by what its stream's
// writes change in the template: its CRC follows from those changes alone,
// and the image is built and hashed only the first time those changes are
// seen (never, when they are none: the tile is the template, its blob
// shared). Records naming a stream already read reuse its result. When the
// image cannot fit the tile memory window, validation is bound to refuse
// tile 0, so later tiles are still checked but not kept, and the import
// holds at most one image besides the file.
//
// Records may also name overlapping streams, so the bytes walked are not
// bounded by the file; the walk is held to a budget (see StreamBudget).
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <map>
#include <optional>
#include <unordered_map>

#include "dad_common/little_endian.hpp"
#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"
#include "dad_package/application.hpp"
#include "dadimg_extents.hpp"
#include "sha256_stream.hpp"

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

// A field of the file; one that runs past the file's end is a truncation.
template <std::unsigned_integral T>
[[nodiscard]] std::expected<T, PackageError> legacy_field(Bytes bytes, std::size_t offset) {
  auto value = dad_common::load_le<T>(bytes, offset);
  if (!value) return invalid("truncated legacy DADIMG");
  return *value;
}

[[nodiscard]] std::expected<std::uint32_t, PackageError> legacy_u32(Bytes bytes, std::size_t offset) {
  return legacy_field<std::uint32_t>(bytes, offset);
}

[[nodiscard]] std::expected<std::uint64_t, PackageError> legacy_u64(Bytes bytes, std::size_t offset) {
  return legacy_field<std::uint64_t>(bytes, offset);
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
[[nodiscard]] std::expected<Header, PackageError> read_header(Bytes bytes) {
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
  DAD_TRY_ASSIGN(auto extents, dadimg_extents<std::size_t>(header.tile_count, header.image_size));
  header.records_end = extents.records_end;
  header.template_end = extents.template_end;
  if (header.template_end > bytes.size()) return invalid("truncated legacy DADIMG template");
  return header;
}

// One patch entry that writes bytes: `size` bytes from file offset
// `source` over image bytes `offset` ..
struct Write {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::size_t source = 0;
};

// Checks the patch stream [cursor, patch_end) and lists its entries that
// write bytes, in stream order.
[[nodiscard]] std::expected<std::vector<Write>, PackageError> stream_writes(Bytes bytes, std::size_t image_size,
                                                              std::size_t cursor, std::size_t patch_end) {
  std::vector<Write> writes;
  while (cursor < patch_end) {
    // The entry header is read from the file even where it runs past the
    // stream's end; only the file's end stops it here.
    DAD_TRY_ASSIGN(std::uint32_t offset, legacy_u32(bytes, cursor));
    DAD_TRY_ASSIGN(std::uint32_t size, legacy_u32(bytes, cursor + 4));
    std::size_t source_end = 0;
    if (__builtin_add_overflow(cursor, std::size_t{8} + size, &source_end) || source_end > patch_end) {
      return invalid("legacy DADIMG patch data");
    }
    if (std::uint64_t{offset} + size > image_size) return invalid("legacy DADIMG patch range");
    if (size != 0) writes.push_back({offset, size, cursor + 8});
    cursor = source_end;
  }
  return writes;
}

// A run of image bytes that differ from the template: `length` bytes taken
// from file offset `source`, at image offset `offset`.
struct Change {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::size_t source = 0;
};

// What the writes change in the template, as runs in image order; equal
// images have equal changes. Writes apply in stream order, so a later one
// wins: they are taken last first, each giving only the bytes that no
// later write covers, and of those only the ones that differ from the
// template. The work follows the bytes written, not the image length.
std::vector<Change> template_changes(Bytes bytes, Bytes image_template, const std::vector<Write>& writes) {
  std::vector<Change> changes;
  auto differing = [&](std::size_t from, std::size_t to, const Write& write) {
    std::size_t source = write.source + (from - write.offset);
    std::size_t run = to;
    for (std::size_t at = from; at <= to; ++at) {
      bool differs = at < to && bytes[source + (at - from)] != image_template[at];
      if (differs && run == to) run = at;
      if (!differs && run != to) {
        changes.push_back({static_cast<std::uint32_t>(run), static_cast<std::uint32_t>(at - run),
                           source + (run - from)});
        run = to;
      }
    }
  };
  // Image ranges already written by later entries: start to end, disjoint.
  std::map<std::size_t, std::size_t> covered;
  for (auto write = writes.rbegin(); write != writes.rend(); ++write) {
    std::size_t low = write->offset;
    std::size_t high = low + write->size;
    std::size_t merged_low = low;
    std::size_t merged_high = high;
    std::size_t at = low;
    auto next = covered.upper_bound(low);
    if (next != covered.begin() && std::prev(next)->second >= low) {
      auto before = std::prev(next);
      at = std::max(at, before->second);
      merged_low = before->first;
      merged_high = std::max(merged_high, before->second);
      covered.erase(before);
    }
    for (; next != covered.end() && next->first <= high; next = covered.erase(next)) {
      if (at < next->first) differing(at, next->first, *write);
      at = std::max(at, next->second);
      merged_high = std::max(merged_high, next->second);
    }
    if (at < high) differing(at, high, *write);
    covered.emplace(merged_low, merged_high);
  }
  std::ranges::sort(changes, {}, &Change::offset);
  return changes;
}

// The CRC-32 of the template with `changes` applied, without building the
// image. The CRC is affine: for equal lengths crc(a) ^ crc(b) is the raw
// CRC (zero start, no final complement) of a ^ b, which is zero but where
// bytes changed; a run of changed bytes followed by k unchanged ones
// contributes its raw CRC carried through k zero bytes, which zlib's
// combination step does in logarithmic time.
std::uint32_t changed_crc(Bytes bytes, Bytes image_template, std::uint32_t template_crc,
                          const std::vector<Change>& changes) {
  std::uint32_t crc = template_crc;
  std::uint8_t chunk[4096];
  for (const Change& change : changes) {
    uLong raw = 0;
    for (std::size_t done = 0; done < change.length;) {
      std::size_t length = std::min<std::size_t>(sizeof chunk, change.length - done);
      for (std::size_t i = 0; i < length; ++i) {
        chunk[i] = bytes[change.source + done + i] ^ image_template[change.offset + done + i];
      }
      raw = ~::crc32(~raw & 0xFFFFFFFF, chunk, static_cast<uInt>(length)) & 0xFFFFFFFF;
      done += length;
    }
    std::size_t after = image_template.size() - change.offset - change.length;
    crc ^= static_cast<std::uint32_t>(::crc32_combine64(raw, 0, static_cast<z_off64_t>(after)));
  }
  return crc;
}

// A digest that names the image by its changes: each maximal run of
// changed bytes as its offset, its length and its bytes. Runs that meet are
// joined first, so that equal images get equal digests however their
// writes were cut.
Digest changes_digest(Bytes bytes, const std::vector<Change>& changes) {
  Sha256Stream hasher;
  for (std::size_t first = 0; first < changes.size();) {
    std::size_t last = first;
    std::uint32_t length = changes[first].length;
    while (last + 1 < changes.size() && changes[last].offset + changes[last].length == changes[last + 1].offset) {
      length += changes[++last].length;
    }
    hasher.update_le<std::uint32_t>(changes[first].offset);
    hasher.update_le<std::uint32_t>(length);
    for (; first <= last; ++first) hasher.update(bytes.data() + changes[first].source, changes[first].length);
  }
  return hasher.finish();
}

struct TileRecord {
  std::uint64_t patch_offset = 0;
  std::uint32_t patch_size = 0;
  std::uint32_t image_crc = 0;
};

[[nodiscard]] std::expected<TileRecord, PackageError> read_record(Bytes bytes, std::uint32_t index) {
  std::size_t record = header_size + record_size * index;
  TileRecord read;
  DAD_TRY_ASSIGN(read.patch_offset, legacy_u64(bytes, record));
  DAD_TRY_ASSIGN(read.patch_size, legacy_u32(bytes, record + 8));
  DAD_TRY_ASSIGN(read.image_crc, legacy_u32(bytes, record + 12));
  return read;
}

// Bounds the bytes of distinct patch streams that the import walks.
// Records may name overlapping streams, and many records starting at
// successive entries of one long run would make the walk quadratic in the
// file size. Disjoint streams are together shorter than the file, and any
// one tile's stream, even one that gives every image byte an entry of its
// own, is at most nine image lengths long. So the walk may cover the file
// size plus 16 image lengths (and a little) per distinct non-empty stream:
// disjoint streams, or tiles sharing parts of such streams, always fit, and
// the work stays in proportion to the file plus the images it describes.
class StreamBudget {
 public:
  StreamBudget(std::size_t file_size, std::uint32_t image_size)
      : left_(file_size), per_stream_(16 * std::uint64_t{image_size} + 256) {}

  bool spend(std::uint32_t stream_size) {
    if (__builtin_add_overflow(left_, per_stream_, &left_)) left_ = UINT64_MAX;
    if (stream_size > left_) return false;
    left_ -= stream_size;
    return true;
  }

 private:
  std::uint64_t left_;
  std::uint64_t per_stream_;
};

// The entries of the record's patch stream that write bytes.
[[nodiscard]] std::expected<std::vector<Write>, PackageError> record_writes(Bytes bytes, std::size_t image_size,
                                                              const TileRecord& record, StreamBudget& budget) {
  std::uint64_t patch_end = 0;
  if (__builtin_add_overflow(record.patch_offset, std::uint64_t{record.patch_size}, &patch_end) ||
      patch_end > bytes.size()) {
    return invalid("legacy DADIMG patch extent");
  }
  if (record.patch_size != 0 && !budget.spend(record.patch_size)) {
    return invalid("legacy DADIMG patch streams too long");
  }
  return stream_writes(bytes, image_size, record.patch_offset, patch_end);
}

// Whether validation can accept the one segment that every tile gets.
bool fits_tile_memory(const Header& header) {
  std::uint64_t end = std::uint64_t{header.linked_base_address} + header.image_size;
  return header.linked_base_address >= tile_memory_base && end <= tile_memory_end;
}

// Builds the tiles in record order. A stream read once is remembered by its
// extent: records that name the same stream get the same image, so they
// reuse its CRC and blob instead of reading the stream again.
class TileImporter {
 public:
  TileImporter(Bytes bytes, const Header& header)
      : bytes_(bytes), header_(header), image_template_(bytes.subspan(header.records_end, header.image_size)),
        keep_all_(fits_tile_memory(header)), budget_(bytes.size(), header.image_size) {}

  [[nodiscard]] std::expected<void, PackageError> add_tile(std::uint32_t index) {
    DAD_TRY_ASSIGN(const TileRecord record, read_record(bytes_, index));
    auto known = streams_.find({record.patch_offset, record.patch_size});
    if (known == streams_.end()) {
      DAD_TRY_ASSIGN(const auto writes, record_writes(bytes_, image_template_.size(), record, budget_));
      std::vector<Change> changes = template_changes(bytes_, image_template_, writes);
      std::uint32_t crc = changed_crc(bytes_, image_template_, header_.template_crc, changes);
      if (crc != record.image_crc) return invalid(fmt::format("legacy DADIMG tile {} checksum", index));
      std::size_t blob = keeps(index) ? store(changes) : 0;
      known = streams_.emplace(std::pair{record.patch_offset, record.patch_size}, Stream{crc, blob}).first;
    } else if (known->second.crc != record.image_crc) {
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

  // The blob of the image that `changes` make of the template. An image is
  // built and hashed only the first time its changes are seen.
  std::size_t store(const std::vector<Change>& changes) {
    if (changes.empty()) {
      if (!template_blob_) template_blob_ = application_.add_blob({image_template_.begin(), image_template_.end()});
      return *template_blob_;
    }
    Digest digest = changes_digest(bytes_, changes);
    if (auto known = images_.find(digest); known != images_.end()) return known->second;
    Image image(image_template_.begin(), image_template_.end());
    for (const Change& change : changes) {
      std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(change.source), change.length,
                  image.begin() + change.offset);
    }
    std::size_t blob = application_.add_blob(std::move(image));
    images_.emplace(digest, blob);
    return blob;
  }

  TileImage tile_record(std::uint32_t index, std::size_t blob) const {
    Segment segment{header_.linked_base_address, header_.image_size, blob, 0, header_.image_size, 7};
    return TileImage{index, header_.entry_point, 0, 0, {segment}};
  }

  Bytes bytes_;
  const Header& header_;
  Bytes image_template_;
  bool keep_all_;
  StreamBudget budget_;
  Application application_;
  std::optional<std::size_t> template_blob_;
  // Blobs by the digest of their changes to the template.
  std::unordered_map<Digest, std::size_t, DigestHash> images_;
  std::map<std::pair<std::uint64_t, std::uint32_t>, Stream> streams_;
};

}  // namespace

std::expected<Application, PackageError> Application::import_dadimg(std::span<const std::uint8_t> bytes) {
  DAD_TRY_ASSIGN(const Header header, read_header(bytes));
  if (crc32(bytes.subspan(header.records_end, header.image_size)) != header.template_crc) {
    return invalid("legacy DADIMG template checksum");
  }

  TileImporter importer(bytes, header);
  for (std::uint32_t index = 0; index < header.tile_count; ++index) DAD_TRY(importer.add_tile(index));
  Application& application = importer.application();
  DAD_TRY(application.validate());
  // Validation refuses tile 0 whenever the window check fails, so a partly
  // kept application never reaches a caller.
  assert(importer.kept_all());
  dad_common::log::info(log_target, "imported legacy DADIMG",
                        {{"tile_count", header.tile_count}, {"blobs", application.blobs.size()}});
  return std::move(application);
}

}  // namespace dad_package
