/*
 * Tests the encoder graph builder, its deterministic weights and the scalar reference kernels the
 * compiled encoder is compared with. Graph tests pin the tensor count, names, shapes and op kinds
 * of the default configuration, and the error text for refused dimensions. Kernel tests use
 * EXPECT_EQ wherever the result must be bit-exact, which fixes the order of floating-point
 * operations inside gelu, softmax_rows, layer_norm and matmul. Inputs pass through opaque, so they
 * are evaluated at run time just as in the code under test.
 */
#include "dad_compiler/encoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dad_compiler {
namespace {

// Values reach the functions under test through a volatile, so the
// compiler cannot fold expf and tanhf at build time with other last bits.
float opaque(float value) {
  // Storing to and reloading from a volatile makes the value unknown at compile time.
  volatile float hidden = value;
  return hidden;
}

TEST(EncoderGraph, DefaultShape) {
  auto graph = encoder_graph(EncoderConfig{});
  ASSERT_TRUE(graph);
  // The default configuration gives 22 tensors, 15 ops and a single output, tensor 21.
  EXPECT_EQ(graph->tensors.size(), 22u);
  EXPECT_EQ(graph->ops.size(), 15u);
  EXPECT_EQ(graph->outputs, std::vector<TensorId>{TensorId{21}});
  const Tensor& out = graph->tensors[21];
  EXPECT_EQ(out.name, "ffn_residual");
  EXPECT_EQ(out.shape, (Shape{32, 64}));
  EXPECT_EQ(out.kind, TensorKind::Output);
  const char* names[] = {"input", "wq", "wk", "wv", "wo", "w1", "w2", "norm1", "q", "k", "v", "k_transpose",
                         "attention_scores", "attention_softmax", "attention_context", "attention_projection",
                         "attention_residual", "norm2", "ffn_up", "ffn_gelu", "ffn_down", "ffn_residual"};
  for (std::size_t i = 0; i < 22; ++i) EXPECT_EQ(graph->tensors[i].name, names[i]);
  // w1 is 64 by 256 and the attention scores 32 by 32, matching a width of 64, a feed-forward
  // width of 256 and 32 rows.
  EXPECT_EQ(graph->tensors[5].shape, (Shape{64, 256}));
  EXPECT_EQ(graph->tensors[11].shape, (Shape{64, 32}));
  EXPECT_EQ(graph->tensors[12].shape, (Shape{32, 32}));
  EXPECT_EQ(graph->ops[0].kind, OpKind{OpKind::LayerNorm{1e-5f}});
  EXPECT_EQ(graph->ops[6].kind, OpKind{OpKind::Softmax{1}});
  // Op 9 adds the original input, tensor 0, to attention_projection, tensor 15, giving the
  // residual.
  EXPECT_EQ(graph->ops[9].inputs, (std::vector<TensorId>{TensorId{0}, TensorId{15}}));
  EXPECT_TRUE(graph->validate());
}

TEST(EncoderGraph, Dimensions) {
  // Head counts 3 and 0 and zero sizes are refused with one message, while 4 and 64 heads are
  // accepted for width 64.
  EXPECT_EQ(encoder_graph({32, 64, 3, 256}).error().to_string(), "invalid graph: invalid encoder dimensions");
  EXPECT_EQ(encoder_graph({32, 64, 0, 256}).error().to_string(), "invalid graph: invalid encoder dimensions");
  EXPECT_EQ(encoder_graph({0, 64, 4, 256}).error().to_string(), "invalid graph: invalid encoder dimensions");
  EXPECT_EQ(encoder_graph({32, 0, 4, 256}).error().to_string(), "invalid graph: invalid encoder dimensions");
  auto many_heads = encoder_graph({32, 64, 64, 256});
  ASSERT_TRUE(many_heads);
  EXPECT_EQ(many_heads->tensors.size(), 22u);
  // A feed-forward width of 0 still builds, but validate then rejects the empty w1.
  auto no_ffn = encoder_graph({32, 64, 4, 0});
  ASSERT_TRUE(no_ffn);
  EXPECT_EQ(no_ffn->validate().error().to_string(), "invalid graph: invalid tensor w1");
}

TEST(EncoderWeights, DeterministicValues) {
  EncoderWeights w = EncoderWeights::deterministic(EncoderConfig{});
  // Sizes follow the shapes: 64 x 64 = 4096 for wq, and 64 x 256 = 16384 for w1 and w2.
  EXPECT_EQ(w.wq.size(), 4096u);
  EXPECT_EQ(w.w1.size(), 16384u);
  EXPECT_EQ(w.w2.size(), 16384u);
  // Recomputing the scale with the same float operations lets the first elements be compared
  // exactly.
  const float root_h = std::sqrt(50.0f * 64.0f);
  const float root_f = std::sqrt(50.0f * 256.0f);
  EXPECT_EQ(w.wq[0], -19.0f / root_h);  // n = 31
  EXPECT_EQ(w.wk[0], 12.0f / root_h);   // n = 62
  // The near values are integers over the same roots, e.g. 0.0353553 is 2 / sqrt(3200) and
  // 0.0707107 is 8 / sqrt(12800).
  EXPECT_NEAR(w.wq[1], -0.0353553f, 1e-7);
  EXPECT_NEAR(w.wq[2], 0.2651650f, 1e-7);
  EXPECT_NEAR(w.w1[0], 0.0707107f, 1e-7);
  EXPECT_NEAR(w.w1[2], 0.6717514f, 1e-7);
  EXPECT_EQ(w.w2[0], 35.0f / root_f);
  EXPECT_NEAR(w.w2[1], -0.4331029f, 1e-7);
  EXPECT_NEAR(w.w2[2], -0.2828427f, 1e-7);
}

TEST(ReferenceBlocks, Gelu) {
  // gelu(0) must be exactly 0; gelu(1) and gelu(-1) are within 1e-6 of the tanh form.
  EXPECT_EQ(gelu(opaque(0.0f)), 0.0f);
  EXPECT_NEAR(gelu(opaque(1.0f)), 0.8411920f, 1e-6);
  EXPECT_NEAR(gelu(opaque(-1.0f)), -0.1588080f, 1e-6);
  // The half is formed first and multiplied last: (0.5 x) (1 + tanh(...)).
  const float x = opaque(0.75f);
  // Same constants and the same grouping x * (x * x) as the kernel, so only an identical
  // evaluation order passes EXPECT_EQ.
  const float inner = 0.7978846f * (x + 0.044715f * (x * (x * x)));
  EXPECT_EQ(gelu(x), (0.5f * x) * (1.0f + tanhf(opaque(inner))));
}

TEST(ReferenceBlocks, Softmax) {
  // Row one is four equal values and must give exactly 0.25 each; in row two, 1e30 dominates, so
  // every other exponent underflows to 0.
  std::vector<float> values{opaque(2.0f), 2.0f, 2.0f, 2.0f, opaque(1e30f), 0.0f, -1e30f, 5.0f};
  softmax_rows(values, 2, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(values[i], 0.25f);
  // exp(0) over a sum of 1 plus zeros gives exactly 1.
  EXPECT_EQ(values[4], 1.0f);
  EXPECT_EQ(values[5], 0.0f);
  EXPECT_EQ(values[6], 0.0f);
  EXPECT_EQ(values[7], 0.0f);
  // The maximum ignores NaN operands.
  std::vector<float> with_nan{opaque(std::numeric_limits<float>::quiet_NaN()), 0.0f};
  softmax_rows(with_nan, 1, 2);
  EXPECT_TRUE(std::isnan(with_nan[0]));
}

TEST(ReferenceBlocks, LayerNorm) {
  // A constant row has zero variance and zero deviation, so every output is 0.
  std::vector<float> ones(64, opaque(1.0f));
  EXPECT_EQ(layer_norm(ones, 1, 64, 1e-5f), std::vector<float>(64, 0.0f));
  std::vector<float> row{opaque(1.0f), 2.0f, 3.0f, 4.0f};
  std::vector<float> normed = layer_norm(row, 1, 4, 1e-5f);
  // Row 1..4 has mean 2.5 and population variance (2.25 + 0.25 + 0.25 + 2.25) / 4 = 1.25, so the
  // ends are ±1.5 / sqrt(1.25 + eps).
  const float scale = 1.0f / std::sqrt(opaque(1.25f) + 1e-5f);
  EXPECT_EQ(normed[0], -1.5f * scale);
  EXPECT_EQ(normed[3], 1.5f * scale);
}

TEST(ReferenceBlocks, MatmulAddsProductThenAccumulator) {
  // Summed left to right, 1e8 + 1 - 1e8 is 0 in single precision.
  std::vector<float> left{opaque(1e8f), 1.0f, -1e8f};
  std::vector<float> right{1.0f, 1.0f, 1.0f};
  EXPECT_EQ(matmul(left, right, 1, 3, 1), std::vector<float>{0.0f});
  // a is 2 x 3 and b is 3 x 2 ([1 0], [0 1], [1 1]), so row [1 2 3] gives [1 + 3, 2 + 3] = [4, 5]
  // and row [4 5 6] gives [10, 11].
  std::vector<float> a{1, 2, 3, 4, 5, 6};
  std::vector<float> b{1, 0, 0, 1, 1, 1};
  EXPECT_EQ(matmul(a, b, 2, 3, 2), (std::vector<float>{4, 5, 10, 11}));
}

TEST(EncoderReference, InputSizeAndZeroInput) {
  const EncoderConfig config;
  const EncoderWeights weights = EncoderWeights::deterministic(config);
  // The default encoder takes 32 x 64 = 2048 input values, so 2047 is refused.
  std::vector<float> short_input(2047, 0.0f);
  EXPECT_EQ(encoder_reference(config, short_input, weights).error().to_string(),
            "invalid graph: encoder input size mismatch");
  // All-zero input must give all-zero output through every block.
  std::vector<float> zeros(2048, opaque(0.0f));
  auto output = encoder_reference(config, zeros, weights);
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, std::vector<float>(2048, 0.0f));
  // Default-constructed weights are refused for their size before anything is computed.
  EXPECT_EQ(encoder_reference(config, zeros, EncoderWeights{}).error().to_string(),
            "invalid graph: encoder weights size mismatch");
}

}  // namespace
}  // namespace dad_compiler
