// The encoder commands: "encoder-reference" computes the example layer on
// the host for a fixed input and prints a checksum line; "encoder-plan"
// compiles the example graph, lowers its exchanges for the D600 and writes
// the plan document.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "commands/handlers.hpp"
#include "dad_compiler/encoder.hpp"

namespace tessel {
namespace {

// Values in [-1, 1) in steps of 1/128: ((13 i mod 257) - 128) / 128.
std::vector<float> encoder_input(std::size_t count) {
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = (static_cast<float>((13 * i) % 257) - 128.0f) / 128.0f;
  return values;
}

// Nine decimals of the exact binary value; non-finite values spelled out.
std::string fixed9(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return fmt::format("{:.9f}", static_cast<double>(value));
}

}  // namespace

Outcome run(const EncoderPlan&) { return std::unexpected(Error::text("encoder-plan is not built yet")); }

Outcome run(const EncoderReference&) {
  const dad_compiler::EncoderConfig config;
  const auto weights = dad_compiler::EncoderWeights::deterministic(config);
  const std::vector<float> input = encoder_input(config.sequence * config.hidden);
  auto output = dad_compiler::encoder_reference(config, input, weights);
  if (!output) return std::unexpected(Error::from(output.error()));

  float checksum = -0.0f;
  float minimum = std::numeric_limits<float>::infinity();
  float maximum = -std::numeric_limits<float>::infinity();
  for (float value : *output) {
    checksum = checksum + value;
    if (value < minimum) minimum = value;
    if (value > maximum) maximum = value;
  }
  fmt::print("elements={} checksum={} min={} max={}\n", output->size(), fixed9(checksum), fixed9(minimum),
             fixed9(maximum));
  return {};
}

}  // namespace tessel
