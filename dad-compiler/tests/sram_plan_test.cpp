/*
 * Tests SRAM planning. allocate_region places a region first-fit: it takes the lowest aligned
 * address in the first arena with room that overlaps no live region on the same tile, and it
 * records the result both in a flat list and in per-tile regions. Lifetimes are half-open phase
 * ranges, so regions whose lifetimes only meet may share an address. plan_memory applies this to
 * whole schedules: it gives home regions for each tensor's tiles and one-phase staging regions at
 * exchange targets. AllocationIndex groups allocations by tensor and tile.
 */
#include "dad_compiler/sram_plan.hpp"

#include <gtest/gtest.h>

#include "dad_compiler/encoder.hpp"
#include "dad_compiler/schedule.hpp"

namespace dad_compiler {
namespace {

// Home kind shared by all placements below.
const AllocationKind home{AllocationKind::Home{}};

// One region on tile 0 per step, in order; each expects an address or an error.
struct Step {
  std::uint32_t size;
  // Phase where the region becomes live; with live_until this makes a half-open range.
  std::size_t live_from;
  std::size_t live_until;
  std::uint32_t expected_address;  // ignored when an error is expected
  const char* error = nullptr;
};

struct PlacementCase {
  const char* name;
  std::vector<MemoryArena> arenas;
  std::vector<Step> steps;
};

// "reuse after the conflict ends": [3,9) reuses 0x1100 because [0,2) has ended there, while the
// 0x80 region at [1,4) collides with all three and goes to 0x1200. "spill": 0x100 does not fit
// after 0x1100 in the first arena, so it goes to 0x4000, yet the later 0x80 still fits back at
// 0x1100, up to the end 0x1180. "aligned base": 0xFFFFFFF8 rounds up past 32 bits.
TEST(AllocateRegion, FirstFitTable) {
  const PlacementCase cases[] = {
      {"meeting lifetimes share", {{0x1000, 0x2000}}, {{0x100, 0, 2, 0x1000}, {0x100, 2, 5, 0x1000}}},
      {"overlapping lifetimes do not", {{0x1000, 0x2000}}, {{0x100, 0, 3, 0x1000}, {0x100, 2, 5, 0x1100}}},
      {"reuse after the conflict ends",
       {{0x1000, 0x2000}},
       {{0x100, 0, 9, 0x1000}, {0x100, 0, 2, 0x1100}, {0x100, 3, 9, 0x1100}, {0x80, 1, 4, 0x1200}}},
      {"empty lifetime overlaps nothing", {{0x1000, 0x2000}}, {{0x100, 0, 9, 0x1000}, {0x100, 0, 0, 0x1000}}},
      {"exact fill of the arena", {{0x1000, 0x1200}}, {{0x100, 0, 1, 0x1000}, {0x100, 0, 1, 0x1100}}},
      {"spill into the next arena",
       {{0x1000, 0x1180}, {0x4000, 0x5000}},
       {{0x100, 0, 1, 0x1000}, {0x100, 0, 1, 0x4000}, {0x80, 0, 1, 0x1100}}},
      {"unaligned base rounds up", {{0x1008, 0x2000}}, {{0x10, 0, 1, 0x1010}}},
      {"exhausted",
       {{0x1000, 0x1100}, {0x2000, 0x2100}},
       {{0x100, 0, 1, 0x1000}, {0x100, 0, 1, 0x2000},
        {0x10, 0, 1, 0, "SRAM allocation failed: tile 0 has no arena for 16 bytes allocating label"}}},
      {"too big for any arena",
       {{0x1000, 0x1100}},
       {{0x200, 0, 1, 0, "SRAM allocation failed: tile 0 has no arena for 512 bytes allocating label"}}},
      {"end beyond 32 bits", {{0xFFFFFF00, 0xFFFFFFFF}}, {{0x200, 0, 1, 0, "SRAM allocation failed: address overflow"}}},
      {"aligned base beyond 32 bits", {{0xFFFFFFF8, 0xFFFFFFFF}}, {{0x4, 0, 1, 0, "SRAM allocation failed: address overflow"}}},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Allocation> result;
    TileRegions tiles;
    for (const Step& step : c.steps) {
      // Tensor 1 on tile 0 with 16-byte alignment; "label" names the region in error text.
      auto placed = allocate_region(result, tiles, TensorId{1}, 0, step.size, step.live_from, step.live_until, 16,
                                    home, c.arenas, "label");
      if (step.error != nullptr) {
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error().to_string(), step.error);
        continue;
      }
      ASSERT_TRUE(placed) << placed.error().to_string();
      EXPECT_EQ(result.back().address, step.expected_address);
    }
    // A failed step adds nothing, so tile 0's regions equal the successful placements in order.
    EXPECT_EQ(tiles[0], result);
  }
}

TEST(AllocateRegion, TilesDoNotSeeEachOther) {
  std::vector<Allocation> result;
  TileRegions tiles;
  const std::vector<MemoryArena> arena{{0x1000, 0x2000}};
  ASSERT_TRUE(allocate_region(result, tiles, TensorId{0}, 3, 0x40, 0, 5, 16, home, arena, "a"));
  ASSERT_TRUE(allocate_region(result, tiles, TensorId{1}, 4, 0x40, 0, 5, 16, home, arena, "b"));
  // Tile 4 reuses 0x1000 despite the overlapping lifetime, because regions on tile 3 are not
  // consulted.
  EXPECT_EQ(result[1].address, 0x1000u);
  EXPECT_EQ(result[1].tile, 4);
}

TEST(Lifetimes, HalfOpen) {
  EXPECT_FALSE(lifetimes_overlap(0, 2, 2, 5));
  EXPECT_TRUE(lifetimes_overlap(0, 3, 2, 5));
  // An empty range [3,3) overlaps nothing, even inside [0,9).
  EXPECT_FALSE(lifetimes_overlap(3, 3, 0, 9));
  EXPECT_EQ(*align_u32(0x58008, 16), 0x58010u);
  EXPECT_EQ(*align_u32(0x58000, 16), 0x58000u);
  // Rounding 0xFFFFFFF1 up to 16 would pass 2^32, so no value is returned.
  EXPECT_FALSE(align_u32(0xFFFFFFF1, 16));
}

// staging selects non-home regions. On a miss it records a failure and returns a static default,
// so callers still get a reference.
const Allocation& find(const std::vector<Allocation>& allocations, std::size_t tensor, std::uint16_t tile,
                       bool staging = false) {
  for (const Allocation& a : allocations)
    if (a.tensor.value == tensor && a.tile == tile && a.kind.is_home() != staging) return a;
  static const Allocation none{};
  ADD_FAILURE() << "no allocation for tensor " << tensor << " on tile " << tile;
  return none;
}

TEST(PlanMemory, EncoderLifetimesAndAddresses) {
  Graph graph = *encoder_graph(EncoderConfig{});
  Schedule schedule = *compile(graph, CompilerOptions{});
  // Lifetimes on tile 0, indexed by tensor id.
  const std::pair<std::size_t, std::size_t> lives[22] = {
      {0, 11}, {0, 2}, {0, 3},  {0, 4},  {0, 10}, {0, 14},  {0, 16},  {0, 4},  {1, 6},   {2, 5},   {3, 9},
      {4, 6},  {5, 7}, {6, 9},  {8, 10}, {9, 11}, {10, 17}, {11, 14}, {13, 15}, {14, 16}, {15, 17}, {16, 17}};
  const auto& all = schedule.allocations;
  for (std::size_t t = 0; t < 22; ++t) {
    SCOPED_TRACE(t);
    const Allocation& a = find(all, t, 0);
    EXPECT_EQ(std::make_pair(a.live_from, a.live_until), lives[t]);
  }
  EXPECT_EQ(all.front(), (Allocation{TensorId{0}, 0, 0x58000, 1024, 0, 11, home}));
  EXPECT_EQ(find(all, 1, 0).address, 0x58400u);
  // Tensors 1, 9 and 12 live over [0,2), [2,5) and [5,7), which only meet, so all three reuse
  // 0x58400.
  EXPECT_EQ(find(all, 9, 0).address, 0x58400u);
  EXPECT_EQ(find(all, 12, 0).address, 0x58400u);
  // On tile 8 tensor 1 starts at 0x58000 because tensor 0 spans only tiles 0–7.
  EXPECT_EQ(find(all, 1, 8).address, 0x58000u);
  for (std::uint16_t tile = 4; tile < 8; ++tile)
    EXPECT_EQ(find(all, 13, tile, true), (Allocation{TensorId{13}, tile, 0x50000, 1024, 7, 8,
                                                     AllocationKind{AllocationKind::ExchangeStaging{7}}}));
  for (std::uint16_t tile = 8; tile < 32; ++tile)
    EXPECT_EQ(find(all, 17, tile, true), (Allocation{TensorId{17}, tile, 0x50000, 1024, 12, 13,
                                                     AllocationKind{AllocationKind::ExchangeStaging{12}}}));
}

TEST(PlanMemory, OneTileSpillsTheLargestWeightIntoTheSecondArena) {
  Graph graph = *encoder_graph(EncoderConfig{});
  CompilerOptions options;
  options.tile_count = 1;
  Schedule schedule = *compile(graph, options);
  // The 65536-byte weight does not fit in the first arena on one tile, so it is placed at 0x88000.
  EXPECT_EQ(find(schedule.allocations, 6, 0).address, 0x88000u);
  EXPECT_EQ(find(schedule.allocations, 6, 0).size, 65536u);
  EXPECT_LT(find(schedule.allocations, 7, 0).address, 0x80000u);
}

TEST(PlanMemory, ReportsArenaExhaustionWithTheTensorName) {
  Graph graph;
  graph.mark_output(graph.input("big", {64, 1024}));
  CompilerOptions options;
  options.tile_count = 1;
  // A 0x8000-byte arena cannot hold the 262144-byte tensor.
  options.data_arenas = {{0x58000, 0x60000}};
  auto schedule = compile(graph, options);
  ASSERT_FALSE(schedule);
  EXPECT_EQ(schedule.error().to_string(), "SRAM allocation failed: tile 0 has no arena for 262144 bytes allocating big");
}

TEST(PlanMemory, SecondTransferToTheSameStagingRegionIsSkipped) {
  Graph graph;
  TensorId x = graph.input("x", {4});
  graph.mark_output(*graph.gelu("g", x));
  std::vector<Layout> layouts{{x, {0}, Sharding::Replicated, 16}, {TensorId{1}, {0}, Sharding::Replicated, 16}};
  std::vector<Phase> phases{Phase{Phase::Exchange{{{0, 1, x, 16}, {2, 1, x, 16}}}},
                            Phase{Phase::Compute{OpId{0}, {}}}};
  // Both transfers write x into tile 1, so only the first creates a staging region there. That
  // gives 2 home regions plus 1 staging region live over [0,1).
  auto allocations = plan_memory(graph, layouts, phases, CompilerOptions{});
  ASSERT_TRUE(allocations);
  ASSERT_EQ(allocations->size(), 3u);
  EXPECT_EQ(allocations->back().tile, 1);
  EXPECT_EQ(allocations->back().live_from, 0u);
  EXPECT_EQ(allocations->back().live_until, 1u);
}

TEST(AllocationIndex, ListsEachPairInOrder) {
  std::vector<Allocation> allocations{{TensorId{1}, 2, 0x100, 16, 0, 1, home},
                                      {TensorId{1}, 3, 0x100, 16, 0, 1, home},
                                      {TensorId{1}, 2, 0x200, 16, 0, 1, home}};
  // Entries keep their insertion order per (tensor, tile); tile 3's entry is listed separately.
  AllocationIndex index(allocations);
  ASSERT_EQ(index.at(TensorId{1}, 2).size(), 2u);
  EXPECT_EQ(index.at(TensorId{1}, 2)[1]->address, 0x200u);
  // A pair with no allocations gives an empty list.
  EXPECT_TRUE(index.at(TensorId{2}, 2).empty());
}

}  // namespace
}  // namespace dad_compiler
