// The profile query. One pass over every sample: filters first, then the
// sample is folded into its group's accumulator. Per-sample state is kept
// only where the result needs it: each group keeps its durations for the
// percentiles, and the longest samples are kept as references in a heap
// bounded by the number to list, so a query that lists ten samples holds ten
// however large the profile is.
//
// Groups are told apart by name, but a sample's name is built only the
// first time its group key is met: the key is the identity of the text or
// metadata list that names the group (or the number that does), and texts
// read from one file are equal exactly when their identities are. The text
// filters likewise remember their answer per identity. Identities only
// stand in for bytes: equal texts with different identities (texts made by
// a program) still meet in one group by name.
#include "dad_profile/query.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <unordered_map>

namespace dad_profile {

namespace {

using dad_package::CycleSample;
using dad_package::ProfileStepKind;

struct Accumulator {
  std::map<std::string, std::string> dimensions;
  std::vector<std::uint32_t> durations;
  // Physical tiles, each appended when it differs from the previous one;
  // samples arrive tile by tile, so repeats are rare and removed at the end.
  std::vector<std::uint32_t> tiles;
  // (phase << 32 | epoch) to the longest duration seen in that pair.
  std::unordered_map<std::uint64_t, std::uint32_t> phases;
  std::uint64_t work_cycles = 0;
  std::uint64_t first_offset = 0;
  std::uint64_t last_offset = 0;
  std::optional<std::uint32_t> last_tile;
};

struct Candidate {
  std::uint32_t tile = 0;
  std::uint64_t offset = 0;
  std::uint32_t duration = 0;
  // Position in tile and sample order: the final tie-break.
  std::size_t sequence = 0;
  const CycleSample* sample = nullptr;
};

// Longest first, then lower tile, then lower offset, then earlier in the
// profile: a total order equal to a stable sort on the first three keys.
bool ranks_before(const Candidate& left, const Candidate& right) {
  if (left.duration != right.duration) return left.duration > right.duration;
  if (left.tile != right.tile) return left.tile < right.tile;
  if (left.offset != right.offset) return left.offset < right.offset;
  return left.sequence < right.sequence;
}

// Keeps the `capacity` best-ranked candidates; the heap's top is the worst kept.
class CandidateHeap {
 public:
  explicit CandidateHeap(std::size_t capacity) : capacity_(capacity) {}

  void offer(const Candidate& candidate) {
    if (capacity_ == 0) return;
    if (heap_.size() < capacity_) {
      heap_.push_back(candidate);
      std::push_heap(heap_.begin(), heap_.end(), ranks_before);
    } else if (ranks_before(candidate, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
      heap_.back() = candidate;
      std::push_heap(heap_.begin(), heap_.end(), ranks_before);
    }
  }
  // Best first.
  std::vector<Candidate> take_sorted() {
    std::sort_heap(heap_.begin(), heap_.end(), ranks_before);
    return std::move(heap_);
  }

 private:
  std::size_t capacity_;
  std::vector<Candidate> heap_;
};

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using GroupMap = std::unordered_map<std::string, Accumulator, NameHash, std::equal_to<>>;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A test's answers by the identity of what it looked at: one identity
// always gets one answer.
class AnswerCache {
 public:
  template <typename Test>
  bool answer(const void* identity, Test&& test) {
    if (has_last_ && identity == last_) return last_answer_;
    auto [slot, added] = answers_.try_emplace(identity, false);
    if (added) slot->second = test();
    has_last_ = true;
    last_ = identity;
    last_answer_ = slot->second;
    return last_answer_;
  }

 private:
  bool has_last_ = false;
  const void* last_ = nullptr;
  bool last_answer_ = false;
  std::unordered_map<const void*, bool> answers_;
};

class SampleFilter {
 public:
  explicit SampleFilter(const Query& query) : query_(query) {}

