/*
 * Tests the Graph builders and validate. Each builder checks its operands' shapes and, when it
 * refuses, leaves the tensor and op lists exactly as they were. A successful op appends its output
 * tensor first and then the operation that produces it. mark_output records the id on every call.
 * validate reports only the first fault it finds: tensor faults before operation faults, and a
 * missing output last. Every case builds a fresh Graph, so a failed case cannot carry state into
 * the next one.
 */
#include "dad_compiler/graph.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace dad_compiler {
namespace {

// Two operand shapes and a builder lambda; lhs becomes an input and rhs a weight, so tensors 0 and
// 1 exist before build runs.
struct BuilderCase {
  const char* name;
  Shape lhs;
  Shape rhs;
  // Gets both operand ids; unary builders ignore the second.
  std::function<BuildResult(Graph&, TensorId, TensorId)> build;
  Shape expected;  // empty when the builder fails
  // Full to_string text expected when the builder fails; unused on success.
  const char* error;
};

TEST(GraphBuilders, CheckShapesAndLeaveTheGraphUnchangedOnFailure) {
  // rhs {1} only fills the second operand slot for unary builders. The rank-3 matmul fails even
  // though its inner sizes (4 and 4) match, and softmax axis 2 fails on a rank-2 tensor, so the
  // axis must be below the rank.
  const BuilderCase cases[] = {
      {"matmul", {2, 3}, {3, 4}, [](Graph& g, TensorId a, TensorId b) { return g.matmul("m", a, b); }, {2, 4}, ""},
      {"matmul mismatch", {2, 3}, {4, 5}, [](Graph& g, TensorId a, TensorId b) { return g.matmul("m", a, b); }, {},
       "invalid graph: m: incompatible matmul [2, 3] x [4, 5]"},
      {"matmul rank 3", {2, 3, 4}, {4, 5}, [](Graph& g, TensorId a, TensorId b) { return g.matmul("m", a, b); }, {},
       "invalid graph: m: incompatible matmul [2, 3, 4] x [4, 5]"},
      {"add", {32, 64}, {32, 64}, [](Graph& g, TensorId a, TensorId b) { return g.add("s", a, b); }, {32, 64}, ""},
      {"add transposed", {32, 64}, {64, 32}, [](Graph& g, TensorId a, TensorId b) { return g.add("s", a, b); }, {},
       "invalid graph: s: binary shapes differ"},
      {"transpose", {32, 64}, {1}, [](Graph& g, TensorId a, TensorId) {
         // Swapping the two axes turns [32, 64] into [64, 32].
         const std::size_t p[] = {1, 0};
         return g.transpose("t", a, p);
       }, {64, 32}, ""},
      {"transpose repeat", {32, 64}, {1}, [](Graph& g, TensorId a, TensorId) {
         // Axis 0 appears twice, so it is not a permutation.
         const std::size_t p[] = {0, 0};
         return g.transpose("t", a, p);
       }, {}, "invalid graph: t: invalid transpose permutation"},
      {"transpose short", {32, 64}, {1}, [](Graph& g, TensorId a, TensorId) {
         // One entry for a rank-2 tensor.
         const std::size_t p[] = {1};
         return g.transpose("t", a, p);
       }, {}, "invalid graph: t: invalid transpose permutation"},
      {"transpose range", {32, 64}, {1}, [](Graph& g, TensorId a, TensorId) {
         // Axis 2 does not exist on a rank-2 tensor.
         const std::size_t p[] = {0, 2};
         return g.transpose("t", a, p);
       }, {}, "invalid graph: t: invalid transpose permutation"},
      {"softmax last axis", {4, 8}, {1}, [](Graph& g, TensorId a, TensorId) { return g.softmax("x", a, 1); }, {4, 8}, ""},
      {"softmax axis = rank", {4, 8}, {1}, [](Graph& g, TensorId a, TensorId) { return g.softmax("x", a, 2); }, {},
       "invalid graph: x: softmax axis out of range"},
      {"unknown operand", {4}, {4}, [](Graph& g, TensorId a, TensorId) { return g.add("u", a, TensorId{99}); }, {},
       "invalid graph: u: unknown input"},
  };
  for (const BuilderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Graph graph;
    TensorId a = graph.input("a", c.lhs);
    TensorId b = graph.weight("b", c.rhs);
    BuildResult result = c.build(graph, a, b);
    if (c.expected.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(), c.error);
      // Only the two operand tensors remain, so a refused builder added no output tensor and no
      // op.
      EXPECT_EQ(graph.tensors.size(), 2u);
      EXPECT_TRUE(graph.ops.empty());
    } else {
      ASSERT_TRUE(result) << result.error().to_string();
      // result->value indexes tensors directly, so a TensorId equals its position in the list.
      EXPECT_EQ(graph.tensors[result->value].shape, c.expected);
    }
  }
}

