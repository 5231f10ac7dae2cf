// The encoder layer computed on the host in single precision. The loops run
// in the fixed orders below and every product and sum is rounded on its
// own (the build forbids fused multiply-add), so that the result agrees bit
// for bit with any computation that follows the same steps, up to the C
// library's expf and tanhf.
#include <math.h>

#include <cmath>
#include <limits>

#include "dad_compiler/encoder.hpp"

namespace dad_compiler {
namespace {

// Same value as the graph's normalisations in encoder.cpp.
constexpr float norm_epsilon = 1e-5f;

// Only element counts are compared. wq, wk, wv and wo need hidden x hidden values. w1 and w2 both
// need hidden x feed_forward, since feed_forward x hidden has the same count. With the defaults
// that is 4096 and 16384.
bool weights_fit(const EncoderConfig& config, const EncoderWeights& weights) {
  const std::size_t square = config.hidden * config.hidden;
  const std::size_t wide = config.hidden * config.feed_forward;
  return weights.wq.size() == square && weights.wk.size() == square && weights.wv.size() == square &&
         weights.wo.size() == square && weights.w1.size() == wide && weights.w2.size() == wide;
}

// Scaled dot-product attention of one head, added into `context`.
void attend_head(const EncoderConfig& config, std::size_t head, const std::vector<float>& q,
                 const std::vector<float>& k, const std::vector<float>& v, std::vector<float>& context) {
  // Head `head` owns columns [head x d, head x d + d) of q, k, v and context. With hidden 64 and 4
  // heads, d is 16, head 2 covers columns 32 to 47, and the scores are divided by sqrt(16) = 4.
  // Heads touch disjoint columns, so their order does not change the result.
  const std::size_t s = config.sequence;
  const std::size_t h = config.hidden;
  const std::size_t d = h / config.heads;
  const std::size_t first = head * d;
  const float scale = std::sqrt(static_cast<float>(d));
  std::vector<float> scores(s * s, 0.0f);
  for (std::size_t i = 0; i < s; ++i) {
    for (std::size_t j = 0; j < s; ++j) {
      float accumulator = 0.0f;
      for (std::size_t c = 0; c < d; ++c) accumulator = q[i * h + first + c] * k[j * h + first + c] + accumulator;
      scores[i * s + j] = accumulator / scale;
    }
  }
  // Each row of the s x s scores holds one query's weights over all keys.
  softmax_rows(scores, s, s);
  for (std::size_t i = 0; i < s; ++i) {
    for (std::size_t c = 0; c < d; ++c) {
      float accumulator = 0.0f;
      for (std::size_t j = 0; j < s; ++j) accumulator = scores[i * s + j] * v[j * h + first + c] + accumulator;
      // Assigned rather than accumulated: each head writes each of its columns exactly once.
      context[i * h + first + c] = accumulator;
    }
  }
}

}  // namespace

// Row-major: `left` is rows x inner and `right` is inner x columns, and the spans must hold at
// least that many values. With an inner size of 0, every output stays at +0.0.
std::vector<float> matmul(std::span<const float> left, std::span<const float> right, std::size_t rows,
                          std::size_t inner, std::size_t columns) {
  std::vector<float> output(rows * columns);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      float accumulator = 0.0f;
      for (std::size_t k = 0; k < inner; ++k) accumulator = left[r * inner + k] * right[k * columns + c] + accumulator;
      output[r * columns + c] = accumulator;
    }
  }
  return output;
}

void softmax_rows(std::span<float> values, std::size_t rows, std::size_t columns) {
  for (std::size_t row = 0; row < rows; ++row) {
    std::span<float> slice = values.subspan(row * columns, columns);
    // Starting from -infinity lets any finite value become the maximum. Subtracting the maximum
    // keeps every exponent at or below 0, so expf cannot overflow; for a row [1, 2, 3] the
    // exponents are -2, -1 and 0.
    float maximum = -std::numeric_limits<float>::infinity();
    for (float value : slice) maximum = fmaxf(maximum, value);
    float sum = 0.0f;
    for (float& value : slice) {
      value = expf(value - maximum);
      sum = sum + value;
    }
    // Division starts only after the full sum, so every entry of the row uses the same divisor.
    for (float& value : slice) value = value / sum;
  }
}

