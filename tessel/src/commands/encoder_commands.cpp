// The encoder commands: "encoder-reference" computes the example layer on
// the host for a fixed input and prints a checksum line; "encoder-plan"
// compiles the example graph, lowers its exchanges for the D600 and writes
// the plan document.
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "commands/handlers.hpp"
#include "dad_common/file_io.hpp"
#include "dad_common/json.hpp"
#include "dad_common/result.hpp"
#include "dad_common/text.hpp"
#include "dad_compiler/encoder.hpp"
#include "dad_compiler/plan_json.hpp"
#include "dad_compiler/schedule.hpp"
#include "dad_exchange/topology.hpp"
#include "standard_output.hpp"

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

Outcome run(const EncoderPlan& command) {
  DAD_TRY_ASSIGN(const auto graph, dad_compiler::encoder_graph(dad_compiler::EncoderConfig{}));
  dad_compiler::CompilerOptions options;
  options.tile_count = command.tiles;
  DAD_TRY_ASSIGN(const auto schedule, dad_compiler::compile(graph, options));
  DAD_TRY_ASSIGN(const auto exchange, schedule.lower_exchanges(dad_exchange::Topology::d600()));

  // The file is touched only once the whole plan exists.
  const std::string text = dad_common::json::dump(dad_compiler::plan_document(exchange, schedule), true);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  DAD_TRY(dad_common::write_file(command.output, {bytes, text.size()}));

  std::uint32_t launches = 0;
  std::uint64_t cycles = 0;
  for (const auto& phase : exchange) {
    launches += phase.cost.launches;
    cycles += phase.cost.estimated_cycles;
  }
  print_result("ops={} tensors={} phases={} allocations={} tiles={} exchangeLaunches={} exchangeCycles={} output={}\n",
               graph.ops.size(), graph.tensors.size(), schedule.phases.size(), schedule.allocations.size(),
               schedule.tile_count, launches, cycles, dad_common::lossy_utf8(command.output.string()));
  return {};
}

Outcome run(const EncoderReference&) {
  const dad_compiler::EncoderConfig config;
  const auto weights = dad_compiler::EncoderWeights::deterministic(config);
  const std::vector<float> input = encoder_input(config.sequence * config.hidden);
  DAD_TRY_ASSIGN(const auto output, dad_compiler::encoder_reference(config, input, weights));

  float checksum = -0.0f;
  float minimum = std::numeric_limits<float>::infinity();
  float maximum = -std::numeric_limits<float>::infinity();
  for (float value : output) {
    checksum = checksum + value;
    if (value < minimum) minimum = value;
    if (value > maximum) maximum = value;
  }
  print_result("elements={} checksum={} min={} max={}\n", output.size(), fixed9(checksum), fixed9(minimum),
               fixed9(maximum));
  return {};
}

}  // namespace tessel
