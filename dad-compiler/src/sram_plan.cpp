// First-fit SRAM planning over per-tile region lists. A candidate address
// only grows within an arena, so the search ends; each candidate is tested
// against the whole list of its tile, which keeps planning quadratic in the
// regions of one tile and independent of the other tiles.
#include "dad_compiler/sram_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "dad_common/result.hpp"
#include "dad_compiler/schedule.hpp"

namespace dad_compiler {
namespace {

// Staging regions are padded and aligned to 16 bytes whatever the tensor layout asks, so a 6-byte
// transfer takes 16 bytes of the exchange window.
constexpr std::uint32_t staging_alignment = 16;

// Half-open span of phase indices [produced, consumed) during which a tensor's home region must
// keep its bytes.
struct Lifetime {
  std::size_t produced = 0;
  std::size_t consumed = 0;
};

// Taking the maximum makes the result independent of visit order, and the +1 makes the bound
// exclusive: reads in phases 4 and 7 leave consumed at 8.
void consume(Lifetime& lifetime, std::size_t phase) { lifetime.consumed = std::max(lifetime.consumed, phase + 1); }

// Walks the phases once. A compute phase sets produced for its op's output and extends consumed
// for each input; an exchange phase extends consumed for each transferred tensor. Ids outside the
// graph are skipped. A tensor that no compute phase writes keeps produced 0 and is live from the
// start, while one written in phase 2 and read in phases 4 and 7 gets [2, 8).
std::vector<Lifetime> lifetimes(const Graph& graph, const std::vector<Phase>& phases) {
  std::vector<Lifetime> result(graph.tensors.size());
  for (std::size_t index = 0; index < phases.size(); ++index) {
    if (const Phase::Exchange* exchange = phases[index].exchange()) {
      for (const Transfer& transfer : exchange->transfers)
        if (transfer.tensor.value < result.size()) consume(result[transfer.tensor.value], index);
    } else if (const Phase::Compute* compute = phases[index].compute()) {
      // An op id outside the graph contributes nothing rather than failing.
      if (compute->op.value >= graph.ops.size()) continue;
      const Op& op = graph.ops[compute->op.value];
      if (op.output.value < result.size()) result[op.output.value].produced = index;
      for (TensorId input : op.inputs)
        if (input.value < result.size()) consume(result[input.value], index);
    }
  }
  // Outputs are held to the end of the schedule, overriding their last read, so their bytes are
  // never shared with a region that is live after they are produced.
  for (TensorId output : graph.outputs)
    if (output.value < result.size()) result[output.value].consumed = phases.size();
  return result;
}

// Places one home region, of the same size and lifetime, on every tile of each tensor's layout,
// first-fit within the data arenas. Only indices present in both the tensor list and the layout
// list are planned. The first failure on any tile stops planning and is returned.
[[nodiscard]] std::expected<void, CompileError> plan_homes(const Graph& graph, const std::vector<Layout>& layouts,
                                                           const std::vector<Lifetime>& lives,
                                                           const CompilerOptions& options,
                                                           std::vector<Allocation>& result, TileRegions& tiles) {
  for (std::size_t index = 0; index < graph.tensors.size() && index < layouts.size(); ++index) {
    const Tensor& tensor = graph.tensors[index];
    const Layout& layout = layouts[index];
    // The per-tile byte count is range-checked before narrowing, because align_u32 takes a 32-bit
    // value.
    std::size_t bytes = local_bytes(tensor, layout);
    if (bytes > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(CompileError::memory("address overflow"));
    // Rounding the size up to the layout alignment keeps the region's end aligned as well, e.g.
    // 100 bytes at alignment 64 become 128.
    DAD_TRY_ASSIGN(const std::uint32_t size, align_u32(static_cast<std::uint32_t>(bytes), layout.alignment));
    for (std::uint16_t tile : layout.tiles) {
      DAD_TRY(allocate_region(result, tiles, tensor.id, tile, size, lives[index].produced, lives[index].consumed,
                              layout.alignment, AllocationKind{AllocationKind::Home{}}, options.data_arenas,
                              tensor.name));
    }
  }
  return {};
}

// Lets a repeated transfer of one tensor to one tile within the same exchange phase share a single
// staging region. A tile with no regions yet reports false.
bool has_staging(const TileRegions& tiles, std::uint16_t tile, TensorId tensor, std::size_t phase) {
  auto found = tiles.find(tile);
  if (found == tiles.end()) return false;
  return std::ranges::any_of(found->second, [&](const Allocation& region) {
    const AllocationKind::ExchangeStaging* staging = region.kind.staging();
    return region.tensor == tensor && staging != nullptr && staging->phase == phase;
  });
}

// Runs after plan_homes, so each staging region is also checked against the home regions already
// on its destination tile. Each staging region is live only for its own phase, [index, index + 1),
// so other phases can reuse its addresses.
[[nodiscard]] std::expected<void, CompileError> plan_staging(const std::vector<Phase>& phases,
                                                             const CompilerOptions& options,
                                                             std::vector<Allocation>& result, TileRegions& tiles) {
  // A single arena spanning the exchange window; staging never goes into the data arenas.
  const std::vector<MemoryArena> window{{options.exchange_base, options.exchange_limit}};
  for (std::size_t index = 0; index < phases.size(); ++index) {
    const Phase::Exchange* exchange = phases[index].exchange();
    if (exchange == nullptr) continue;
    for (const Transfer& transfer : exchange->transfers) {
      if (has_staging(tiles, transfer.destination_tile, transfer.tensor, index)) continue;
      DAD_TRY_ASSIGN(const std::uint32_t size, align_u32(transfer.bytes, staging_alignment));
      DAD_TRY(allocate_region(result, tiles, transfer.tensor, transfer.destination_tile, size, index, index + 1,
                              staging_alignment, AllocationKind{AllocationKind::ExchangeStaging{index}}, window,
                              fmt::format("tensor {} exchange staging", transfer.tensor.value)));
    }
  }
  return {};
}

// The first region of the tile, in placement order, that is live with the
// new one and overlaps [start, end).
const Allocation* first_conflict(const std::vector<Allocation>& regions, std::uint64_t start, std::uint64_t end,
                                 std::size_t live_from, std::size_t live_until) {
  for (const Allocation& region : regions) {
    if (!lifetimes_overlap(region.live_from, region.live_until, live_from, live_until)) continue;
    // Computed in 64 bits, so a region ending exactly at 2^32 does not wrap to 0 and escape the
    // test.
    std::uint64_t region_end = std::uint64_t{region.address} + region.size;
    // Half-open intervals: a region ending at start, or starting at end, is adjacent, not
    // overlapping.
    if (region.address < end && start < region_end) return &region;
  }
  return nullptr;
}

}  // namespace

// Rounds up in 64-bit arithmetic and fails instead of wrapping. align_u32(17, 16) is 32, while
// 0xFFFFFFF1 with alignment 16 would need 2^32 and returns an address overflow error. Alignment 0
// is treated as 1, which leaves the value unchanged.
std::expected<std::uint32_t, CompileError> align_u32(std::uint32_t value, std::uint32_t alignment) {
  std::uint64_t step = alignment == 0 ? 1 : alignment;
  std::uint64_t aligned = (std::uint64_t{value} + step - 1) / step * step;
  if (aligned > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(CompileError::memory("address overflow"));
  return static_cast<std::uint32_t>(aligned);
}

// Lifetimes are half-open phase spans, so [2, 5) and [5, 7) do not overlap and may share
// addresses.
bool lifetimes_overlap(std::size_t a_start, std::size_t a_end, std::size_t b_start, std::size_t b_end) {
  // An empty lifetime overlaps nothing, even one that it lies inside.
  return a_start < a_end && b_start < b_end && a_start < b_end && b_start < a_end;
}

// Tries the arenas in order. Within one arena, a candidate climbs from the aligned base until
// [candidate, candidate + size) clashes with no time-overlapping region of this tile. Example:
// base 0x1000, size 0x100, alignment 16 and a live region at 0x1000 of 0x88 bytes move the
// candidate to 0x1090. The placed region goes into the tile's list, which later calls on this tile
// check, and into result, the returned plan.
std::expected<void, CompileError> allocate_region(std::vector<Allocation>& result, TileRegions& tiles,
                                                  TensorId tensor, std::uint16_t tile, std::uint32_t size,
                                                  std::size_t live_from, std::size_t live_until,
                                                  std::uint32_t alignment, AllocationKind kind,
                                                  const std::vector<MemoryArena>& arenas, std::string_view label) {
  // operator[] creates an empty list for a tile seen for the first time.
  std::vector<Allocation>& regions = tiles[tile];
  for (const MemoryArena& arena : arenas) {
    DAD_TRY_ASSIGN(std::uint32_t candidate, align_u32(arena.base, alignment));
    while (candidate < arena.limit) {
      std::uint64_t end = std::uint64_t{candidate} + size;
      if (end > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(CompileError::memory("address overflow"));
      // The region would cross this arena's limit, so the next arena is tried.
      if (end > arena.limit) break;
      const Allocation* conflict = first_conflict(regions, candidate, end, live_from, live_until);
      if (conflict == nullptr) {
        Allocation region{tensor, tile, candidate, size, live_from, live_until, std::move(kind)};
        regions.push_back(region);
        result.push_back(std::move(region));
        return {};
      }
      // The conflict ends after the candidate, so the candidate grows.
      DAD_TRY_ASSIGN(candidate, align_u32(conflict->address + conflict->size, alignment));
    }
  }
  // Reached when every arena is exhausted, and at once for an empty arena list.
  return std::unexpected(CompileError::memory(fmt::format("tile {} has no arena for {} bytes allocating {}", tile, size, label)));
}

// Lifetimes come first, then homes, then staging, because staging placement must see the homes
// already on each tile. Home regions come first in tensor order, then staging regions in phase
// order. An error from either step returns no plan.
std::expected<std::vector<Allocation>, CompileError> plan_memory(const Graph& graph, const std::vector<Layout>& layouts,
                                                                  const std::vector<Phase>& phases,
                                                                  const CompilerOptions& options) {
  std::vector<Lifetime> lives = lifetimes(graph, phases);
  std::vector<Allocation> result;
  TileRegions tiles;
  DAD_TRY(plan_homes(graph, layouts, lives, options, result, tiles));
  DAD_TRY(plan_staging(phases, options, result, tiles));
  return result;
}

// Keeps pointers into allocations, so that vector must outlive the index and must not be resized
// while the index is used. Entries for one tensor and tile keep their input order.
AllocationIndex::AllocationIndex(const std::vector<Allocation>& allocations) {
  for (const Allocation& allocation : allocations)
    entries_[{allocation.tensor.value, allocation.tile}].push_back(&allocation);
}

// An unknown pair yields a shared static empty list, so callers can iterate without checking.
const std::vector<const Allocation*>& AllocationIndex::at(TensorId tensor, std::uint16_t tile) const {
  static const std::vector<const Allocation*> none;
  auto found = entries_.find({tensor.value, tile});
  return found == entries_.end() ? none : found->second;
}

}  // namespace dad_compiler
