// Lowering of a schedule's exchange phases into exchange rows. Per phase:
// transfers merge into groups (one send, one or more destinations); groups
// that share a tile are kept apart by colouring their conflict graph
// (DSATUR); each colour is a slot; slots are ordered so that every source
// already holds its data; the slots run one after another on one timeline,
// each starting a cycle after everything before it has ended. Rows are
// planned on the topology, moved to their slot, patched with the addresses
// of the SRAM plan and joined into one exchange program per tile.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"
#include "dad_compiler/schedule.hpp"
#include "dad_exchange/instruction.hpp"
#include "dad_exchange/plan_program_builder.hpp"

namespace dad_compiler {
namespace {

namespace log = dad_common::log;
namespace dx = dad_exchange;

template <typename T>
using Result = std::expected<T, CompileError>;

// A tensor's share on one logical tile.
using Location = std::pair<std::size_t, std::uint16_t>;
// The key is tensor x 65537 + tile. Since a tile is always below 65537, each pair gets its own key
// unless the product wraps.
struct LocationHash {
  std::size_t operator()(const Location& l) const noexcept { return std::hash<std::size_t>{}(l.first * 65537 + l.second); }
};
using LocationSet = std::unordered_set<Location, LocationHash>;

// One send from `source`. group_transfers leaves `destinations` ascending and free of repeats.
struct PendingGroup {
  std::uint16_t source = 0;
  TensorId tensor;
  std::uint32_t bytes = 0;
  std::vector<std::uint16_t> destinations;
};
using Slot = std::vector<PendingGroup>;

// Staging regions that outlive their own exchange phase, by the phase in
// which they become and stop being a source.
struct PersistingStaging {
  // additions[p] lists the locations whose staging region may serve as a source from phase p on.
  // The lists have one entry per phase plus one.
  std::vector<std::vector<Location>> additions;
  // removals[p] lists the locations whose staging region is dead from phase p. A location appears
  // once per region.
  std::vector<std::vector<Location>> removals;
};

// A staging region written in exchange phase p can be read only from p + 1, even if its lifetime
// starts earlier. Regions dead by then, or first usable only past the last phase, are skipped.
// Removals at index phase_count are kept in the list, but the caller's loop stops before that
// index. Example: staging phase 3, lifetime [3, 7) and 10 phases give an addition at 4 and a
// removal at 7.
PersistingStaging persisting_staging(const std::vector<Allocation>& allocations, std::size_t phase_count) {
  PersistingStaging lists{std::vector<std::vector<Location>>(phase_count + 1),
                          std::vector<std::vector<Location>>(phase_count + 1)};
  for (const Allocation& allocation : allocations) {
    const AllocationKind::ExchangeStaging* staging = allocation.kind.staging();
    if (staging == nullptr) continue;
    std::size_t available_from = std::max(allocation.live_from, staging->phase + 1);
    if (available_from >= allocation.live_until || available_from >= phase_count) continue;
    Location location{allocation.tensor.value, allocation.tile};
    lists.additions[available_from].push_back(location);
    if (allocation.live_until <= phase_count) lists.removals[allocation.live_until].push_back(location);
  }
  return lists;
}

// Transfers with equal source, tensor and byte count merge into one group, and groups keep the
// order of their first transfer. Example: 0→2, 0→1 and 0→2 of one tensor and size become one group
// from tile 0 to {1, 2}. The same tensor sent with a different byte count stays a separate group.
std::vector<PendingGroup> group_transfers(const std::vector<Transfer>& transfers) {
  std::vector<PendingGroup> groups;
  // Source, tensor and bytes identify a group; the map only finds it faster
  // than scanning the groups so far.
  std::map<std::tuple<std::uint16_t, std::size_t, std::uint32_t>, std::size_t> by_key;
  for (const Transfer& transfer : transfers) {
    auto [entry, inserted] =
        by_key.try_emplace({transfer.source_tile, transfer.tensor.value, transfer.bytes}, groups.size());
    if (inserted)
      groups.push_back(PendingGroup{transfer.source_tile, transfer.tensor, transfer.bytes, {}});
    groups[entry->second].destinations.push_back(transfer.destination_tile);
  }
  for (PendingGroup& group : groups) {
    std::ranges::sort(group.destinations);
    auto repeats = std::ranges::unique(group.destinations);
    group.destinations.erase(repeats.begin(), repeats.end());
  }
  return groups;
}


// Neighbours of every group, ascending.
std::vector<std::vector<std::size_t>> conflict_graph(const std::vector<PendingGroup>& groups) {
  // Every pair is compared once, so the cost grows with the square of the group count.
  std::vector<std::vector<std::size_t>> adjacency(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i)
    for (std::size_t j = i + 1; j < groups.size(); ++j)
      if (exchange_groups_conflict(groups[i].source, groups[i].destinations, groups[j].source,
                                   groups[j].destinations)) {
        adjacency[i].push_back(j);
        adjacency[j].push_back(i);
      }
  return adjacency;
}

// DSATUR: repeatedly colour the uncoloured group with the largest key
// (saturation, degree, smaller source, smaller tensor), the highest index
// winning ties, with the smallest colour its neighbours lack.
[[nodiscard]] Result<std::vector<std::size_t>> colour_groups(const std::vector<PendingGroup>& groups,
                                                             const std::vector<std::vector<std::size_t>>& adjacency) {
  constexpr std::size_t uncoloured = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> colours(groups.size(), uncoloured);
  std::vector<std::unordered_set<std::size_t>> neighbour_colours(groups.size());
  using Key = std::tuple<std::size_t, std::size_t, int, std::int64_t>;
  // Each round colours exactly one group, so after groups.size() rounds every group has a colour.
  for (std::size_t round = 0; round < groups.size(); ++round) {
    std::size_t chosen = uncoloured;
    Key best{};
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (colours[g] != uncoloured) continue;
      // Saturation is the number of distinct colours among the group's coloured neighbours.
      // Negating source and tensor lets the plain larger-wins tuple comparison prefer the smaller
      // ones.
      Key key{neighbour_colours[g].size(), adjacency[g].size(), -int{groups[g].source},
              -static_cast<std::int64_t>(groups[g].tensor.value)};
      if (chosen == uncoloured || key >= best) {
        chosen = g;
        best = key;
      }
    }
    if (chosen == uncoloured) return std::unexpected(CompileError::graph("exchange coloring failed"));
    // A group never takes a colour held by a conflicting group, so no two groups in one slot share
    // a tile.
    std::size_t colour = 0;
    while (neighbour_colours[chosen].contains(colour)) ++colour;
    if (colour >= groups.size()) return std::unexpected(CompileError::graph("exchange color overflow"));
    colours[chosen] = colour;
    // Only the new colour is added to the neighbours' sets. A set ignores a colour it already
    // holds, so saturation counts distinct colours.
    for (std::size_t neighbour : adjacency[chosen]) neighbour_colours[neighbour].insert(colour);
  }
  return colours;
}

// Slot c holds every group of colour c, in group order. A colour k is chosen only when the smaller
// colours are taken by neighbours, so the colours used run from 0 up without gaps and no slot is
// empty.
[[nodiscard]] Result<std::vector<Slot>> colour_slots(const std::vector<PendingGroup>& groups) {
  DAD_TRY_ASSIGN(const std::vector<std::size_t> colours, colour_groups(groups, conflict_graph(groups)));
  std::size_t count = 0;
  for (std::size_t colour : colours) {
    if (colour == std::numeric_limits<std::size_t>::max())
      return std::unexpected(CompileError::graph("uncolored exchange group"));
    count = std::max(count, colour + 1);
  }
  std::vector<Slot> slots(count);
  for (std::size_t g = 0; g < groups.size(); ++g) slots[colours[g]].push_back(groups[g]);
  return slots;
}

// Where the data of a location can be found at the start of a slot.
class Availability {
 public:
  // The persisting set is taken by value, so marking received data never changes the caller's set.
  Availability(const AllocationIndex& index, LocationSet persisting) : index_(index), received_(std::move(persisting)) {}

