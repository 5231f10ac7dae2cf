// The encoder example's graph and its deterministic weights.
#include "dad_compiler/encoder.hpp"

#include <cmath>

#include "dad_common/result.hpp"

namespace dad_compiler {
namespace {

// Used by both normalisations of the graph; encoder_reference.cpp keeps its own constant with the
// same value.
constexpr float norm_epsilon = 1e-5f;

// Each value depends only on its flat index and the seed, so the same call always gives the same
// matrix. Each n lies in 0..100, so every numerator lies in [-50, 50], and the divisor is sqrt(50
// x rows). For 64 rows the divisor is sqrt(3200), about 56.6, which keeps every entry within about
// ±0.88.
std::vector<float> weight_matrix(std::size_t rows, std::size_t columns, std::size_t seed) {
  std::vector<float> values(rows * columns);
  const float denominator = std::sqrt(50.0f * static_cast<float>(rows));
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::size_t n = (i * 17 + seed * 31) % 101;
    float numerator = static_cast<float>(n) + -50.0f;
    values[i] = numerator / denominator;
  }
  return values;
}

}  // namespace

// Each matrix gets its own seed, 1 to 6, which shifts its pattern. w1 is hidden x feed_forward and
// w2 the reverse, matching the shapes declared in encoder_graph.
EncoderWeights EncoderWeights::deterministic(EncoderConfig config) {
  const std::size_t h = config.hidden;
  const std::size_t f = config.feed_forward;
  return EncoderWeights{weight_matrix(h, h, 1), weight_matrix(h, h, 2), weight_matrix(h, h, 3),
                        weight_matrix(h, h, 4), weight_matrix(h, f, 5), weight_matrix(f, h, 6)};
}

// `heads` is only checked for dividing the hidden width and is not used in the graph below. The
// check keeps the same configurations acceptable here as in encoder_reference.
std::expected<Graph, CompileError> encoder_graph(EncoderConfig config) {
  const std::size_t s = config.sequence;
  const std::size_t h = config.hidden;
  const std::size_t f = config.feed_forward;
  if (h == 0 || s == 0 || config.heads == 0 || h % config.heads != 0)
    return std::unexpected(CompileError::graph("invalid encoder dimensions"));

  Graph graph;
  TensorId input = graph.input("input", {s, h});
  TensorId wq = graph.weight("wq", {h, h});
  TensorId wk = graph.weight("wk", {h, h});
  TensorId wv = graph.weight("wv", {h, h});
  TensorId wo = graph.weight("wo", {h, h});
  TensorId w1 = graph.weight("w1", {h, f});
  TensorId w2 = graph.weight("w2", {f, h});
  // The permutation for k_transpose turns k from sequence x hidden into hidden x sequence, so that
  // q times it gives sequence x sequence scores.
  const std::size_t swap[] = {1, 0};
  DAD_TRY_ASSIGN(const TensorId norm1, graph.layer_norm("norm1", input, norm_epsilon));
  DAD_TRY_ASSIGN(const TensorId q, graph.matmul("q", norm1, wq));
  DAD_TRY_ASSIGN(const TensorId k, graph.matmul("k", norm1, wk));
  DAD_TRY_ASSIGN(const TensorId v, graph.matmul("v", norm1, wv));
  DAD_TRY_ASSIGN(const TensorId k_transpose, graph.transpose("k_transpose", k, swap));
  DAD_TRY_ASSIGN(const TensorId scores, graph.matmul("attention_scores", q, k_transpose));
  // Axis 1 is the key axis of the sequence x sequence scores, so each query row is normalised over
  // all keys.
  DAD_TRY_ASSIGN(const TensorId softmax, graph.softmax("attention_softmax", scores, 1));
  DAD_TRY_ASSIGN(const TensorId context, graph.matmul("attention_context", softmax, v));
  DAD_TRY_ASSIGN(const TensorId projection, graph.matmul("attention_projection", context, wo));
  // The residual adds the raw input, not norm1. The second residual below adds this sum, not
  // norm2.
  DAD_TRY_ASSIGN(const TensorId residual, graph.add("attention_residual", input, projection));
  DAD_TRY_ASSIGN(const TensorId norm2, graph.layer_norm("norm2", residual, norm_epsilon));
  DAD_TRY_ASSIGN(const TensorId up, graph.matmul("ffn_up", norm2, w1));
  DAD_TRY_ASSIGN(const TensorId activated, graph.gelu("ffn_gelu", up));
  DAD_TRY_ASSIGN(const TensorId down, graph.matmul("ffn_down", activated, w2));
  DAD_TRY_ASSIGN(const TensorId output, graph.add("ffn_residual", residual, down));
  // Only the final residual sum is marked as a graph result.
  graph.mark_output(output);
  return graph;
}

}  // namespace dad_compiler