std::vector<float> layer_norm(std::span<const float> input, std::size_t rows, std::size_t columns, float epsilon) {
  std::vector<float> output(input.size(), 0.0f);
  const float count = static_cast<float>(columns);
  for (std::size_t row = 0; row < rows; ++row) {
    std::span<const float> slice = input.subspan(row * columns, columns);
    // -0.0 is the exact additive identity, so a one-column row sums to exactly its value, sign
    // included.
    float sum = -0.0f;
    for (float value : slice) sum = sum + value;
    // Mean and variance both divide by the column count. Epsilon inside the root keeps a constant
    // row, whose variance is 0, from dividing by zero. For the row [1, 3] the mean is 2, the
    // variance 1 and the scale 1/sqrt(1 + 1e-5).
    const float mean = sum / count;
    float squares = -0.0f;
    for (float value : slice) squares = squares + (value - mean) * (value - mean);
    const float variance = squares / count;
    const float scale = 1.0f / std::sqrt(variance + epsilon);
    // No gain or bias is applied: outputs are only centred and scaled.
    for (std::size_t c = 0; c < columns; ++c) output[row * columns + c] = (slice[c] - mean) * scale;
  }
  return output;
}

float gelu(float x) {
  // The cube is x times the rounded square, in this grouping. A different grouping can change the
  // last bit.
  const float cube = x * (x * x);
  const float half = 0.5f * x;
  return half * (1.0f + tanhf(0.7978846f * (x + 0.044715f * cube)));
}

std::expected<std::vector<float>, CompileError> encoder_reference(EncoderConfig config, std::span<const float> input,
                                                                  const EncoderWeights& weights) {
  const std::size_t s = config.sequence;
  const std::size_t h = config.hidden;
  const std::size_t f = config.feed_forward;
  // The input size is checked before the dimensions, so a wrong-sized input is reported even when
  // the configuration is also invalid.
  if (input.size() != s * h) return std::unexpected(CompileError::graph("encoder input size mismatch"));
  // The graph builder refuses these too; a head count of 0 would divide by zero.
  if (h == 0 || s == 0 || config.heads == 0 || h % config.heads != 0)
    return std::unexpected(CompileError::graph("invalid encoder dimensions"));
  if (!weights_fit(config, weights)) return std::unexpected(CompileError::graph("encoder weights size mismatch"));

  std::vector<float> normed = layer_norm(input, s, h, norm_epsilon);
  std::vector<float> q = matmul(normed, weights.wq, s, h, h);
  std::vector<float> k = matmul(normed, weights.wk, s, h, h);
  std::vector<float> v = matmul(normed, weights.wv, s, h, h);
  std::vector<float> context(s * h, 0.0f);
  // context starts zeroed and each head fills only its own columns. Because heads divides hidden,
  // the heads together cover every column.
  for (std::size_t head = 0; head < config.heads; ++head) attend_head(config, head, q, k, v, context);
  std::vector<float> projected = matmul(context, weights.wo, s, h, h);
  std::vector<float> residual(s * h);
  // The first residual adds the raw input. The second, below, adds this residual rather than its
  // normalised copy.
  for (std::size_t i = 0; i < residual.size(); ++i) residual[i] = input[i] + projected[i];
  std::vector<float> normed2 = layer_norm(residual, s, h, norm_epsilon);
  std::vector<float> up = matmul(normed2, weights.w1, s, h, f);
  // GELU is applied element by element, in place, to the sequence x feed_forward activations.
  for (float& value : up) value = gelu(value);
  std::vector<float> down = matmul(up, weights.w2, s, f, h);
  std::vector<float> output(s * h);
  for (std::size_t i = 0; i < output.size(); ++i) output[i] = residual[i] + down[i];
  return output;
}

}  // namespace dad_compiler
