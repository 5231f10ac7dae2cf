/*
 * Exercises query over a small fixed profile and several hand-built ones: grouping and sorting on
 * each dimension, every filter, report totals, row and sample limits, tie rules, 32-bit
 * wraparound, percentiles and the JSON form. The row and listed helpers flatten each GroupSummary
 * and each listed sample into a short string, so whole results compare as string vectors. Offsets
 * in the expectations count cycles from the start cycle of each tile entry's first sample, as the
 * fixture's bases and the wraparound and tie tests show.
 */
#include "dad_profile/query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dad_common/json.hpp"
#include "dad_profile/query_json.hpp"

namespace dad_profile {
namespace {

using dad_package::CycleSample;
using dad_package::ProfileReport;
using dad_package::ProfileStepKind;
using dad_package::TileProfile;

// Builds a sample whose step has first field 0; an empty kernel stands for a sample without one,
// which the kernel filter and grouping treat specially.
CycleSample sample(std::uint32_t phase, std::uint32_t epoch, std::string operation, ProfileStepKind kind,
                   std::string kernel, std::vector<dad_package::ProfileMetadata> metadata, std::uint32_t start,
                   std::uint32_t end) {
  return {{0, phase, epoch, std::move(operation), kind, std::move(kernel), std::move(metadata)}, start, end};
}

// Tile 3 (base 1000): load.x 100 cycles at offset 0, matmul.a 300 at 100,
// matmul.b 50 at 400, sync 0 at 450. Tile 9 (base 20): matmul.a 60 at 0,
// idle 200 at 60. Tile 12 has no samples. 1 MHz: one cycle is 1 us.
ProfileReport fixture() {
  using K = ProfileStepKind;
  ProfileReport report;
  report.clock_hz = 1'000'000;
  report.tiles.push_back(TileProfile{
      3,
      {sample(1, 0, "load.x", K::Exchange, "", {}, 1000, 1100),
       sample(2, 0, "matmul.a", K::Compute, "mm", {{"layer", "1"}, {"core", "0"}}, 1100, 1400),
       sample(2, 1, "matmul.b", K::Compute, "mm", {{"layer", "2"}}, 1400, 1450),
       sample(3, 0, "sync", K::Synchronization, "", {}, 1450, 1450)}});
  report.tiles.push_back(TileProfile{
      9,
      {sample(2, 0, "matmul.a", K::Compute, "mm", {{"layer", "1"}, {"core", "1"}}, 20, 80),
       sample(4, 0, "idle", K::Idle, "", {}, 80, 280)}});
  // Tile 12 has no samples: it counts in tile_count (3 in ReportTotals) but yields no group and no
  // matched sample.
  report.tiles.push_back(TileProfile{12, {}});
  return report;
}

// name samples/tiles/phases/phaseCycles/work/p50/p95/max/first/last
std::string row(const GroupSummary& g) {
  // Fields follow the key above; first and last are the group's earliest start offset and latest
  // end offset.
  return g.name + " " + std::to_string(g.sample_count) + "/" + std::to_string(g.tile_count) + "/" +
         std::to_string(g.phase_count) + "/" + std::to_string(g.phase_cycles) + "/" + std::to_string(g.work_cycles) +
         "/" + std::to_string(g.p50_cycles) + "/" + std::to_string(g.p95_cycles) + "/" +
         std::to_string(g.maximum_cycles) + "/" + std::to_string(g.first_offset) + "/" + std::to_string(g.last_offset);
}

std::vector<std::string> rows(const QueryReport& report) {
  std::vector<std::string> out;
  for (const auto& group : report.groups) out.push_back(row(group));
  return out;
}

// Every other Query field keeps its default, so each test sets only what it exercises.
Query grouped(GroupBy group_by, SortBy sort_by) {
  Query q;
  q.group_by = group_by;
  q.sort_by = sort_by;
  return q;
}

TEST(QueryTest, GroupsAndSortsByEveryDimension) {
  struct Case {
    const char* label;
    Query query;
    std::vector<std::string> rows;
  };
  // Sorting by maximum puts (missing), whose longest member is idle at 200, between layer 1 (300)
  // and layer 2 (50); its members are load.x, sync and idle, the samples with no layer entry.
  Query by_layer = grouped(GroupBy::Metadata, SortBy::MaximumCycles);
  by_layer.metadata_key = "layer";
  // Worked through compute: matmul.a 300 at 100 and 60 on tile 9 share phase 2/0 and matmul.b 50
  // is 2/1, so the phase count is 2 (phase and epoch together), phase cycles 300 + 50 = 350 (the
  // longest sample per phase), work cycles 300 + 50 + 60 = 410, maximum 300, first offset 0 and
  // last offset 450, matmul.b's end.
  const Case cases[] = {
      {"kind by phase cycles",
       grouped(GroupBy::Kind, SortBy::PhaseCycles),
       {"compute 3/2/2/350/410/60/60/300/0/450", "idle 1/1/1/200/200/200/200/200/60/260",
        "exchange 1/1/1/100/100/100/100/100/0/100", "synchronization 1/1/1/0/0/0/0/0/450/450"}},
      {"kernel by phase cycles",
       grouped(GroupBy::Kernel, SortBy::PhaseCycles),
       {"mm 3/2/2/350/410/60/60/300/0/450", "(no kernel) 3/2/3/300/300/100/100/200/0/450"}},
      {"operation by name",
       grouped(GroupBy::Operation, SortBy::Name),
       {"idle 1/1/1/200/200/200/200/200/60/260", "load.x 1/1/1/100/100/100/100/100/0/100",
        "matmul.a 2/2/1/300/360/60/60/300/0/400", "matmul.b 1/1/1/50/50/50/50/50/400/450",
        "sync 1/1/1/0/0/0/0/0/450/450"}},
      // Ties on the count go to the smaller first offset.
      {"phase by samples",
       grouped(GroupBy::Phase, SortBy::Samples),
       {"phase 2/0 2/2/1/300/360/60/60/300/0/400", "phase 1/0 1/1/1/100/100/100/100/100/0/100",
        "phase 4/0 1/1/1/200/200/200/200/200/60/260", "phase 2/1 1/1/1/50/50/50/50/50/400/450",
        "phase 3/0 1/1/1/0/0/0/0/0/450/450"}},
      {"tile by work cycles",
       grouped(GroupBy::Tile, SortBy::WorkCycles),
       {"tile 3 4/1/4/450/450/50/100/300/0/450", "tile 9 2/1/2/260/260/60/60/200/0/260"}},
      {"metadata by maximum", by_layer,
       {"1 2/2/1/300/360/60/60/300/0/400", "(missing) 3/2/3/300/300/100/100/200/0/450",
        "2 1/1/1/50/50/50/50/50/400/450"}},
      // Without a key the entry sought has an empty name.
      {"metadata without key",
       grouped(GroupBy::Metadata, SortBy::PhaseCycles),
       {"(missing) 6/2/5/650/710/60/200/300/0/450"}},
  };
  const ProfileReport report = fixture();
  for (const Case& c : cases) {
    EXPECT_EQ(rows(query(report, c.query)), c.rows) << c.label;
  }
}

// Groups are told apart by name alone: a kernel literally named "(no kernel)"
// joins the samples without kernel, a metadata value literally "(missing)"
// joins the samples that lack the entry.
TEST(QueryTest, PlaceholderNamesJoinTheirGroups) {
  using K = ProfileStepKind;
  ProfileReport report;
  report.tiles.push_back({1,
                          {sample(0, 0, "a", K::Compute, "", {}, 0, 10),
                           sample(1, 0, "b", K::Compute, "(no kernel)", {{"layer", "(missing)"}}, 10, 30)}});
  // Both samples land in one kernel group: 2 samples in phases 0/0 and 1/0, work 10 + 20 = 30.
  EXPECT_EQ(rows(query(report, grouped(GroupBy::Kernel, SortBy::Name))),
            std::vector<std::string>{"(no kernel) 2/1/2/30/30/10/10/20/0/30"});
  Query by_layer = grouped(GroupBy::Metadata, SortBy::Name);
  by_layer.metadata_key = "layer";
  auto result = query(report, by_layer);
  EXPECT_EQ(rows(result), std::vector<std::string>{"(missing) 2/1/2/30/30/10/10/20/0/30"});
  ASSERT_EQ(result.groups.size(), 1u);
  // The dimensions carry the placeholder text itself as the metadata value, with no mark that the
  // entry was absent.
  EXPECT_EQ(result.groups[0].dimensions,
            (std::map<std::string, std::string>{{"metadataKey", "layer"}, {"metadataValue", "(missing)"}}));
}

TEST(QueryTest, GroupDimensions) {
  struct Case {
    GroupBy group_by;
    std::map<std::string, std::string> dimensions;
  };
  const Case cases[] = {
      {GroupBy::Kind, {}},
      {GroupBy::Kernel, {}},
      {GroupBy::Operation, {}},
      {GroupBy::Phase, {{"epoch", "0"}, {"phase", "2"}}},
      {GroupBy::Tile, {{"physicalTile", "3"}}},
      {GroupBy::Metadata, {{"metadataKey", "layer"}, {"metadataValue", "1"}}},
  };
  for (const Case& c : cases) {
    Query q = grouped(c.group_by, SortBy::PhaseCycles);
    q.metadata_key = "layer";
    q.kernel = "mm";
    // With kernel mm, limit 1 and the phase-cycle sort, the top group comes from tile 3's
    // matmul.a: phase 2/0 (300 against 50), tile 3 (350 against 60) and layer 1 (300 against 50);
    // kind, kernel and operation groups carry an empty map.
    q.limit = 1;
    auto report = query(fixture(), q);
    ASSERT_EQ(report.groups.size(), 1u);
    EXPECT_EQ(report.groups[0].dimensions, c.dimensions) << static_cast<int>(c.group_by);
  }
}

TEST(QueryTest, EveryFilterNarrowsTheMatches) {
  struct Case {
    const char* label;
    void (*set)(Query&);
    std::size_t matched;
  };
  // Worked at offset 100: tile 3's matmul.a covers [100, 400) and tile 9's idle [60, 260), while
  // load.x ends exactly at 100, giving 2; an empty kernel selects the three samples without one,
  // and tile 12 adds nothing to tiles {3, 12}.
  const Case cases[] = {
      {"none", [](Query&) {}, 6},
      {"kind", [](Query& q) { q.kind = StepKind::Compute; }, 3},
      {"kind exchange", [](Query& q) { q.kind = StepKind::Exchange; }, 1},
      {"kernel", [](Query& q) { q.kernel = "mm"; }, 3},
      {"kernel empty means none", [](Query& q) { q.kernel = ""; }, 3},
      {"kernel is exact", [](Query& q) { q.kernel = "m"; }, 0},
      {"operation part", [](Query& q) { q.operation_contains = "matmul"; }, 3},
      {"operation empty", [](Query& q) { q.operation_contains = ""; }, 6},
      {"operation case", [](Query& q) { q.operation_contains = "MATMUL"; }, 0},
      {"tile", [](Query& q) { q.tiles = {9}; }, 2},
      {"tiles", [](Query& q) { q.tiles = {3, 12}; }, 4},
      {"phase ignores epoch", [](Query& q) { q.phases = {2}; }, 3},
      {"metadata value", [](Query& q) { q.metadata = {{"layer", "1"}}; }, 2},
      {"metadata name", [](Query& q) { q.metadata = {{"core", {}}}; }, 2},
      {"metadata all", [](Query& q) { q.metadata = {{"core", "0"}, {"layer", "1"}}; }, 1},
      // Active at A: offset <= A < offset + duration.
      {"at start", [](Query& q) { q.at_offset = 100; }, 2},
      {"at zero", [](Query& q) { q.at_offset = 0; }, 2},
      {"at end of a sample", [](Query& q) { q.at_offset = 400; }, 1},
      {"zero duration never", [](Query& q) { q.at_offset = 450; }, 0},
      {"combined", [](Query& q) { q.tiles = {3}; q.kernel = "mm"; q.phases = {2}; q.at_offset = 420; }, 1},
  };
  const ProfileReport report = fixture();
  for (const Case& c : cases) {
    Query q = grouped(GroupBy::Kind, SortBy::Name);
    c.set(q);
    auto result = query(report, q);
    EXPECT_EQ(result.matched_sample_count, c.matched) << c.label;
    // The profile-wide figures ignore the filters.
    EXPECT_EQ(result.sample_count, 6u) << c.label;
    // The span is the latest sample end as an offset, here tile 3 at 450, whatever the filters
    // keep.
    EXPECT_EQ(result.profile_span_cycles, 450u) << c.label;
  }
}

TEST(QueryTest, ReportTotals) {
  Query q = grouped(GroupBy::Kind, SortBy::Name);
  q.at_offset = 7;
  auto result = query(fixture(), q);
  EXPECT_EQ(result.clock_hz, 1'000'000u);
  EXPECT_EQ(result.tile_count, 3u);
  // 450 cycles at 1 MHz are 0.45 ms, and at_offset is echoed back as given.
  EXPECT_DOUBLE_EQ(result.profile_span_ms, 0.45);
  EXPECT_EQ(result.at_offset, 7u);

  // An empty report yields zero totals and no rows rather than failing.
  auto empty = query(ProfileReport{}, grouped(GroupBy::Kind, SortBy::Name));
  EXPECT_EQ(empty.tile_count, 0u);
  EXPECT_EQ(empty.sample_count, 0u);
  EXPECT_EQ(empty.profile_span_cycles, 0u);
  EXPECT_EQ(empty.profile_span_ms, 0.0);
  EXPECT_TRUE(empty.groups.empty());
  EXPECT_TRUE(empty.samples.empty());
}

TEST(QueryTest, LimitsTheRows) {
  // Each pair is a limit and the expected group count: unset keeps all four kinds, 0 keeps none,
  // and 10 is capped by the four that exist.
  const std::pair<std::optional<std::size_t>, std::size_t> cases[] = {{{}, 4}, {1, 1}, {0, 0}, {10, 4}};
  for (const auto& [limit, count] : cases) {
    Query q = grouped(GroupBy::Kind, SortBy::PhaseCycles);
    q.limit = limit;
    auto result = query(fixture(), q);
    EXPECT_EQ(result.groups.size(), count);
    if (count > 0) {
      EXPECT_EQ(result.groups[0].name, "compute");
    }
  }
}

std::vector<std::string> listed(const QueryReport& report) {
  std::vector<std::string> out;
  for (const auto& s : report.samples) {
    out.push_back(std::to_string(s.physical_tile) + "@" + std::to_string(s.offset) + ":" +
                  std::to_string(s.duration));
  }
  return out;
}

TEST(QueryTest, ListsTheLongestSamples) {
  // Samples list longest first across all tiles, formatted tile@offset:duration; a limit of 0
  // lists none and 100 lists all six, the zero-length sync included.
  const std::pair<std::size_t, std::vector<std::string>> cases[] = {
      {0, {}},
      {3, {"3@100:300", "9@60:200", "3@0:100"}},
      {100, {"3@100:300", "9@60:200", "3@0:100", "9@0:60", "3@400:50", "3@450:0"}},
  };
  for (const auto& [limit, expected] : cases) {
    Query q = grouped(GroupBy::Kind, SortBy::Name);
    q.sample_limit = limit;
    EXPECT_EQ(listed(query(fixture(), q)), expected) << limit;
  }
  Query q = grouped(GroupBy::Kind, SortBy::Name);
  q.sample_limit = 1;
  // The longest compute sample is matmul.a on tile 3 at 300 cycles; its metadata keeps profile
  // order, so core is the second entry.
  q.kind = StepKind::Compute;
  auto result = query(fixture(), q);
  ASSERT_EQ(result.samples.size(), 1u);
  const SampleRecord& record = result.samples[0];
  EXPECT_EQ(record.phase, 2u);
  EXPECT_EQ(record.epoch, 0u);
  EXPECT_EQ(record.kind, "compute");
  EXPECT_EQ(record.operation, "matmul.a");
  EXPECT_EQ(record.kernel, "mm");
  ASSERT_EQ(record.metadata.size(), 2u);
  EXPECT_EQ(record.metadata[1].name, "core");
  EXPECT_EQ(record.metadata[1].value, "0");
}

// Equal durations: lower tile first, then lower offset, then profile order
// (tile 2 appears twice in the tile list).
TEST(QueryTest, SampleTiesFollowTileOffsetThenOrder) {
  using K = ProfileStepKind;
  // Tile 2's two entries each count offsets from their own first sample, so e and f sit at 0 and
  // 10; the duration-10 samples order as e, f, d (tile 2) then a, b (tile 5), with c at 5 cycles
  // last.
  ProfileReport report;
  report.tiles.push_back({5, {sample(0, 0, "a", K::Idle, "", {}, 0, 10), sample(0, 0, "b", K::Idle, "", {}, 20, 30)}});
  report.tiles.push_back({2, {sample(0, 0, "c", K::Idle, "", {}, 0, 5), sample(0, 0, "d", K::Idle, "", {}, 30, 40)}});
  report.tiles.push_back({2, {sample(0, 0, "e", K::Idle, "", {}, 70, 80), sample(0, 0, "f", K::Idle, "", {}, 80, 90)}});
  for (std::size_t limit : {2, 6}) {
    Query q = grouped(GroupBy::Kind, SortBy::Name);
    q.sample_limit = limit;
    std::vector<std::string> operations;
    for (const auto& s : query(report, q).samples) operations.push_back(s.operation);
    std::vector<std::string> expected{"e", "f", "d", "a", "b", "c"};
    expected.resize(std::min<std::size_t>(limit, expected.size()));
    EXPECT_EQ(operations, expected) << limit;
  }
  // Tile 2 listed twice, apart, counts once.
  EXPECT_EQ(query(report, grouped(GroupBy::Kind, SortBy::Name)).groups.at(0).tile_count, 2u);
}

TEST(QueryTest, DurationsAndOffsetsWrap) {
  using K = ProfileStepKind;
  ProfileReport report;
  // A clock of 0 exercises the millisecond conversions without a clock.
  report.clock_hz = 0;
  report.tiles.push_back(
      {1, {sample(0, 0, "x", K::Compute, "", {}, 100, 110), sample(0, 0, "y", K::Compute, "", {}, 10, 5)}});
  Query q = grouped(GroupBy::Operation, SortBy::Name);
  q.sample_limit = 1;
  auto result = query(report, q);
  ASSERT_EQ(result.samples.size(), 1u);
  // Sample y runs from 10 to 5, so its duration wraps to 5 − 10 + 2^32 = 4294967291 and its offset
  // from the tile's first start (100) wraps to 10 − 100 + 2^32 = 4294967206; the span adds the two
  // in 64 bits.
  EXPECT_EQ(result.samples[0].duration, 4294967291u);
  EXPECT_EQ(result.samples[0].offset, 4294967206u);
  EXPECT_EQ(result.profile_span_cycles, 4294967206ull + 4294967291ull);
  // No clock: every millisecond figure is 0.
  EXPECT_EQ(result.profile_span_ms, 0.0);
  // Groups sort by name, so index 1 is y's group.
  EXPECT_EQ(result.groups[1].phase_ms, 0.0);
}

TEST(QueryTest, GroupArithmetic) {
  using K = ProfileStepKind;
  ProfileReport report;
  report.clock_hz = 2'000'000;
  // Both samples share phase 4/2, so phase cycles take the longer 100, work sums to 160, average
  // active tiles is 160 / 100 = 1.6, the mean 160 / 2 = 80, and 100 cycles at 2 MHz are 0.05 ms.
  report.tiles.push_back({1, {sample(4, 2, "op", K::Compute, "k", {}, 0, 100)}});
  report.tiles.push_back({2, {sample(4, 2, "op", K::Compute, "k", {}, 0, 60)}});
  auto two = query(report, grouped(GroupBy::Kernel, SortBy::Name)).groups.at(0);
  EXPECT_EQ(two.phase_cycles, 100u);
  EXPECT_EQ(two.work_cycles, 160u);
  EXPECT_DOUBLE_EQ(two.average_active_tiles, 1.6);
  EXPECT_DOUBLE_EQ(two.mean_cycles, 80.0);
  EXPECT_DOUBLE_EQ(two.phase_ms, 0.05);

  report.tiles.pop_back();
  auto one = query(report, grouped(GroupBy::Kernel, SortBy::Name)).groups.at(0);
  EXPECT_EQ(one.p50_cycles, 100u);
  EXPECT_EQ(one.p95_cycles, 100u);
  EXPECT_EQ(one.maximum_cycles, 100u);
  EXPECT_EQ(one.mean_cycles, 100.0);
  EXPECT_EQ(one.phase_count, 1u);
  EXPECT_EQ(one.average_active_tiles, 1.0);

  // A group whose only sample lasts 0 cycles has no active tiles.
  report.tiles[0].samples[0].end_cycle = 0;
  EXPECT_EQ(query(report, grouped(GroupBy::Kernel, SortBy::Name)).groups.at(0).average_active_tiles, 0.0);
}

TEST(QueryTest, Percentiles) {
  const std::vector<std::uint32_t> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The expectations agree with the sorted element at index p × (n − 1) / 100 rounded down: for
  // ten values p50 takes index 4 (5) and p95 index 8 (9), and an empty list gives 0.
  EXPECT_EQ(percentile(ten, 50), 5u);
  EXPECT_EQ(percentile(ten, 95), 9u);
  EXPECT_EQ(percentile({}, 50), 0u);

  // The query's selection must agree with a sorted list, duplicates included.
  using K = ProfileStepKind;
  ProfileReport report;
  TileProfile tile{0, {}};
  std::vector<std::uint32_t> durations;
  for (std::uint32_t i = 0; i < 41; ++i) {
    // Forty-one samples over only 23 possible durations force repeats, and each sample gets its
    // own phase.
    std::uint32_t d = (i * 37) % 23;
    durations.push_back(d);
    tile.samples.push_back(sample(i, 0, "op", K::Compute, "", {}, 0, d));
  }
  report.tiles.push_back(tile);
  std::ranges::sort(durations);
  auto group = query(report, grouped(GroupBy::Kind, SortBy::Name)).groups.at(0);
  EXPECT_EQ(group.p50_cycles, percentile(durations, 50));
  EXPECT_EQ(group.p95_cycles, percentile(durations, 95));
  EXPECT_EQ(group.maximum_cycles, durations.back());
}

// Sets all four numeric sort keys to one value, so groups built with the same value tie on every
// sort except by name.
GroupSummary summary(std::string name, std::uint64_t first_offset, std::uint32_t value = 0) {
  GroupSummary group;
  group.name = std::move(name);
  group.first_offset = first_offset;
  group.sample_count = group.phase_cycles = group.work_cycles = group.maximum_cycles = value;
  return group;
}

TEST(QueryTest, CompareGroupsTieRules) {
  // a and B tie on value and first offset, while early has the smaller first offset.
  GroupSummary a = summary("a", 5);
  GroupSummary upper_b = summary("B", 5);
  GroupSummary early = summary("z", 1);
  for (SortBy sort : {SortBy::PhaseCycles, SortBy::WorkCycles, SortBy::MaximumCycles, SortBy::Samples}) {
    EXPECT_TRUE(compare_groups(sort, early, a) < 0);
    // With equal values the smaller first offset wins, then the byte order of the names; a
    // negative result puts the first argument ahead.
    EXPECT_TRUE(compare_groups(sort, upper_b, a) < 0);
  }
  // By name, byte order: "B" before "a"; bytes above 0x7F sort last.
  EXPECT_TRUE(compare_groups(SortBy::Name, upper_b, a) < 0);
  EXPECT_TRUE(compare_groups(SortBy::Name, a, early) < 0);
  // It sorts after z despite its smaller first offset, since the name sort looks at names before
  // offsets.
  GroupSummary high = summary("\xC3\xA9", 0);
  EXPECT_TRUE(compare_groups(SortBy::Name, early, high) < 0);
  // Larger values first.
  GroupSummary big = summary("z", 9, 2);
  for (SortBy sort : {SortBy::PhaseCycles, SortBy::WorkCycles, SortBy::MaximumCycles, SortBy::Samples}) {
    EXPECT_TRUE(compare_groups(sort, big, a) < 0);
  }
}

TEST(QueryTest, Json) {
  Query q = grouped(GroupBy::Phase, SortBy::PhaseCycles);
  q.limit = 1;
  q.sample_limit = 1;
  q.metadata = {{"core", "1"}};
  // Only tile 9's matmul.a has core 1, so one group and one listed sample remain while the
  // profile-wide counts stay at 3 tiles and 6 samples; an unset at_offset prints as null.
  auto text = dad_common::json::dump(to_json(query(fixture(), q)), false);
  EXPECT_EQ(text,
            "{\"clockHz\":1000000,\"tileCount\":3,\"sampleCount\":6,\"matchedSampleCount\":1,"
            "\"profileSpanCycles\":450,\"profileSpanMs\":0.45,\"atOffset\":null,\"groups\":[{\"name\":\"phase 2/0\","
            "\"dimensions\":{\"epoch\":\"0\",\"phase\":\"2\"},\"sampleCount\":1,\"tileCount\":1,\"phaseCount\":1,"
            "\"phaseCycles\":60,\"phaseMs\":0.06,\"workCycles\":60,\"averageActiveTiles\":1.0,\"meanCycles\":60.0,"
            "\"p50Cycles\":60,\"p95Cycles\":60,\"maximumCycles\":60,\"firstOffset\":0,\"lastOffset\":60}],"
            "\"samples\":[{\"physicalTile\":9,\"offset\":0,\"duration\":60,\"phase\":2,\"epoch\":0,\"kind\":"
            "\"compute\",\"operation\":\"matmul.a\",\"kernel\":\"mm\",\"metadata\":[{\"name\":\"layer\","
            "\"value\":\"1\"},{\"name\":\"core\",\"value\":\"1\"}]}]}");
  q.at_offset = 0;
  // Set to 0, at_offset prints as 0, so the JSON tells zero apart from unset.
  EXPECT_NE(dad_common::json::dump(to_json(query(fixture(), q)), false).find("\"atOffset\":0,"), std::string::npos);
}

}  // namespace
}  // namespace dad_profile
