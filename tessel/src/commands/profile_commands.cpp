// The profile commands: "profile-inspect" (per-operation phase summary of a
// cycle profile), "profile-query" (the profile query as a table or JSON) and
// "memory-inspect" (the regions of a memory profile per tile). Each reads its
// whole profile first and prints afterwards.
#include <fmt/format.h>

#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "commands/handlers.hpp"
#include "dad_common/json.hpp"
#include "dad_common/result.hpp"
#include "dad_common/text.hpp"
#include "dad_package/memory_profile.hpp"
#include "dad_package/profile_report.hpp"
#include "dad_profile/query.hpp"
#include "dad_profile/query_json.hpp"
#include "command_files.hpp"
#include "standard_output.hpp"

namespace tessel {

namespace {

void print(std::string_view line) { write_standard_output(line); }

// Fixed decimals rounded from the exact binary value; the non-finite forms
// are spelled out because the C library's differ.
std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return fmt::format("{:.{}f}", value, decimals);
}

// ---- profile-inspect ----

// (phase, epoch, operation); the operation is a view into the report.
using PhaseStep = std::tuple<std::uint32_t, std::uint32_t, std::string_view>;
// (phase, epoch, the operation's identity in the report).
using PhaseStepIdentity = std::tuple<std::uint32_t, std::uint32_t, const void*>;

struct PhaseStepHash {
  template <typename Key>
  std::size_t operator()(const Key& key) const {
    auto [phase, epoch, operation] = key;
    std::size_t hash = std::hash<std::tuple_element_t<2, Key>>{}(operation);
    return hash ^ (std::hash<std::uint64_t>{}(std::uint64_t{phase} << 32 | epoch) + 0x9e3779b97f4a7c15ull +
                   (hash << 6) + (hash >> 2));
  }
};

struct OperationCycles {
  std::size_t phases = 0;
  std::uint64_t cycles = 0;
  std::uint32_t maximum = 0;
};

// Each operation's longest duration per (phase, epoch), then per operation
// the count, sum and largest of those. Sum and maximum do not depend on the
// order of the pairs, so the pairs live in a hash map. Samples are keyed by
// the operation's identity first, which a read report gives each distinct
// text once, and the few keys left are then joined by the operation's bytes.
std::map<std::string_view, OperationCycles> operation_cycles(const dad_package::ProfileReport& report) {
  std::unordered_map<PhaseStepIdentity, std::pair<std::string_view, std::uint32_t>, PhaseStepHash> by_identity;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const auto& step = sample.step;
      std::uint32_t duration = dad_profile::duration(sample);
      auto [slot, added] = by_identity.try_emplace(PhaseStepIdentity{step.phase, step.epoch, step.operation.identity()},
                                                   step.operation.view(), duration);
      if (!added) slot->second.second = std::max(slot->second.second, duration);
    }
  }
  std::unordered_map<PhaseStep, std::uint32_t, PhaseStepHash> longest;
  for (const auto& [key, entry] : by_identity) {
    auto [operation, duration] = entry;
    auto [slot, added] = longest.try_emplace(PhaseStep{std::get<0>(key), std::get<1>(key), operation}, duration);
    if (!added) slot->second = std::max(slot->second, duration);
  }
  std::map<std::string_view, OperationCycles> operations;
  for (const auto& [key, duration] : longest) {
    auto& operation = operations[std::get<2>(key)];
    operation.phases += 1;
    operation.cycles += duration;
    operation.maximum = std::max(operation.maximum, duration);
  }
  return operations;
}

// ---- profile-query ----

dad_profile::StepKind step_kind(ProfileKindArgument kind) {
  switch (kind) {
    case ProfileKindArgument::Compute: return dad_profile::StepKind::Compute;
    case ProfileKindArgument::Synchronization: return dad_profile::StepKind::Synchronization;
    case ProfileKindArgument::Idle: return dad_profile::StepKind::Idle;
    case ProfileKindArgument::Exchange: break;
  }
  return dad_profile::StepKind::Exchange;
}

// The argument enums list their values in the query's order.
static_assert(static_cast<int>(ProfileGroupArgument::Metadata) == static_cast<int>(dad_profile::GroupBy::Metadata));
static_assert(static_cast<int>(ProfileGroupArgument::Phase) == static_cast<int>(dad_profile::GroupBy::Phase));
static_assert(static_cast<int>(ProfileSortArgument::Name) == static_cast<int>(dad_profile::SortBy::Name));
static_assert(static_cast<int>(ProfileSortArgument::MaximumCycles) ==
              static_cast<int>(dad_profile::SortBy::MaximumCycles));