  // A home region on the tile counts at any point of the phase. Staging data counts only once it
  // has been added.
  bool has(TensorId tensor, std::uint16_t tile) const {
    if (received_.contains({tensor.value, tile})) return true;
    const auto& regions = index_.at(tensor, tile);
    return std::ranges::any_of(regions, [](const Allocation* region) { return region->kind.is_home(); });
  }
  void add(TensorId tensor, std::uint16_t tile) { received_.insert({tensor.value, tile}); }

 private:
  const AllocationIndex& index_;
  LocationSet received_;
};

// Greedy: each step takes the first remaining slot whose sources all hold their tensors, then
// counts all its destinations as holders for later slots. A group cannot read data that arrives in
// its own slot. `available` is a copy, so the caller's pre-phase view stays unchanged for
// source_address. When no slot is ready, the error names every missing source of every remaining
// slot.
[[nodiscard]] Result<std::vector<Slot>> order_slots(std::vector<Slot> remaining, Availability available,
                                                    std::size_t phase) {
  std::vector<Slot> ordered;
  while (!remaining.empty()) {
    auto ready = std::ranges::find_if(remaining, [&](const Slot& slot) {
      return std::ranges::all_of(slot, [&](const PendingGroup& g) { return available.has(g.tensor, g.source); });
    });
    if (ready == remaining.end()) {
      std::vector<std::string> missing;
      for (const Slot& slot : remaining)
        for (const PendingGroup& g : slot)
          if (!available.has(g.tensor, g.source))
            missing.push_back(fmt::format("tensor {} on tile {}", g.tensor.value, g.source));
      return std::unexpected(CompileError::graph(
          fmt::format("exchange phase {} staging dependencies contain a cycle or missing source: {}", phase,
                      fmt::join(missing, ", "))));
    }
    for (const PendingGroup& g : *ready)
      for (std::uint16_t destination : g.destinations) available.add(g.tensor, destination);
    ordered.push_back(std::move(*ready));
    remaining.erase(ready);
  }
  return ordered;
}

// Formats the rows as a bracketed list of bracketed lists, for the debug log only.
std::string rows_text(std::span<const dx::Row> rows) {
  std::vector<std::string> texts;
  for (const dx::Row& row : rows) texts.push_back(fmt::format("[{}]", fmt::join(row, ", ")));
  return fmt::format("[{}]", fmt::join(texts, ", "));
}

// Lowers the groups of one exchange phase onto one timeline.
class PhaseLowering {
 public:
  // Only references are kept, so the topology, index and availability must outlive the lowering.
  // Each lowering can run once, because compose consumes the builders.
  PhaseLowering(const dx::Topology& topology, const AllocationIndex& index, const Availability& before_phase,
                std::size_t phase)
      : topology_(topology), index_(index), before_phase_(before_phase), phase_(phase) {}

