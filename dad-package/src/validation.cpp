// The rules that make a package valid, checked in a fixed order; the first
// failing rule alone is reported. Every sum is checked for overflow: a sum
// that does not fit its width fails the bound it is compared with.
#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "dad_common/result.hpp"
#include "dad_package/application.hpp"

namespace dad_package {

namespace {

using Result = std::expected<void, PackageError>;

// Every rule fails through this one helper, so all of them yield the same kind of PackageError and
// differ only in their message.
std::unexpected<PackageError> invalid(std::string message) {
  return std::unexpected(PackageError::invalid(std::move(message)));
}

// Gives the wrapped sum and true when the exact sum does not fit T. T is deduced from both
// arguments, so operands of different widths need an explicit T, as the 64-bit blob and page sums
// pass; in 32 bits, 0xFFFFF000 + 0x2000 overflows.
template <typename T>
bool add_overflows(T a, T b, T& sum) {
  return __builtin_add_overflow(a, b, &sum);
}

// Offsets must be multiples of 4 and distinct; 0x3046 fails alignment, and a second 0x3044 fails
// the set insert. One message covers both cases.
[[nodiscard]] Result check_config_writes(const std::vector<DeviceConfigWrite>& writes) {
  std::unordered_set<std::uint32_t> seen;
  for (const DeviceConfigWrite& write : writes) {
    if (write.offset % 4 != 0 || !seen.insert(write.offset).second) {
      return invalid("unaligned or duplicate device configuration write");
    }
  }
  return {};
}

// The 32-bit end is checked for overflow before any bound. The blob index is tested before
// blobs[segment.blob] is read, and the && chain stops at the first false term, so a bad index
// never indexes the vector. The blob range is summed in 64 bits.
[[nodiscard]] Result check_segment(const Segment& segment, std::uint32_t tile, const std::vector<Blob>& blobs) {
  std::uint32_t end = 0;
  if (add_overflows(segment.address, segment.memory_size, end)) return invalid("segment address overflow");
  std::uint64_t blob_end = 0;
  bool fits = segment.address >= tile_memory_base && end <= tile_memory_end &&
              segment.file_size <= segment.memory_size && segment.blob < blobs.size() &&
              !add_overflows<std::uint64_t>(segment.blob_offset, segment.file_size, blob_end) &&
              blob_end <= blobs[segment.blob].bytes.size();
  if (!fits) return invalid(fmt::format("invalid segment on tile {}", tile));
  return {};
}

// Zero-size segments hold no bytes and are left out. After sorting by start, any overlap shows up
// between neighbours. The ranges are half-open, so 0x1000..0x2000 and 0x2000..0x3000 pass. The end
// sums cannot wrap here, because check_tiles runs check_segment first.
[[nodiscard]] Result check_overlaps(const TileImage& tile) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  for (const Segment& segment : tile.segments) {
    if (segment.memory_size != 0) ranges.emplace_back(segment.address, segment.address + segment.memory_size);
  }
  std::ranges::sort(ranges);
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    auto [first_start, first_end] = ranges[i - 1];
    auto [second_start, second_end] = ranges[i];
    if (second_start < first_end) {
      return invalid(fmt::format("overlapping segments on tile {}: 0x{:x}..0x{:x} and 0x{:x}..0x{:x}",
                                 tile.physical_tile, first_start, first_end, second_start, second_end));
    }
  }
  return {};
}

// For each tile in list order: the duplicate check, then every segment, then overlaps. The first
// failure stops the walk.
[[nodiscard]] Result check_tiles(const std::vector<TileImage>& tiles, const std::vector<Blob>& blobs) {
  std::unordered_set<std::uint32_t> seen;
  for (const TileImage& tile : tiles) {
    if (!seen.insert(tile.physical_tile).second) {
      return invalid(fmt::format("duplicate physical tile {}", tile.physical_tile));
    }
    for (const Segment& segment : tile.segments) {
      DAD_TRY(check_segment(segment, tile.physical_tile, blobs));
    }
    DAD_TRY(check_overlaps(tile));
  }
  return {};
}

