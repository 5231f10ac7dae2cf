/*
 * Tests Schedule::lower_exchanges on the d600 topology, which turns each exchange phase into
 * epochs of groups with sender and receiver instruction rows, merged per-tile programs and a cost.
 * The helpers build schedules of bare exchange phases over 16 tiles, with 1024-byte home and
 * staging regions at chosen addresses, so each test controls where a tensor is read and written.
 * Tests pin exact rows for small cases, multicast grouping, the order of conflicting groups,
 * relays through staging, error messages and the results for the compiled default encoder.
 * Instruction words are compared as constants.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "dad_compiler/encoder.hpp"
#include "dad_compiler/schedule.hpp"
#include "dad_exchange/instruction.hpp"

namespace dad_compiler {
namespace {

using dad_exchange::Row;
using Words = std::vector<std::uint32_t>;

// Every expected row begins with entry and ends its instructions with ret; group rows are then
// zero-padded.
constexpr std::uint32_t entry = 0x41800003;
constexpr std::uint32_t ret = 0x43A00000;

// A 1024-byte home live over [0, live_until); the default 9 covers every phase used here.
Allocation home(std::size_t tensor, std::uint16_t tile, std::uint32_t address, std::size_t live_until = 9) {
  return Allocation{TensorId{tensor}, tile, address, 1024, 0, live_until, AllocationKind{AllocationKind::Home{}}};
}

// live_until 0 means the one-phase lifetime [phase, phase + 1); a larger value keeps the staging
// region for later phases.
Allocation staging(std::size_t tensor, std::uint16_t tile, std::uint32_t address, std::size_t phase,
                   std::size_t live_until = 0) {
  return Allocation{TensorId{tensor}, tile, address, 1024, phase, live_until ? live_until : phase + 1,
                    AllocationKind{AllocationKind::ExchangeStaging{phase}}};
}

// Arguments are source tile, destination tile, tensor id and byte count.
Transfer move(std::uint16_t from, std::uint16_t to, std::size_t tensor, std::uint32_t bytes) {
  return Transfer{from, to, TensorId{tensor}, bytes};
}

// A schedule of exchange phases only, on 16 tiles.
Schedule exchanges(std::vector<std::vector<Transfer>> phases, std::vector<Allocation> allocations) {
  Schedule schedule;
  for (auto& transfers : phases) schedule.phases.push_back(Phase{Phase::Exchange{std::move(transfers)}});
  schedule.allocations = std::move(allocations);
  // Fixed at 16 so every tile index used by these tests is in range.
  schedule.tile_count = 16;
  return schedule;
}

std::vector<LoweredExchangePhase> lowered(const Schedule& schedule) {
  auto result = schedule.lower_exchanges(dad_exchange::Topology::d600());
  // A failure is reported here and an empty list is returned, so the caller's size assertion fails
  // instead of indexing into nothing.
  EXPECT_TRUE(result) << result.error().to_string();
  return result ? *result : std::vector<LoweredExchangePhase>{};
}

std::string failure(const Schedule& schedule) {
  auto result = schedule.lower_exchanges(dad_exchange::Topology::d600());
  // Lets failure tests compare one string, with "success" when lowering unexpectedly works.
  return result ? "success" : result.error().to_string();
}

TEST(LowerExchanges, OneTransferIsPointToPoint) {
  // Tensor 3 is read from its home on tile 0 and written to staging on tile 1, with 64 bytes,
  // which is 16 payload words.
  Schedule schedule = exchanges({{move(0, 1, 3, 64)}}, {home(3, 0, 0x58000), staging(3, 1, 0x50000, 0)});
  auto phases = lowered(schedule);
  ASSERT_EQ(phases.size(), 1u);
  ASSERT_EQ(phases[0].epochs.size(), 1u);
  const LoweredExchangeEpoch& epoch = phases[0].epochs[0];
  ASSERT_EQ(epoch.groups.size(), 1u);
  const LoweredExchangeGroup& group = epoch.groups[0];
  EXPECT_EQ(group.destination_tiles, std::vector<std::uint16_t>{1});
  EXPECT_EQ(group.addressing, ExchangeAddressing::Absolute);
  // The send word carries 0x58000 / 4 in bits 3-20; the finished receiver
  // row has lost its patch index and its PIC word carries offset 0 and 0x14000.
  EXPECT_EQ(group.sender, (Row{entry, 0x40A0008B, 0x79EB0001, ret, 0, 0, 0, 0, 0}));
  EXPECT_EQ(group.receivers,
            (std::vector<Row>{{entry, 0x641C0000, 0x6403C640, 0x61194000, 0x40A00014, ret, 0, 0, 0}}));
  // Receiver ends at 113 + 16 + 36 + 21 = 186; the sender at 140 + 16 = 156.
  EXPECT_EQ(epoch.cost, (ExchangeCost{1, 186, 16}));
  EXPECT_EQ(phases[0].cost, epoch.cost);
  // Merged tile programs drop the zero padding. Tile 1 is exactly its receiver row, while tile 0
  // has one more word before ret than its sender row.
  EXPECT_EQ(epoch.tile_rows.at(0), (Words{entry, 0x40A0008B, 0x79EB0001, 0x40A0001D, ret}));
  EXPECT_EQ(epoch.tile_rows.at(1), (Words{entry, 0x641C0000, 0x6403C640, 0x61194000, 0x40A00014, ret}));
}

TEST(LowerExchanges, MergedTransfersBecomeOneMulticast) {
  // Both copies to tile 2 hit the same staging region in one epoch.
  Schedule schedule = exchanges({{move(0, 2, 3, 4), move(0, 1, 3, 4), move(0, 2, 3, 4)}},
                                {home(3, 0, 0x58000), staging(3, 1, 0x50000, 0), staging(3, 2, 0x50010, 0)});
  // validate_transfers refuses the repeated target before grouping.
  EXPECT_EQ(failure(schedule), "invalid graph: multiple sends target one tensor region in an epoch");
  // With the duplicate removed, the two destinations share one source, tensor and size.
  schedule.phases[0] = Phase{Phase::Exchange{{move(0, 2, 3, 4), move(0, 1, 3, 4)}}};
  auto phases = lowered(schedule);
  ASSERT_EQ(phases.size(), 1u);
  const LoweredExchangeGroup& group = phases[0].epochs[0].groups.at(0);
  // Destinations come out sorted as 1, 2 whatever the transfer order.
  EXPECT_EQ(group.destination_tiles, (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(group.sender, (Row{entry, 0x40A0001E, 0x780B0003, ret, 0, 0, 0, 0, 0}));
  EXPECT_EQ(group.receivers, (std::vector<Row>{{entry, 0x6400C000, 0x61994000, 0x40A00005, ret, 0, 0, 0, 0},
                                               {entry, 0x64000000, 0x61A94004, 0x40A00005, ret, 0, 0, 0, 0}}));
  // A 4-byte multicast counts its single word once, not once per destination.
  EXPECT_EQ(phases[0].cost.payload_words, 1u);
}

TEST(LowerExchanges, ConflictingGroupsRunInSuccessiveSlots) {
  // Same source and tensor, different sizes: equal keys, so the later group
  // is coloured first and lowered at cycle 0; the earlier follows one cycle
  // after the first slot's last event, as a moved multicast.
  Schedule schedule = exchanges({{move(0, 1, 3, 4), move(0, 2, 3, 8)}},
                                {home(3, 0, 0x58000), staging(3, 1, 0x50000, 0), staging(3, 2, 0x50000, 0)});
  auto phases = lowered(schedule);
  ASSERT_EQ(phases.size(), 1u);
  const auto& groups = phases[0].epochs[0].groups;
  ASSERT_EQ(groups.size(), 2u);
  // The 8-byte group is first and the 4-byte one second, which shows the later transfer coloured
  // ahead.
  EXPECT_EQ(groups[0].bytes, 8u);
  EXPECT_EQ(groups[1].bytes, 4u);
  auto first = dad_exchange::plan_event_cycles(groups[0].receivers[0]);
  auto first_sender = dad_exchange::plan_event_cycles(groups[0].sender);
  // The first slot ends at the later of its receiver and sender end cycles.
  std::uint32_t slot_end = std::max(*first, *first_sender);
  EXPECT_EQ(groups[1].sender[1], dad_exchange::delay(slot_end));  // offset slot_end + 1
  EXPECT_EQ(groups[1].receivers[0][1], dad_exchange::delay(slot_end));
  // Payload words add over the slots, 2 + 1 = 3, while the phase still needs one launch.
  EXPECT_EQ(phases[0].cost.payload_words, 3u);
  EXPECT_EQ(phases[0].cost.launches, 1u);
  // Every tile program ends at the phase horizon.
  for (const auto& [tile, words] : phases[0].epochs[0].tile_rows)
    EXPECT_EQ(*dad_exchange::plan_event_cycles(words), phases[0].cost.estimated_cycles) << tile;
}

TEST(LowerExchanges, ColouringKeysPreferSmallerSourceThenSmallerTensor) {
  // In the first case the sources differ (5 and 3) but the destination 6 is shared; in the second
  // the source 2 is shared and the tensors differ (4 and 1). In both cases g1 must come out first.
  const struct {
    Transfer g0, g1;
  } cases[] = {{move(5, 6, 1, 4), move(3, 6, 2, 4)}, {move(2, 3, 4, 4), move(2, 5, 1, 4)}};
  for (const auto& c : cases) {
    Schedule schedule = exchanges(
        {{c.g0, c.g1}}, {home(c.g0.tensor.value, c.g0.source_tile, 0x58000), home(c.g1.tensor.value, c.g1.source_tile, 0x58400),
                         staging(c.g0.tensor.value, c.g0.destination_tile, 0x50000, 0),
                         staging(c.g1.tensor.value, c.g1.destination_tile, 0x50400, 0)});
    auto phases = lowered(schedule);
    ASSERT_EQ(phases.size(), 1u);
    const auto& groups = phases[0].epochs[0].groups;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].tensor, c.g1.tensor);
    EXPECT_EQ(groups[1].tensor, c.g0.tensor);
  }
}

TEST(LowerExchanges, RelayReadsTheStagingRegionOfThisPhase) {
  // The 1→2 transfer is listed first but depends on 0→1, so it must be ordered after it.
  Schedule schedule = exchanges({{move(1, 2, 3, 16), move(0, 1, 3, 16)}},
                                {home(3, 0, 0x58000), staging(3, 1, 0x50200, 0), staging(3, 2, 0x50000, 0)});
  auto phases = lowered(schedule);
  ASSERT_EQ(phases.size(), 1u);
  const auto& groups = phases[0].epochs[0].groups;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].source_tile, 0);
  EXPECT_EQ(groups[0].sender[2] >> 27, 0x78u >> 3);  // send word directly after the sender delay
  EXPECT_EQ(groups[1].source_tile, 1);
  EXPECT_TRUE(dad_exchange::is_delay(groups[1].sender[1]));
  // The relay's send word reads 0x50200 / 4.
  auto send = std::ranges::find_if(groups[1].sender, dad_exchange::is_send);
  ASSERT_NE(send, groups[1].sender.end());
  // Bits 3-20 of the send word hold a word address; 0x50200 / 4 is tile 1's staging region for
  // this phase, not a home.
  EXPECT_EQ((*send >> 3) & 0x3FFFF, 0x50200u / 4);
}

TEST(LowerExchanges, PersistingStagingIsASourceInLaterPhases) {
  // Tile 1 received tensor 3 in phase 0 and keeps it until phase 3; phase 2
  // sends it on from there although tile 1 has no home region for it.
  Schedule schedule = exchanges({{move(0, 1, 3, 16)}, {}, {move(1, 2, 3, 16)}},
                                {home(3, 0, 0x58000), staging(3, 1, 0x50100, 0, 3), staging(3, 2, 0x50000, 2)});
  // Phase 1 becomes a compute phase, so only phases 0 and 2 are lowered.
  schedule.phases[1] = Phase{Phase::Compute{OpId{0}, {}}};
  auto phases = lowered(schedule);
  ASSERT_EQ(phases.size(), 2u);
  // Each lowered entry keeps the index of its phase in the schedule.
  EXPECT_EQ(phases[1].phase, 2u);
  auto send = std::ranges::find_if(phases[1].epochs[0].groups[0].sender, dad_exchange::is_send);
  EXPECT_EQ((*send >> 3) & 0x3FFFF, 0x50100u / 4);
}

TEST(LowerExchanges, Failures) {
  // Each case pairs a broken schedule with its exact message. 16596 bytes are 4149 words, one over
  // the limit. 6 bytes are not whole words. In the "no source region" case, tile 0 holds only a
  // staging region for phase 1, so phase 0 has nowhere to read from.
  const struct {
    const char* name;
    Schedule schedule;
    const char* error;
  } cases[] = {
      {"missing source in the chain",
       exchanges({{move(1, 2, 3, 16), move(2, 3, 3, 16)}},
                 {home(3, 0, 0x58000), staging(3, 2, 0x50000, 0), staging(3, 3, 0x50000, 0)}),
       "invalid graph: exchange phase 0 staging dependencies contain a cycle or missing source: tensor 3 on tile 1, "
       "tensor 3 on tile 2"},
      {"partial words", exchanges({{move(0, 1, 3, 6)}}, {home(3, 0, 0x58000), staging(3, 1, 0x50000, 0)}),
       "invalid graph: tensor 3 exchange size is not whole words"},
      {"zero bytes", exchanges({{move(0, 1, 3, 0)}}, {}), "invalid graph: invalid exchange transfer"},
      {"no destination region", exchanges({{move(0, 1, 3, 16)}}, {home(3, 0, 0x58000), home(3, 1, 0x58000)}),
       "SRAM allocation failed: missing staging allocation for tensor 3 on tile 1"},
      {"no source region", exchanges({{move(0, 1, 3, 16)}}, {staging(3, 1, 0x50000, 0), staging(3, 0, 0x50000, 1)}),
       "invalid graph: exchange phase 0 staging dependencies contain a cycle or missing source: tensor 3 on tile 0"},
      {"too many words", exchanges({{move(0, 1, 3, 16596)}}, {home(3, 0, 0x58000), staging(3, 1, 0x50000, 0)}),
       "exchange lowering failed: exchange count 4149 is outside 1..=4148"},
      {"destination outside the window",
       exchanges({{move(0, 1, 3, 16)}}, {home(3, 0, 0x58000), staging(3, 1, 0x58000, 0)}),
       "exchange lowering failed: tile address 0x58000 is not encodable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(c.schedule), c.error);
  }
  // The top-level message adds the "exchange lowering failed" prefix, while causes() keeps only
  // the inner text.
  auto wrapped = exchanges({{move(0, 1, 3, 16596)}}, {home(3, 0, 0x58000), staging(3, 1, 0x50000, 0)})
                     .lower_exchanges(dad_exchange::Topology::d600());
  EXPECT_EQ(wrapped.error().causes(), std::vector<std::string>{"exchange count 4149 is outside 1..=4148"});
}

TEST(LowerExchanges, TopologySizeAndEmptySchedules) {
  Schedule schedule = exchanges({}, {});
  schedule.phases.push_back(Phase{Phase::Compute{OpId{0}, {}}});
  schedule.tile_count = 3;
  // Two logical-to-physical entries cannot serve tile_count 3.
  dad_exchange::Topology small{{0, 2}};
  EXPECT_EQ(schedule.lower_exchanges(small).error().to_string(), "invalid graph: exchange topology has too few tiles");
  // With a third entry the topology suffices, and a schedule of compute phases only lowers to an
  // empty list.
  small.logical_to_physical.push_back(64);
  auto none = schedule.lower_exchanges(small);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // An exchange phase without transfers lowers to no epoch and zero cost.
  schedule.phases.push_back(Phase{Phase::Exchange{}});
  auto empty = schedule.lower_exchanges(small);
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->size(), 1u);
  // The entry keeps phase index 1, with no epochs and a zero cost.
  EXPECT_EQ((*empty)[0], (LoweredExchangePhase{1, {}, {}}));
}

TEST(LowerExchanges, EncoderOnTheD600) {
  // Compiles the default encoder with default options and lowers it as a whole.
  Schedule schedule = *compile(*encoder_graph(EncoderConfig{}), CompilerOptions{});
  auto phases = lowered(schedule);
  ASSERT_EQ(phases.size(), 2u);
  // Only phases 7 and 12 carry transfers; 1024 and 2048 payload words are moved in them.
  EXPECT_EQ(phases[0].phase, 7u);
  EXPECT_EQ(phases[1].phase, 12u);
  EXPECT_EQ(phases[0].cost, (ExchangeCost{1, 432, 1024}));
  EXPECT_EQ(phases[1].cost, (ExchangeCost{1, 344, 2048}));

  const LoweredExchangeEpoch& softmax = phases[0].epochs.at(0);
  ASSERT_EQ(softmax.groups.size(), 4u);
  const LoweredExchangeGroup& first = softmax.groups[0];
  EXPECT_EQ(first.source_tile, 0);
  EXPECT_EQ(first.destination_tiles, std::vector<std::uint16_t>{4});
  EXPECT_EQ(first.tensor, TensorId{13});
  EXPECT_EQ(first.sender, (Row{entry, 0x40A00090, 0x7FEB1801, 0x77E08001, ret, 0, 0, 0, 0}));
  EXPECT_EQ(first.receivers,
            (std::vector<Row>{{entry, 0x641C0000, 0x61B94000, 0x6432C640, 0x40A00038, ret, 0, 0, 0}}));
  EXPECT_EQ(softmax.tile_rows.at(0), (Words{entry, 0x40A00090, 0x7FEB1801, 0x77E08001, 0x40A0001E, ret}));
  EXPECT_EQ(softmax.tile_rows.size(), 8u);

  const LoweredExchangeEpoch& norm = phases[1].epochs.at(0);
  ASSERT_EQ(norm.groups.size(), 8u);
  const LoweredExchangeGroup& multicast = norm.groups[0];
  // Tile 0 multicasts one group to tiles 8, 16 and 24, and 32 tiles take part in the phase.
  EXPECT_EQ(multicast.destination_tiles, (std::vector<std::uint16_t>{8, 16, 24}));
  EXPECT_EQ(multicast.sender, (Row{entry, 0x40A00034, 0x7FEB0003, 0x77E08003, ret, 0, 0, 0, 0}));
  EXPECT_EQ(multicast.receivers.at(0), (Row{entry, 0x64040000, 0x61D94000, 0x6432C640, 0x40A00038, ret, 0, 0, 0}));
  EXPECT_EQ(norm.tile_rows.size(), 32u);
}

TEST(ExchangeGroupsConflict, AnySharedTile) {
  // Two groups conflict when any tile appears in both sets of source plus destinations; only the
  // last pair shares none.
  const std::uint16_t a[] = {3, 4};
  const std::uint16_t b[] = {5};
  const std::uint16_t c[] = {4};
  EXPECT_TRUE(exchange_groups_conflict(1, a, 1, b));   // same source
  EXPECT_TRUE(exchange_groups_conflict(1, a, 3, b));   // right source among left destinations
  EXPECT_TRUE(exchange_groups_conflict(5, a, 2, b));   // left source among right destinations
  EXPECT_TRUE(exchange_groups_conflict(1, a, 2, c));   // common destination
  EXPECT_FALSE(exchange_groups_conflict(1, a, 2, b));
}

}  // namespace
}  // namespace dad_compiler