  [[nodiscard]] Result<LoweredExchangePhase> lower(const std::vector<Slot>& slots) {
    // A phase with at least one slot counts as one launch, whatever the number of slots.
    cost_.launches = slots.empty() ? 0 : 1;
    for (const Slot& slot : slots) {
      // If the first slot's latest event is at cycle 40, the second slot starts at 41. While the
      // horizon is still 0, the next slot also starts at 0. slot_horizon starts from the running
      // horizon, so the horizon never decreases.
      std::uint64_t next = horizon_ == 0 ? 0 : std::uint64_t{horizon_} + 1;
      // A start beyond 32 bits is refused by the multicast planner.
      auto offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, std::numeric_limits<std::uint32_t>::max()));
      std::uint32_t slot_horizon = horizon_;
      for (const PendingGroup& group : slot) DAD_TRY(lower_group(group, offset, slot_horizon));
      horizon_ = slot_horizon;
    }
    return compose();
  }

 private:
  // Scanning in allocation order, keeps the first home region, the first staging region of this
  // phase, and the first staging region of an earlier phase that is still live now. Data present
  // before the phase is read from the earlier staging region, else home, else this phase's
  // staging. Data received earlier in this phase prefers this phase's staging region. Fails when
  // no region of any kind exists.
  [[nodiscard]] Result<std::uint32_t> source_address(const PendingGroup& group) const {
    const Allocation* same_phase = nullptr;
    const Allocation* earlier = nullptr;
    const Allocation* home = nullptr;
    for (const Allocation* region : index_.at(group.tensor, group.source)) {
      const AllocationKind::ExchangeStaging* staging = region->kind.staging();
      if (staging == nullptr) {
        if (home == nullptr) home = region;
      } else if (staging->phase == phase_) {
        if (same_phase == nullptr) same_phase = region;
      } else if (staging->phase < phase_ && region->live_from <= phase_ && phase_ < region->live_until) {
        if (earlier == nullptr) earlier = region;
      }
    }
    const Allocation* chosen = before_phase_.has(group.tensor, group.source)
                                   ? (earlier ? earlier : home ? home : same_phase)
                                   : (same_phase ? same_phase : earlier ? earlier : home);
    if (chosen == nullptr)
      return std::unexpected(CompileError::memory(
          fmt::format("missing source allocation for tensor {} on tile {}", group.tensor.value, group.source)));
    return chosen->address;
  }

  // Gives one address per destination, in destination order, so the addresses pair with the
  // planner's receivers by index. Each is the first staging region of exactly this phase on that
  // tile.
  [[nodiscard]] Result<std::vector<std::uint32_t>> destination_addresses(const PendingGroup& group) const {
    std::vector<std::uint32_t> addresses;
    for (std::uint16_t destination : group.destinations) {
      const auto& regions = index_.at(group.tensor, destination);
      auto staging = std::ranges::find_if(regions, [&](const Allocation* region) {
        const AllocationKind::ExchangeStaging* kind = region->kind.staging();
        return kind != nullptr && kind->phase == phase_;
      });
      if (staging == regions.end())
        return std::unexpected(CompileError::memory(
            fmt::format("missing staging allocation for tensor {} on tile {}", group.tensor.value, destination)));
      addresses.push_back((*staging)->address);
    }
    return addresses;
  }

  // The sender row and the finished receiver rows, moved to the slot.
  [[nodiscard]] Result<dx::MulticastPlan> plan_rows(const PendingGroup& group, std::uint32_t words,
                                                    std::uint32_t offset) const {
    // Only a single-destination group in a slot starting at cycle 0 goes point to point, with its
    // receiver finalised against the source's physical tile. Every other group is planned as a
    // multicast at start 0 and then shifted by `offset`; this includes single-destination groups
    // in later slots.
    if (group.destinations.size() == 1 && offset == 0) {
      DAD_TRY_ASSIGN(const dx::Plan plan, topology_.point_to_point(group.source, group.destinations[0], words));
      DAD_TRY_ASSIGN(const std::uint16_t physical, topology_.physical(group.source));
      DAD_TRY_ASSIGN(const dx::Row receiver, dx::finalize_point_receiver(plan.receiver, physical));
      return dx::MulticastPlan{plan.sender, {receiver}};
    }
    DAD_TRY_ASSIGN(dx::MulticastPlan plan, topology_.multicast(group.source, group.destinations, words, 0));
    DAD_TRY(dx::offset_plan(plan.sender, offset));
    for (dx::Row& receiver : plan.receivers) DAD_TRY(dx::offset_plan(receiver, offset));
    return plan;
  }

  [[nodiscard]] Result<void> lower_group(const PendingGroup& group, std::uint32_t offset, std::uint32_t& slot_horizon) {
    // A group must carry whole 32-bit words: 256 bytes become 64 words, while 0 or 6 bytes fail.
    if (group.bytes == 0 || group.bytes % 4 != 0)
      return std::unexpected(
          CompileError::graph(fmt::format("tensor {} exchange size is not whole words", group.tensor.value)));
    const std::uint32_t words = group.bytes / 4;
    // Addresses are resolved before planning, so a missing region fails before any row reaches a
    // builder.
    DAD_TRY_ASSIGN(const std::uint32_t source, source_address(group));
    DAD_TRY_ASSIGN(const std::vector<std::uint32_t> destinations, destination_addresses(group));
    DAD_TRY_ASSIGN(dx::MulticastPlan plan, plan_rows(group, words, offset));
    DAD_TRY(dx::patch_sender_address(plan.sender, source));
    for (std::size_t i = 0; i < plan.receivers.size(); ++i)
      DAD_TRY(dx::patch_receiver_address(plan.receivers[i], destinations[i]));
    log_rows(group, destinations, plan);

    // operator[] creates a tile's builder on first use, so only tiles that take part in some group
    // get a program.
    DAD_TRY(builders_[group.source].append_scheduled_row(plan.sender));
    for (std::size_t i = 0; i < plan.receivers.size(); ++i)
      DAD_TRY(builders_[group.destinations[i]].append_scheduled_row(plan.receivers[i]));
    // A group ends at the latest event of its sender and its receivers, and the slot ends at its
    // latest group.
    DAD_TRY_ASSIGN(std::uint32_t group_cycles, dx::plan_event_cycles(plan.sender));
    for (const dx::Row& receiver : plan.receivers) {
      DAD_TRY_ASSIGN(const std::uint32_t receiver_cycles, dx::plan_event_cycles(receiver));
      group_cycles = std::max(group_cycles, receiver_cycles);
    }
    slot_horizon = std::max(slot_horizon, group_cycles);
    // Counted once per group, not per destination: a 64-word send to three tiles adds 64.
    cost_.payload_words += words;
    groups_.push_back(LoweredExchangeGroup{group.source, group.destinations, group.tensor, group.bytes,
                                           ExchangeAddressing::Absolute, plan.sender, std::move(plan.receivers)});
    return {};
  }

  void log_rows(const PendingGroup& group, const std::vector<std::uint32_t>& addresses,
                const dx::MulticastPlan& plan) const {
    // Checked first, so the formatting below costs nothing when debug logging is off.
    if (!log::enabled(log::Level::Debug, log_target)) return;
    log::debug_event(log_target, "lowered multicast rows",
                     {{"source", group.source},
                      {"destinations", log::debug(fmt::format("[{}]", fmt::join(group.destinations, ", ")))},
                      {"destination_addresses", log::debug(fmt::format("[{}]", fmt::join(addresses, ", ")))},
                      {"sender", log::debug(fmt::format("[{}]", fmt::join(plan.sender, ", ")))},
                      {"receivers", log::debug(rows_text(plan.receivers))}});
  }

  // Every builder is finished with the phase horizon, and the programs come out keyed by tile in
  // ascending order. A phase with no groups yields no epoch, only its cost. Otherwise its single
  // epoch carries the same cost as the phase.
  [[nodiscard]] Result<LoweredExchangePhase> compose() {
    cost_.estimated_cycles = horizon_;
    std::map<std::uint16_t, std::vector<std::uint32_t>> tile_rows;
    for (auto& [tile, builder] : builders_) {
      DAD_TRY_ASSIGN(auto program, std::move(builder).finish(horizon_));
      tile_rows.emplace(tile, std::move(program));
    }
    if (log::enabled(log::Level::Debug, log_target)) {
      std::vector<std::string> entries;
      for (const auto& [tile, words] : tile_rows) entries.push_back(fmt::format("{}: [{}]", tile, fmt::join(words, ", ")));
      log::debug_event(
          log_target, "composed exchange programs",
          {{"horizon", horizon_}, {"tile_rows", log::debug(fmt::format("{{{}}}", fmt::join(entries, ", ")))}});
    }
    LoweredExchangePhase lowered{phase_, {}, cost_};
    if (!groups_.empty()) lowered.epochs.push_back(LoweredExchangeEpoch{std::move(groups_), std::move(tile_rows), cost_});
    return lowered;
  }

  const dx::Topology& topology_;
  const AllocationIndex& index_;
  const Availability& before_phase_;
  std::size_t phase_;
  // Launches and payload grow during lowering; the estimated cycles are set only in compose.
  ExchangeCost cost_;
  // The latest event cycle of all slots lowered so far, or 0 before the first slot.
  std::uint32_t horizon_ = 0;
  std::map<std::uint16_t, dx::PlanProgramBuilder> builders_;
  std::vector<LoweredExchangeGroup> groups_;
};