  bool matches(std::uint32_t tile, const CycleSample& sample, std::uint64_t offset, std::uint32_t sample_duration) {
    const auto& step = sample.step;
    if (query_.kind && kind_of(sample) != *query_.kind) return false;
    if (query_.kernel && step.kernel != *query_.kernel) return false;
    if (query_.operation_contains && !operation_matches(step.operation)) return false;
    if (!query_.tiles.empty() && !query_.tiles.contains(tile)) return false;
    if (!query_.phases.empty() && !query_.phases.contains(step.phase)) return false;
    if (query_.at_offset) {
      std::uint64_t at = *query_.at_offset;
      std::uint64_t end = 0;
      // The end saturates, so a sample reaching past 2^64 stays active to the last offset.
      if (__builtin_add_overflow(offset, std::uint64_t{sample_duration}, &end)) end = UINT64_MAX;
      if (!(offset <= at && at < end)) return false;
    }
    if (query_.metadata.empty()) return true;
    return metadata_answers_.answer(step.metadata.identity(),
                                    [&] { return all_satisfied(query_.metadata, step.metadata); });
  }

 private:
  bool operation_matches(const dad_package::ProfileText& operation) {
    return operation_answers_.answer(operation.identity(),
                                     [&] { return contains(operation, *query_.operation_contains); });
  }

