// The profile query: filter the samples of a cycle profile, aggregate them
// along one dimension, rank the aggregates and list the longest samples.
// One pure operation that reads nothing, logs nothing and cannot fail.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dad_package/profile_report.hpp"
#include "dad_profile/metadata_filter.hpp"

namespace dad_profile {

// The query's own kinds; see kind_of for how a step's kind maps onto them.
enum class StepKind : std::uint8_t { Exchange = 0, Compute = 1, Synchronization = 2, Idle = 3 };
enum class GroupBy : std::uint8_t { Kind = 0, Kernel = 1, Operation = 2, Phase = 3, Tile = 4, Metadata = 5 };
enum class SortBy : std::uint8_t { PhaseCycles = 0, WorkCycles = 1, MaximumCycles = 2, Samples = 3, Name = 4 };

struct Query {
  GroupBy group_by = GroupBy::Kind;
  SortBy sort_by = SortBy::PhaseCycles;
  std::optional<StepKind> kind;
  // Exact match; an empty text selects samples without kernel.
  std::optional<std::string> kernel;
  // Byte-wise, case-sensitive substring.
  std::optional<std::string> operation_contains;
  // Empty sets accept every tile or phase.
  std::set<std::uint32_t> tiles;
  std::set<std::uint32_t> phases;
  std::vector<MetadataFilter> metadata;
  // The metadata name for GroupBy::Metadata; absent reads as "".
  std::optional<std::string> metadata_key;
  // Keeps samples active at this per-tile offset.
  std::optional<std::uint64_t> at_offset;
  // Most aggregate rows to keep; absent keeps all.
  std::optional<std::size_t> limit;
  // How many of the longest matching samples to list.
  std::size_t sample_limit = 0;
};

struct GroupSummary {
  std::string name;
  // The dimension values of the group's first matched sample.
  std::map<std::string, std::string> dimensions;
  std::size_t sample_count = 0;
  std::size_t tile_count = 0;
  // Distinct (phase, epoch) pairs.
  std::size_t phase_count = 0;
  // Sum over the distinct pairs of the longest duration in each.
  std::uint64_t phase_cycles = 0;
  double phase_ms = 0.0;
  std::uint64_t work_cycles = 0;
  double average_active_tiles = 0.0;
  double mean_cycles = 0.0;
  std::uint32_t p50_cycles = 0;
  std::uint32_t p95_cycles = 0;
  std::uint32_t maximum_cycles = 0;
  std::uint64_t first_offset = 0;
  std::uint64_t last_offset = 0;
};

struct MetadataEntry {
  std::string name;
  std::string value;
};

struct SampleRecord {
  std::uint32_t physical_tile = 0;
  std::uint64_t offset = 0;
  std::uint32_t duration = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string kind;
  std::string operation;
  std::string kernel;
  std::vector<MetadataEntry> metadata;
};

struct QueryReport {
  std::uint64_t clock_hz = 0;
  // Tiles without samples included.
  std::size_t tile_count = 0;
  std::size_t sample_count = 0;
  std::size_t matched_sample_count = 0;
  // Largest end offset over every sample, matched or not.
  std::uint64_t profile_span_cycles = 0;
  double profile_span_ms = 0.0;
  std::optional<std::uint64_t> at_offset;
  std::vector<GroupSummary> groups;
  std::vector<SampleRecord> samples;
};

QueryReport query(const dad_package::ProfileReport& report, const Query& query);

// end - start, wrapping at 2^32.
inline std::uint32_t duration(const dad_package::CycleSample& sample) {
  return static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
}
StepKind kind_of(const dad_package::CycleSample& sample);
std::string_view kind_name(StepKind kind);
// The element at percentage * (n - 1) / 100 of an ascending list; 0 when empty.
std::uint32_t percentile(const std::vector<std::uint32_t>& sorted, std::size_t percentage);
// 0.0 when the clock is unknown (0).
double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz);
// The rank order of aggregate rows: the chosen key, then the smaller first
// offset, then the name in byte order.
std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left, const GroupSummary& right);

}  // namespace dad_profile