// Applies the persisting staging regions that end or begin at a phase.
[[nodiscard]] Result<void> update_staging(const PersistingStaging& lists, std::size_t phase, LocationSet& available,
                                          std::unordered_map<Location, std::size_t, LocationHash>& counts) {
  // Removals come before additions, so when one region ends and another starts at the same
  // location in one phase, the location stays available. A count per location lets several regions
  // share it. The location leaves the set only when its last region ends, and a removal without a
  // matching addition fails.
  for (const Location& location : lists.removals[phase]) {
    auto count = counts.find(location);
    if (count == counts.end()) return std::unexpected(CompileError::graph("staging lifetime removal underflow"));
    if (--count->second == 0) {
      counts.erase(count);
      available.erase(location);
    }
  }
  for (const Location& location : lists.additions[phase]) {
    ++counts[location];
    available.insert(location);
  }
  return {};
}

}  // namespace

// Groups conflict on a shared source, on a source that the other group writes to, or on a shared
// destination. Example: 0→{1, 2} and 3→{2} conflict through tile 2, while 0→{1} and 2→{3} do not.
bool exchange_groups_conflict(std::uint16_t left_source, std::span<const std::uint16_t> left_destinations,
                              std::uint16_t right_source, std::span<const std::uint16_t> right_destinations) {
  if (left_source == right_source) return true;
  if (std::ranges::find(left_destinations, right_source) != left_destinations.end()) return true;
  if (std::ranges::find(right_destinations, left_source) != right_destinations.end()) return true;
  return std::ranges::any_of(left_destinations, [&](std::uint16_t tile) {
    return std::ranges::find(right_destinations, tile) != right_destinations.end();
  });
}