  const Query& query_;
  AnswerCache operation_answers_;
  AnswerCache metadata_answers_;
};

std::string_view metadata_key(const Query& query) {
  return query.metadata_key ? std::string_view(*query.metadata_key) : std::string_view();
}

void append_decimal(std::string& text, std::uint32_t value) {
  char digits[10];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

// The group name of a sample, written into `name` (reused across samples
// so that finding an existing group allocates nothing).
void group_name(const Query& query, std::uint32_t tile, const CycleSample& sample, std::string& name) {
  const auto& step = sample.step;
  switch (query.group_by) {
    case GroupBy::Kind: name = kind_name(kind_of(sample)); return;
    case GroupBy::Kernel: name = step.kernel.empty() ? std::string_view("(no kernel)") : std::string_view(step.kernel); return;
    case GroupBy::Operation: name = step.operation; return;
    case GroupBy::Phase:
      name = "phase ";
      append_decimal(name, step.phase);
      name += '/';
      append_decimal(name, step.epoch);
      return;
    case GroupBy::Tile:
      name = "tile ";
      append_decimal(name, tile);
      return;
    case GroupBy::Metadata: {
      std::string_view key = metadata_key(query);
      auto entry = std::ranges::find_if(step.metadata, [&](const auto& e) { return e.name == key; });
      name = entry == step.metadata.end() ? std::string_view("(missing)") : std::string_view(entry->value);
      return;
    }
  }
}

// Samples with equal keys have equal group names.
std::uint64_t group_key(const Query& query, std::uint32_t tile, const CycleSample& sample) {
  const auto& step = sample.step;
  auto identity = [](const void* pointer) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
  };
  switch (query.group_by) {
    case GroupBy::Kind: return static_cast<std::uint64_t>(kind_of(sample));
    case GroupBy::Kernel: return identity(step.kernel.identity());
    case GroupBy::Operation: return identity(step.operation.identity());
    case GroupBy::Phase: return std::uint64_t{step.phase} << 32 | step.epoch;
    case GroupBy::Tile: return tile;
    // The key is one for the whole query, so the list decides the entry.
    case GroupBy::Metadata: return identity(step.metadata.identity());
  }
  return 0;
}

std::map<std::string, std::string> group_dimensions(const Query& query, std::uint32_t tile, const CycleSample& sample,
                                                    const std::string& name) {
  switch (query.group_by) {
    case GroupBy::Phase:
      return {{"phase", std::to_string(sample.step.phase)}, {"epoch", std::to_string(sample.step.epoch)}};
    case GroupBy::Tile: return {{"physicalTile", std::to_string(tile)}};
    case GroupBy::Metadata: return {{"metadataKey", std::string(metadata_key(query))}, {"metadataValue", name}};
    default: return {};
  }
}

void accumulate(Accumulator& group, std::uint32_t tile, const CycleSample& sample, std::uint64_t offset,
                std::uint32_t sample_duration) {
  group.durations.push_back(sample_duration);
  if (group.last_tile != tile) {
    group.tiles.push_back(tile);
    group.last_tile = tile;
  }
  auto pair = std::uint64_t{sample.step.phase} << 32 | sample.step.epoch;
  auto [slot, added] = group.phases.try_emplace(pair, sample_duration);
  if (!added) slot->second = std::max(slot->second, sample_duration);
  group.work_cycles += sample_duration;
  group.first_offset = std::min(group.first_offset, offset);
  group.last_offset = std::max(group.last_offset, offset + sample_duration);
}

// The element that a full ascending sort would put at `index`, found by
// selection; `values` is reordered but keeps its elements.
std::uint32_t select(std::vector<std::uint32_t>& values, std::size_t index) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

GroupSummary summarise(std::string name, Accumulator& group, std::uint64_t clock_hz) {
  GroupSummary summary;
  summary.name = std::move(name);
  summary.dimensions = std::move(group.dimensions);
  auto& durations = group.durations;
  std::size_t count = durations.size();
  summary.sample_count = count;
  std::ranges::sort(group.tiles);
  summary.tile_count = static_cast<std::size_t>(std::ranges::unique(group.tiles).begin() - group.tiles.begin());
  summary.phase_count = group.phases.size();
  for (const auto& [pair, longest] : group.phases) summary.phase_cycles += longest;
  summary.phase_ms = cycles_to_ms(summary.phase_cycles, clock_hz);
  summary.work_cycles = group.work_cycles;
  summary.first_offset = group.first_offset;
  summary.last_offset = group.last_offset;
  if (summary.phase_cycles != 0) {
    summary.average_active_tiles = static_cast<double>(summary.work_cycles) / static_cast<double>(summary.phase_cycles);
  }
  summary.mean_cycles = static_cast<double>(summary.work_cycles) / static_cast<double>(count);
  // Selection in place of a full sort: the largest index first, so that
  // the smaller one is searched in the part below it.
  summary.maximum_cycles = *std::ranges::max_element(durations);
  std::size_t p95 = 95 * (count - 1) / 100;
  std::size_t p50 = 50 * (count - 1) / 100;
  summary.p95_cycles = select(durations, p95);
  std::nth_element(durations.begin(), durations.begin() + static_cast<std::ptrdiff_t>(p50),
                   durations.begin() + static_cast<std::ptrdiff_t>(p95));
  summary.p50_cycles = durations[p50];
  return summary;
}

SampleRecord sample_record(const Candidate& candidate) {
  const auto& step = candidate.sample->step;
  SampleRecord record{candidate.tile,
                      candidate.offset,
                      candidate.duration,
                      step.phase,
                      step.epoch,
                      std::string(kind_name(kind_of(*candidate.sample))),
                      std::string(step.operation.view()),
                      std::string(step.kernel.view()),
                      {}};
  record.metadata.reserve(step.metadata.size());
  for (const auto& entry : step.metadata) {
    record.metadata.push_back({std::string(entry.name.view()), std::string(entry.value.view())});
  }
  return record;
}

}  // namespace

StepKind kind_of(const CycleSample& sample) {
  switch (sample.step.kind) {
    case ProfileStepKind::Compute: return StepKind::Compute;
    case ProfileStepKind::Synchronization: return StepKind::Synchronization;
    case ProfileStepKind::Idle: return StepKind::Idle;
    default: return StepKind::Exchange;
  }
}

std::string_view kind_name(StepKind kind) {
  static constexpr std::string_view names[] = {"exchange", "compute", "synchronization", "idle"};
  return names[static_cast<std::size_t>(kind)];
}

std::uint32_t percentile(const std::vector<std::uint32_t>& sorted, std::size_t percentage) {
  if (sorted.empty()) return 0;
  return sorted[percentage * (sorted.size() - 1) / 100];
}

double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) {
  if (clock_hz == 0) return 0.0;
  return static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left, const GroupSummary& right) {
  // Larger first: the right operand comes first in the comparison.
  std::strong_ordering primary = std::strong_ordering::equal;
  switch (sort_by) {
    case SortBy::PhaseCycles: primary = right.phase_cycles <=> left.phase_cycles; break;
    case SortBy::WorkCycles: primary = right.work_cycles <=> left.work_cycles; break;
    case SortBy::MaximumCycles: primary = right.maximum_cycles <=> left.maximum_cycles; break;
    case SortBy::Samples: primary = right.sample_count <=> left.sample_count; break;
    case SortBy::Name: primary = left.name <=> right.name; break;
  }
  if (primary != 0) return primary;
  if (auto order = left.first_offset <=> right.first_offset; order != 0) return order;
  return left.name <=> right.name;
}

QueryReport query(const dad_package::ProfileReport& report, const Query& query) {
  QueryReport result;
  result.clock_hz = report.clock_hz;
  result.tile_count = report.tiles.size();
  result.at_offset = query.at_offset;

  GroupMap groups;
  std::unordered_map<std::uint64_t, Accumulator*> groups_by_key;
  SampleFilter filter(query);
  CandidateHeap candidates(query.sample_limit);
  std::string name;
  // Neighbouring samples often share a group; the last one found is tried
  // before the map.
  std::uint64_t last_key = 0;
  Accumulator* last_group = nullptr;
  std::size_t sequence = 0;
  for (const auto& tile : report.tiles) {
    std::uint32_t base = tile.samples.empty() ? 0 : tile.samples.front().start_cycle;
    result.sample_count += tile.samples.size();
    for (const auto& sample : tile.samples) {
      std::uint64_t offset = static_cast<std::uint32_t>(sample.start_cycle - base);
      std::uint32_t sample_duration = duration(sample);
      result.profile_span_cycles = std::max(result.profile_span_cycles, offset + sample_duration);
      ++sequence;
      if (!filter.matches(tile.physical_tile, sample, offset, sample_duration)) continue;
      ++result.matched_sample_count;
      std::uint64_t key = group_key(query, tile.physical_tile, sample);
      if (last_group == nullptr || key != last_key) {
        auto [known, added] = groups_by_key.try_emplace(key, nullptr);
        if (added) {
          group_name(query, tile.physical_tile, sample, name);
          auto found = groups.find(std::string_view(name));
          if (found == groups.end()) {
            Accumulator fresh;
            fresh.dimensions = group_dimensions(query, tile.physical_tile, sample, name);
            fresh.first_offset = offset;
            found = groups.emplace(name, std::move(fresh)).first;
          }
          // Elements of an unordered map stay where they are when it grows.
          known->second = &found->second;
        }
        last_group = known->second;
        last_key = key;
      }
      accumulate(*last_group, tile.physical_tile, sample, offset, sample_duration);
      candidates.offer({tile.physical_tile, offset, sample_duration, sequence, &sample});
    }
  }
  result.profile_span_ms = cycles_to_ms(result.profile_span_cycles, report.clock_hz);

  result.groups.reserve(groups.size());
  for (auto& [group, accumulator] : groups) result.groups.push_back(summarise(group, accumulator, report.clock_hz));
  std::ranges::sort(result.groups, [&](const GroupSummary& left, const GroupSummary& right) {
    return compare_groups(query.sort_by, left, right) < 0;
  });
  if (query.limit && *query.limit < result.groups.size()) result.groups.resize(*query.limit);

  for (const auto& candidate : candidates.take_sorted()) result.samples.push_back(sample_record(candidate));
  return result;
}

}  // namespace dad_profile
