// The transformer-encoder example: its tensor graph for planning,
// reproducible weights, and a host reference computation of one layer in
// single precision. The graph has one attention head over the full width
// and no score scaling; the reference computes multi-head attention with
// scaled scores. The two are independent: the plan holds no values.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "dad_compiler/compile_error.hpp"
#include "dad_compiler/graph.hpp"

namespace dad_compiler {

struct EncoderConfig {
  std::size_t sequence = 32;
  std::size_t hidden = 64;
  std::size_t heads = 4;  // must divide `hidden`
  std::size_t feed_forward = 256;
};

// Row-major weight matrices.
struct EncoderWeights {
  std::vector<float> wq;  // hidden x hidden
  std::vector<float> wk;  // hidden x hidden
  std::vector<float> wv;  // hidden x hidden
  std::vector<float> wo;  // hidden x hidden
  std::vector<float> w1;  // hidden x feed_forward
  std::vector<float> w2;  // feed_forward x hidden

  static EncoderWeights deterministic(EncoderConfig config);
};

[[nodiscard]] std::expected<Graph, CompileError> encoder_graph(EncoderConfig config);

// The layer's output for `input` (sequence x hidden values, row-major).
[[nodiscard]] std::expected<std::vector<float>, CompileError> encoder_reference(EncoderConfig config,
                                                                                std::span<const float> input,
                                                                                const EncoderWeights& weights);

// Building blocks of the reference. The order of every sum is part of the
// result: products are added as `product + accumulator` from +0.0.
std::vector<float> matmul(std::span<const float> left, std::span<const float> right, std::size_t rows,
                          std::size_t inner, std::size_t columns);
void softmax_rows(std::span<float> values, std::size_t rows, std::size_t columns);
std::vector<float> layer_norm(std::span<const float> input, std::size_t rows, std::size_t columns, float epsilon);
float gelu(float x);

}  // namespace dad_compiler