Result<std::vector<LoweredExchangePhase>> Schedule::lower_exchanges(const dx::Topology& topology) const {
  // Only the counts are compared: every logical tile from 0 to tile_count - 1 must exist in the
  // topology.
  if (topology.tile_count() < tile_count)
    return std::unexpected(CompileError::graph("exchange topology has too few tiles"));
  const AllocationIndex index(allocations);
  const PersistingStaging persisting = persisting_staging(allocations, phases.size());
  LocationSet available_staging;
  std::unordered_map<Location, std::size_t, LocationHash> staging_counts;
  std::vector<LoweredExchangePhase> lowered;
  std::uint64_t launches = 0;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    // Runs for compute phases too, so persisting staging is applied at every phase index in order.
    DAD_TRY(update_staging(persisting, i, available_staging, staging_counts));
    const Phase::Exchange* exchange = phases[i].exchange();
    // Compute phases yield no entry, so a lowered phase's position in the result can differ from
    // its `phase` index.
    if (exchange == nullptr) continue;
    DAD_TRY(validate_transfers(exchange->transfers));
    DAD_TRY_ASSIGN(std::vector<Slot> slots, colour_slots(group_transfers(exchange->transfers)));
    // A snapshot of the staging data present at phase start. Slot ordering takes its own copy, and
    // source selection reads this one unchanged.
    const Availability before_phase(index, available_staging);
    DAD_TRY_ASSIGN(const std::vector<Slot> ordered, order_slots(std::move(slots), before_phase, i));
    DAD_TRY_ASSIGN(LoweredExchangePhase phase, PhaseLowering(topology, index, before_phase, i).lower(ordered));
    // The summed launches are used only in the log line below.
    launches += phase.cost.launches;
    lowered.push_back(std::move(phase));
  }
  log::info(log_target, "lowered exchange schedule", {{"phases", lowered.size()}, {"launches", launches}});
  return lowered;
}

}  // namespace dad_compiler