dad_profile::Query query_of(const ProfileQuery& command) {
  dad_profile::Query query;
  query.group_by = static_cast<dad_profile::GroupBy>(command.group_by);
  query.sort_by = static_cast<dad_profile::SortBy>(command.sort_by);
  if (command.kind) query.kind = step_kind(*command.kind);
  query.kernel = command.kernel;
  query.operation_contains = command.operation_contains;
  query.tiles.insert(command.tile.begin(), command.tile.end());
  query.phases.insert(command.phase.begin(), command.phase.end());
  query.metadata = command.metadata;
  query.metadata_key = command.metadata_key;
  query.at_offset = command.at;
  // The command line's 0 means every row.
  if (command.limit != 0) query.limit = command.limit;
  query.sample_limit = command.samples;
  return query;
}

void print_table(const dad_profile::QueryReport& report) {
  print(fmt::format("tiles={} samples={}/{} spanCycles={} spanMs={} clockHz={} at={}\n", report.tile_count,
                    report.matched_sample_count, report.sample_count, report.profile_span_cycles,
                    fixed(report.profile_span_ms, 6), report.clock_hz,
                    report.at_offset ? std::to_string(*report.at_offset) : std::string("-")));
  print("name\tphases\ttiles\tsamples\tphaseCycles\tphaseMs\tworkCycles\tavgActiveTiles\tmean\tp50\tp95\tmax\n");
  for (const auto& group : report.groups) {
    print(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", group.name, group.phase_count,
                      group.tile_count, group.sample_count, group.phase_cycles, fixed(group.phase_ms, 6),
                      group.work_cycles, fixed(group.average_active_tiles, 2), fixed(group.mean_cycles, 2),
                      group.p50_cycles, group.p95_cycles, group.maximum_cycles));
  }
  for (const auto& sample : report.samples) {
    std::string metadata = dad_common::json::dump(dad_profile::to_json(sample.metadata), false);
    print(fmt::format("sample tile={} offset={} duration={} phase={}/{} kind={} kernel={} operation={} metadata={}\n",
                      sample.physical_tile, sample.offset, sample.duration, sample.phase, sample.epoch, sample.kind,
                      dad_common::debug_string(sample.kernel), dad_common::debug_string(sample.operation),
                      metadata));
  }
}

// ---- memory-inspect ----

bool selected(const dad_package::TileMemory& tile, const std::vector<std::uint16_t>& wanted) {
  if (wanted.empty()) return true;
  return std::ranges::any_of(wanted, [&](std::uint16_t number) {
    return tile.logical_tile == number || tile.physical_tile == number;
  });
}

std::string region_line(const dad_package::MemoryRegion& region) {
  // The end may pass 32 bits; it is printed as the 64-bit sum.
  std::uint64_t end = std::uint64_t{region.address} + region.size;
  std::string tensor = region.tensor ? std::to_string(*region.tensor) : std::string("-");
  std::string until = region.live_until == dad_package::MemoryRegion::kOpenEnded ? std::string("end")
                                                                                   : std::to_string(region.live_until);
  return fmt::format("  address=0x{:x} size={} end=0x{:x} category={} tensor={} live={}..{} name={}\n",
                     region.address, region.size, end, region.category, tensor, region.live_from, until,
                     dad_common::debug_string(region.name));
}

}  // namespace

Outcome run(const ProfileInspect& command) {
  DAD_TRY_ASSIGN(const auto report, read_profile<dad_package::ProfileReport>(command.profile));
  for (const auto& [operation, cycles] : operation_cycles(report)) {
    print(fmt::format("operation={} phases={} cycles={} maxPhaseCycles={}\n", operation, cycles.phases, cycles.cycles,
                      cycles.maximum));
  }
  return {};
}

Outcome run(const ProfileQuery& command) {
  // Refused before the file is touched.
  if (command.group_by == ProfileGroupArgument::Metadata && !command.metadata_key) {
    return std::unexpected(Error::text("--group-by metadata requires --metadata-key NAME"));
  }
  DAD_TRY_ASSIGN(const auto profile, read_profile<dad_package::ProfileReport>(command.profile));
  dad_profile::QueryReport report = dad_profile::query(profile, query_of(command));
  if (command.json) {
    print(dad_common::json::dump(dad_profile::to_json(report), true) + "\n");
  } else {
    print_table(report);
  }
  return {};
}

Outcome run(const MemoryInspect& command) {
  DAD_TRY_ASSIGN(const auto profile, read_profile<dad_package::MemoryProfile>(command.profile));
  for (const auto& tile : profile.tiles) {
    if (!selected(tile, command.tile)) continue;
    print(fmt::format("logicalTile={} physicalTile={} regions={}\n", tile.logical_tile, tile.physical_tile,
                      tile.regions.size()));
    for (const auto& region : tile.regions) print(region_line(region));
  }
  return {};
}

}  // namespace tessel