TEST(GraphBuilders, AppendTheOutputTensorBeforeTheOperation) {
  Graph graph;
  // Seven inputs make the output's tensor id (7) differ from its op id (0), so swapping the two
  // would be caught.
  for (int i = 0; i < 7; ++i) graph.input("x", {2, 2});
  const TensorId operands[] = {TensorId{0}, TensorId{1}};
  BuildResult out = graph.op("first", OpKind{OpKind::Mul{}}, operands, {2, 2});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->value, 7u);
  ASSERT_EQ(graph.ops.size(), 1u);
  EXPECT_EQ(graph.ops[0].id.value, 0u);
  EXPECT_EQ(graph.ops[0].output, *out);
  EXPECT_EQ(graph.tensors[7].name, "first");
  EXPECT_EQ(graph.tensors[7].kind, TensorKind::Intermediate);
  EXPECT_EQ(graph.tensors[7].producer, OpId{0});

  // Tensors 0 to 7 exist, so id 8 is one past the end; the refusal must add neither a tensor nor
  // an op.
  const TensorId unknown[] = {TensorId{8}};
  BuildResult failed = graph.op("bad", OpKind{OpKind::Gelu{}}, unknown, {2, 2});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "invalid graph: bad: unknown input");
  EXPECT_EQ(graph.tensors.size(), 8u);
  EXPECT_EQ(graph.ops.size(), 1u);
}

TEST(GraphBuilders, MarkOutputAppendsEveryTime) {
  Graph graph;
  TensorId x = graph.input("x", {32, 64});
  // 32 × 64 = 2048 elements.
  EXPECT_EQ(graph.tensors[x.value].elements(), 2048u);
  // A repeated mark is appended again, not removed as a duplicate.
  graph.mark_output(x);
  graph.mark_output(x);
  graph.mark_output(TensorId{5});  // not in the graph: ignored
  EXPECT_EQ(graph.outputs, (std::vector<TensorId>{x, x}));
  EXPECT_EQ(graph.tensors[x.value].kind, TensorKind::Output);
}

TEST(GraphValidate, ReportsTheFirstFault) {
  {
    Graph graph;
    // Both an empty shape and a zero dimension are faults; only the first tensor, "empty", is
    // named.
    graph.input("empty", {});
    graph.input("zero", {4, 0});
    EXPECT_EQ(graph.validate().error().to_string(), "invalid graph: invalid tensor empty");
  }
  {
    // The tensor fault is reported before the operation fault.
    Graph graph;
    TensorId x = graph.input("x", {4});
    ASSERT_TRUE(graph.gelu("g", x));
    graph.input("zero", {4, 0});
    // Breaks the op too, yet the later tensor fault is still reported first.
    graph.ops[0].id = OpId{3};
    EXPECT_EQ(graph.validate().error().to_string(), "invalid graph: invalid tensor zero");
  }
  struct OpFault {
    const char* name;
    std::function<void(Graph&)> damage;
  };
  // Each damage breaks one link in the valid graph x (tensor 0) → gelu g → tensor 1. Id 2 is out
  // of range because only two tensors exist.
  const OpFault faults[] = {
      {"wrong id", [](Graph& g) { g.ops[0].id = OpId{1}; }},
      {"input out of range", [](Graph& g) { g.ops[0].inputs.push_back(TensorId{2}); }},
      {"output out of range", [](Graph& g) { g.ops[0].output = TensorId{2}; }},
      {"output has no producer", [](Graph& g) { g.tensors[1].producer.reset(); }},
      {"output made by another op", [](Graph& g) { g.tensors[1].producer = OpId{4}; }},
      {"tensor id mismatch", [](Graph& g) { g.tensors[1].id = TensorId{0}; }},
  };
  for (const OpFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    Graph graph;
    TensorId x = graph.input("x", {4});
    graph.mark_output(*graph.gelu("g", x));
    ASSERT_TRUE(graph.validate());
    fault.damage(graph);
    auto result = graph.validate();
    ASSERT_FALSE(result);
    // Only the damage to tensor 1's own id is reported as a tensor fault; it still names g, the
    // tensor's name.
    bool tensor_fault = std::string(fault.name) == "tensor id mismatch";
    EXPECT_EQ(result.error().to_string(), tensor_fault ? "invalid graph: invalid tensor g" : "invalid graph: invalid op g");
  }
  {
    Graph graph;
    TensorId x = graph.input("x", {4});
    ASSERT_TRUE(graph.gelu("g", x));
    // A structurally sound graph with no marked output is still refused.
    EXPECT_EQ(graph.validate().error().to_string(), "invalid graph: graph has no outputs");
  }
}

}  // namespace
}  // namespace dad_compiler