// Sizes above UINT32_MAX are refused before the narrowing cast, so the cast never truncates. The
// end must then fit in 32 bits, lie inside the tile-memory window, and the slice must name a tile
// the application has.
[[nodiscard]] Result check_slice(const Binding& binding, const RegionSlice& slice,
                                 const std::unordered_set<std::uint32_t>& tiles) {
  if (slice.size > UINT32_MAX) return invalid(fmt::format("binding {} slice is too large", binding.name));
  std::uint32_t end = 0;
  if (add_overflows(slice.tile_address, static_cast<std::uint32_t>(slice.size), end)) {
    return invalid("binding address overflow");
  }
  if (!tiles.contains(slice.tile) || slice.tile_address < tile_memory_base || end > tile_memory_end) {
    return invalid(fmt::format("binding {} references invalid tile memory", binding.name));
  }
  return {};
}

// Names must be unique across inputs, outputs and weights together, so an input "x" and an output
// "x" fail. A binding with no slices passes.
[[nodiscard]] Result check_bindings(const Application& application) {
  std::unordered_set<std::uint32_t> tiles;
  for (const TileImage& tile : application.tiles) tiles.insert(tile.physical_tile);
  std::unordered_set<std::string> names;
  for (const auto* list : {&application.inputs, &application.outputs, &application.weights}) {
    for (const Binding& binding : *list) {
      if (binding.name.empty() || !names.insert(binding.name).second) {
        return invalid(fmt::format("empty or duplicate binding {}", binding.name));
      }
      for (const RegionSlice& slice : binding.slices) {
        DAD_TRY(check_slice(binding, slice, tiles));
      }
    }
  }
  return {};
}

// Page index to page size; nothing when two pages share an index.
std::optional<std::unordered_map<std::uint32_t, std::uint64_t>> page_sizes(const HostExchange& exchange) {
  std::unordered_map<std::uint32_t, std::uint64_t> sizes;
  for (const HostPage& page : exchange.pages) {
    if (!sizes.emplace(page.index, page.size).second) return std::nullopt;
  }
  return sizes;
}

// Page indices must be unique, and every attach_order entry must name a page. The 4-byte command
// word is only checked when there are calls: with a page of 4096 bytes, offset 4092 passes and
// 4093 fails.
[[nodiscard]] Result check_host_exchange(const HostExchange& exchange) {
  auto sizes = page_sizes(exchange);
  if (!sizes) return invalid("invalid host page table");
  for (std::uint32_t index : exchange.attach_order) {
    if (!sizes->contains(index)) return invalid("invalid host page table");
  }
  if (!exchange.calls.empty()) {
    auto page = sizes->find(exchange.command_page);
    std::uint64_t end = 0;
    // find must succeed before page->second is read; the || stops at the first true term.
    if (page == sizes->end() || add_overflows<std::uint64_t>(exchange.command_offset, 4, end) || end > page->second) {
      return invalid("invalid host startup protocol");
    }
  }
  for (const HostCall& call : exchange.calls) {
    for (const auto* list : {&call.inputs, &call.outputs}) {
      for (const HostSlice& slice : *list) {
        auto page = sizes->find(slice.page);
        if (page == sizes->end()) return invalid(fmt::format("host call {} references missing page", call.name));
        std::uint64_t end = 0;
        if (add_overflows(slice.page_offset, slice.size, end) || end > page->second) {
          return invalid(fmt::format("host call {} exceeds page bounds", call.name));
        }
      }
    }
  }
  return {};
}

}  // namespace

// Rules run in a fixed order: tiles present, configuration writes, tiles, bindings, then the host
// exchange. Only the first failure is returned.
std::expected<void, PackageError> Application::validate() const {
  if (tiles.empty()) return invalid("application has no tiles");
  DAD_TRY(check_config_writes(device_config_writes));
  DAD_TRY(check_tiles(tiles, blobs));
  DAD_TRY(check_bindings(*this));
  return check_host_exchange(host_exchange);
}

}  // namespace dad_package
