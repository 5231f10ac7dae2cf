/*
 * Tests compile, which turns a Graph and CompilerOptions into a Schedule. A Schedule holds one
 * layout per tensor and phases in order: compute phases, one per op, with one kernel command per
 * output tile, and exchange phases that move operand shares between tiles. It also holds the SRAM
 * allocations and the peak SRAM per tile. Small graphs pin down the layout, worker and transfer
 * rules, and option checks run only after the graph has been validated. The encoder fixture
 * compiles once for the whole suite, and its tests read the shared result.
 */
#include "dad_compiler/schedule.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "dad_compiler/encoder.hpp"

namespace dad_compiler {
namespace {

// Default options with only the tile count changed.
CompilerOptions tiles(std::uint16_t count) {
  CompilerOptions options;
  options.tile_count = count;
  return options;
}

// A failure is recorded as a non-fatal expectation, and an empty Schedule is returned, so the
// caller's checks fail instead of dereferencing an error.
Schedule compiled(const Graph& graph, const CompilerOptions& options) {
  auto schedule = compile(graph, options);
  EXPECT_TRUE(schedule) << schedule.error().to_string();
  return schedule ? *schedule : Schedule{};
}

// Half-open: first up to but not including end.
std::vector<std::uint16_t> range(std::uint16_t first, std::uint16_t end) {
  std::vector<std::uint16_t> values;
  for (std::uint16_t v = first; v < end; ++v) values.push_back(v);
  return values;
}

// The 4×4 tensor fits on one tile, so only tile 0 gets a command. Being the only command, it is
// the tail. Sixteen elements give one worker.
TEST(Compile, OneOperation) {
  Graph graph;
  TensorId x = graph.input("x", {4, 4});
  graph.mark_output(*graph.gelu("g", x));
  Schedule schedule = compiled(graph, tiles(4));
  ASSERT_EQ(schedule.phases.size(), 1u);
  const Phase::Compute* compute = schedule.phases[0].compute();
  ASSERT_NE(compute, nullptr);
  EXPECT_EQ(compute->op, OpId{0});
  ASSERT_EQ(compute->commands.size(), 1u);
  const KernelCommand& command = compute->commands[0];
  EXPECT_EQ(command.tile, 0);
  EXPECT_EQ(command.output, TensorId{1});
  EXPECT_EQ(command.inputs, std::vector<TensorId>{x});
  EXPECT_EQ(command.specialization, (SpecializationKey{"gelu", {4, 4}, 1, "tail", 16}));
  EXPECT_EQ(schedule.allocations.size(), 2u);
  EXPECT_EQ(schedule.tile_count, 4);
  // The 128 is x and g at 64 bytes each (16 four-byte elements), on top of 0x8000.
  EXPECT_EQ(schedule.peak_sram, (std::map<std::uint16_t, std::uint32_t>{{0, 0x8000 + 128}}));
}

TEST(Compile, ChainMovesOnlyTheNarrowerOperand) {
  // x spans 2 tiles, the output 4: x goes from tile i mod 2 to tiles 2 and 3.
  // The weight spans the output's tiles with another sharding and stays put.
  Graph graph;
  TensorId x = graph.input("x", {8, 64});
  TensorId w = graph.weight("w", {64, 512});
  TensorId y = *graph.matmul("y", x, w);
  graph.mark_output(*graph.gelu("z", y));
  Schedule schedule = compiled(graph, tiles(4));
  EXPECT_EQ(schedule.layouts[0], (Layout{x, {0, 1}, Sharding::Rows, 16}));
  EXPECT_EQ(schedule.layouts[1], (Layout{w, {0, 1, 2, 3}, Sharding::Columns, 16}));
  ASSERT_EQ(schedule.phases.size(), 3u);
  ASSERT_NE(schedule.phases[0].exchange(), nullptr);
  EXPECT_EQ(schedule.phases[0].exchange()->transfers,
            (std::vector<Transfer>{{0, 2, x, 1024}, {1, 3, x, 1024}}));
  ASSERT_NE(schedule.phases[1].compute(), nullptr);
  const auto& commands = schedule.phases[1].compute()->commands;
  ASSERT_EQ(commands.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(commands[i].tile, i);
    // Every command but the last is a body.
    EXPECT_EQ(commands[i].specialization.role, i == 3 ? "tail" : "body");
    EXPECT_EQ(commands[i].specialization.worker_count, 6);
  }
  EXPECT_EQ(schedule.phases[2].compute()->op, OpId{1});
}

// g is 1024 bytes and sits on tile 0, while m spans 4 tiles, so tile 0 sends the same share to
// tiles 1, 2 and 3.
TEST(Compile, FanOutSendsOneShareToEveryWiderTile) {
  Graph graph;
  TensorId x = graph.input("x", {4, 64});
  TensorId w = graph.weight("w", {64, 256});
  TensorId g = *graph.gelu("g", x);
  graph.mark_output(*graph.matmul("m", g, w));
  Schedule schedule = compiled(graph, tiles(8));
  ASSERT_EQ(schedule.phases.size(), 3u);
  EXPECT_NE(schedule.phases[0].compute(), nullptr);
  EXPECT_EQ(schedule.phases[1].exchange()->transfers,
            (std::vector<Transfer>{{0, 1, g, 1024}, {0, 2, g, 1024}, {0, 3, g, 1024}}));
  EXPECT_EQ(schedule.phases[2].compute()->commands.size(), 4u);
}

// The 4×1024 output spans 4 tiles while x sits on one, so x must move. Both operand slots then
// send to the same destination region, and the epoch is refused.
TEST(Compile, SameTensorTwiceAmongInputsIsRefusedWhenItMoves) {
  Graph graph;
  TensorId x = graph.input("x", {4, 64});
  const TensorId twice[] = {x, x};
  graph.mark_output(*graph.op("dup", OpKind{OpKind::Add{}}, twice, {4, 1024}));
  auto schedule = compile(graph, tiles(4));
  ASSERT_FALSE(schedule);
  EXPECT_EQ(schedule.error().to_string(), "invalid graph: multiple sends target one tensor region in an epoch");
}

TEST(Compile, RefusesInvalidOptionsAfterTheGraph) {
  Graph graph;
  graph.mark_output(graph.input("x", {4}));
  // Each damage breaks one option: zero tiles, exchange base and limit values, no arena, an empty
  // arena, arenas out of address order, overlapping arenas, and an arena below 0x58000.
  const std::function<void(CompilerOptions&)> damages[] = {
      [](CompilerOptions& o) { o.tile_count = 0; },
      [](CompilerOptions& o) { o.exchange_base = 0x4FFFF; },
      [](CompilerOptions& o) { o.exchange_limit = 0x58004; },
      [](CompilerOptions& o) { o.exchange_base = o.exchange_limit; },
      [](CompilerOptions& o) { o.data_arenas.clear(); },
      [](CompilerOptions& o) { o.data_arenas = {{0x60000, 0x60000}}; },
      [](CompilerOptions& o) { o.data_arenas = {{0x88000, 0xE0000}, {0x58000, 0x80000}}; },
      [](CompilerOptions& o) { o.data_arenas = {{0x58000, 0x80000}, {0x7F000, 0xE0000}}; },
      [](CompilerOptions& o) { o.data_arenas = {{0x57000, 0x80000}}; },
  };
  for (std::size_t i = 0; i < std::size(damages); ++i) {
    SCOPED_TRACE(i);
    CompilerOptions options;
    damages[i](options);
    auto schedule = compile(graph, options);
    ASSERT_FALSE(schedule);
    EXPECT_EQ(schedule.error().to_string(), "invalid graph: invalid compiler options");
  }
  Graph unmarked;
  unmarked.input("x", {4});
  CompilerOptions bad;
  bad.tile_count = 0;
  // The graph is checked before the options, so an unmarked graph reports its missing outputs even
  // with zero tiles.
  EXPECT_EQ(compile(unmarked, bad).error().to_string(), "invalid graph: graph has no outputs");
}

TEST(Compile, LayoutAndWorkerRules) {
  Graph graph;
  const struct {
    Shape shape;
    bool weight;
    std::size_t tiles;
    std::size_t share;
    Sharding sharding;
    std::uint8_t workers;
  } cases[] = {
      {{257}, false, 2, 514, Sharding::Replicated, 6},
      {{256}, false, 1, 1024, Sharding::Replicated, 6},
      {{95}, false, 1, 380, Sharding::Replicated, 1},
      {{96}, false, 1, 384, Sharding::Replicated, 6},
      {{64, 1024}, true, 8, 32768, Sharding::Columns, 6},
      {{2, 2, 2}, true, 1, 32, Sharding::Heads, 1},
      {{32, 64}, false, 8, 1024, Sharding::Rows, 6},
  };
  for (const auto& c : cases) {
    TensorId id = c.weight ? graph.weight("t", c.shape) : graph.input("t", c.shape);
    const Tensor& tensor = graph.tensors[id.value];
    Layout layout = choose_layout(tensor, 8);
    EXPECT_EQ(layout.tiles.size(), c.tiles);
    EXPECT_EQ(local_bytes(tensor, layout), c.share);
    EXPECT_EQ(layout.sharding, c.sharding);
    EXPECT_EQ(layout.alignment, 16u);
    EXPECT_EQ(worker_count(tensor), c.workers);
  }
}

TEST(Compile, ShareBeyond32BitsFailsInsteadOfWrapping) {
  // 2^40 elements, and a shape whose element count overflows size_t; both must fail in SRAM
  // planning rather than wrap to a small share.
  const Shape shapes[] = {{std::size_t{1} << 40}, {std::numeric_limits<std::size_t>::max(), 2}};
  for (const Shape& shape : shapes) {
    Graph graph;
    graph.mark_output(graph.input("huge", shape));
    auto schedule = compile(graph, tiles(1));
    ASSERT_FALSE(schedule);
    EXPECT_EQ(schedule.error().to_string(), "SRAM allocation failed: address overflow");
  }
}

TEST(Compile, OutputIdsOutsideTheGraphAreIgnored) {
  // validate does not look at the ids in `outputs`; planning must not trip on them.
  Graph graph;
  graph.mark_output(graph.input("x", {4}));
  graph.outputs.push_back(TensorId{99});
  auto schedule = compile(graph, tiles(1));
  ASSERT_TRUE(schedule);
  EXPECT_EQ(schedule->allocations.size(), 1u);
}

TEST(ValidateTransfers, RefusesSelfEmptyAndRepeatedTargets) {
  const TensorId t{3};
  // One source may feed two tiles, and another tensor may target tile 2 again.
  EXPECT_TRUE(validate_transfers({{0, 1, t, 4}, {0, 2, t, 4}, {1, 2, TensorId{4}, 4}}));
  EXPECT_EQ(validate_transfers({{1, 1, t, 4}}).error().to_string(), "invalid graph: invalid exchange transfer");
  EXPECT_EQ(validate_transfers({{0, 1, t, 0}}).error().to_string(), "invalid graph: invalid exchange transfer");
  // Two sends of tensor t to tile 1 are refused even though their sources and sizes differ.
  EXPECT_EQ(validate_transfers({{0, 1, t, 4}, {2, 1, t, 8}}).error().to_string(),
            "invalid graph: multiple sends target one tensor region in an epoch");
}

// Compiles the default encoder graph on 64 tiles once per suite; tests only read the shared graph
// and schedule through these pointers.
class EncoderSchedule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    graph_ = new Graph(*encoder_graph(EncoderConfig{}));
    schedule_ = new Schedule(compiled(*graph_, tiles(64)));
  }
  static void TearDownTestSuite() {
    delete schedule_;
    delete graph_;
  }
  static Graph* graph_;
  static Schedule* schedule_;
};
Graph* EncoderSchedule::graph_ = nullptr;
Schedule* EncoderSchedule::schedule_ = nullptr;

