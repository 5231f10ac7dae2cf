// Compilation of the encoder example graph at several tile counts. Layouts
// never exceed 64 tiles for this graph, so growth beyond that measures what
// the tile count alone costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <tuple>

#include "dad_common/log.hpp"
#include "dad_compiler/encoder.hpp"
#include "dad_compiler/schedule.hpp"

namespace {

// Log lines would swamp the timing output.
const bool quiet = [] {
  // Fails only without memory, and then the log merely stays on.
  std::ignore = setenv("DAD_LOG", "off", 1);
  dad_common::log::configure_from_environment();
  return true;
}();

void CompileEncoder(benchmark::State& state) {
  const dad_compiler::Graph graph = *dad_compiler::encoder_graph(dad_compiler::EncoderConfig{});
  dad_compiler::CompilerOptions options;
  options.tile_count = static_cast<std::uint16_t>(state.range(0));
  for (auto _ : state) {
    auto schedule = dad_compiler::compile(graph, options);
    if (!schedule) state.SkipWithError("compile failed");
    benchmark::DoNotOptimize(schedule);
  }
}
BENCHMARK(CompileEncoder)->Arg(64)->Arg(512)->Arg(1472)->Unit(benchmark::kMicrosecond);

// Exchange lowering of the compiled encoder on the D600.
void LowerEncoderExchanges(benchmark::State& state) {
  const dad_compiler::Graph graph = *dad_compiler::encoder_graph(dad_compiler::EncoderConfig{});
  dad_compiler::CompilerOptions options;
  options.tile_count = static_cast<std::uint16_t>(state.range(0));
  const dad_compiler::Schedule schedule = *dad_compiler::compile(graph, options);
  const dad_exchange::Topology topology = dad_exchange::Topology::d600();
  for (auto _ : state) {
    auto lowered = schedule.lower_exchanges(topology);
    if (!lowered) state.SkipWithError("lowering failed");
    benchmark::DoNotOptimize(lowered);
  }
}
BENCHMARK(LowerEncoderExchanges)->Arg(64)->Arg(512)->Arg(1472)->Unit(benchmark::kMicrosecond);

}  // namespace