TEST_F(EncoderSchedule, LayoutsFollowTensorSizes) {
  const Schedule& s = *schedule_;
  ASSERT_EQ(s.layouts.size(), 22u);
  EXPECT_EQ(s.layouts[0].tiles, range(0, 8));
  EXPECT_EQ(s.layouts[0].sharding, Sharding::Rows);
  EXPECT_EQ(s.layouts[1].tiles, range(0, 16));
  EXPECT_EQ(s.layouts[1].sharding, Sharding::Columns);
  EXPECT_EQ(s.layouts[5].tiles, range(0, 64));
  EXPECT_EQ(s.layouts[6].tiles, range(0, 64));
  EXPECT_EQ(s.layouts[12].tiles, range(0, 4));
  EXPECT_EQ(s.layouts[13].tiles, range(0, 4));
  EXPECT_EQ(s.layouts[18].tiles, range(0, 32));
  EXPECT_EQ(s.layouts[19].tiles, range(0, 32));
  // Every tensor's share comes to exactly 1024 bytes, so each tile count follows its tensor's
  // size.
  for (std::size_t t = 0; t < 22; ++t) EXPECT_EQ(local_bytes(graph_->tensors[t], s.layouts[t]), 1024u);
}

TEST_F(EncoderSchedule, PhasesInterleaveTwoExchanges) {
  const Schedule& s = *schedule_;
  ASSERT_EQ(s.phases.size(), 17u);
  // Commands per phase, where 0 marks an exchange phase; op ids advance only on compute phases.
  const std::size_t commands[] = {8, 8, 8, 8, 8, 4, 4, 0, 8, 8, 8, 8, 0, 32, 32, 8, 8};
  std::size_t op = 0;
  for (std::size_t i = 0; i < 17; ++i) {
    SCOPED_TRACE(i);
    if (commands[i] == 0) {
      ASSERT_NE(s.phases[i].exchange(), nullptr);
      continue;
    }
    const Phase::Compute* compute = s.phases[i].compute();
    ASSERT_NE(compute, nullptr);
    EXPECT_EQ(compute->op, OpId{op++});
    EXPECT_EQ(compute->commands.size(), commands[i]);
    for (const KernelCommand& command : compute->commands) EXPECT_EQ(command.specialization.worker_count, 6);
  }
  std::vector<Transfer> softmax_moves;
  // Tensor 13 moves from tiles 0–3 to tiles 4–7.
  for (std::uint16_t t = 0; t < 4; ++t) softmax_moves.push_back({t, std::uint16_t(t + 4), TensorId{13}, 1024});
  EXPECT_EQ(s.phases[7].exchange()->transfers, softmax_moves);
  std::vector<Transfer> norm_moves;
  // Tensor 17 fans out from tiles 0–7 to tiles 8–31, with source t mod 8.
  for (std::uint16_t t = 8; t < 32; ++t) norm_moves.push_back({std::uint16_t(t % 8), t, TensorId{17}, 1024});
  EXPECT_EQ(s.phases[12].exchange()->transfers, norm_moves);
}

TEST_F(EncoderSchedule, AllocationsAndPeak) {
  const Schedule& s = *schedule_;
  ASSERT_EQ(s.allocations.size(), 388u);
  std::size_t staging = 0;
  for (const Allocation& a : s.allocations) staging += a.kind.is_home() ? 0 : 1;
  // 4 staging regions for tensor 13 plus 24 for tensor 17.
  EXPECT_EQ(staging, 28u);
  ASSERT_EQ(s.peak_sram.size(), 64u);
  std::uint32_t peak = 0;
  for (const auto& [tile, bytes] : s.peak_sram) peak = std::max(peak, bytes);
  EXPECT_EQ(peak, 41984u);
  // Tile 0 holds the maximum: 0x5A400 − 0x50000 = 0xA400 = 41984.
  EXPECT_EQ(s.peak_sram.at(0), 0x5A400u - 0x50000u);
}

TEST(Compile, EncoderOnOneTileHasNoExchange) {
  Graph graph = *encoder_graph(EncoderConfig{});
  Schedule schedule = compiled(graph, tiles(1));
  // With no exchanges, 15 phases remain, one per op, and each tensor gets a single allocation.
  EXPECT_EQ(schedule.phases.size(), 15u);
  EXPECT_EQ(schedule.allocations.size(), 22u);
  for (const Phase& phase : schedule.phases) EXPECT_NE(phase.compute(), nullptr);
}

}  // namespace
}  // namespace dad_compiler
