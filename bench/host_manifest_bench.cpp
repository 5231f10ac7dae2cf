// Host manifest parsing of `calls` host calls followed by as many input
// slices, each naming the last call defined: the slice lines' call lookup
// must not grow with the number of calls.
#include <benchmark/benchmark.h>

#include <string>

#include "tessel/host_manifest.hpp"

namespace {

std::string manifest(int calls) {
  std::string text = "DAD-HOST-EXCHANGE 1\npage 0 4096\n";
  for (int i = 0; i < calls; ++i) text += "call c" + std::to_string(1000000 + i) + " 1 1\n";
  std::string last = "c" + std::to_string(1000000 + calls - 1);
  for (int i = 0; i < calls; ++i) text += "input " + last + " 0 0 0 4\n";
  return text;
}

void BM_ParseHostManifest(benchmark::State& state) {
  std::string text = manifest(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto exchange = tessel::parse_host_manifest(text);
    if (!exchange) state.SkipWithError(exchange.error().message.c_str());
    benchmark::DoNotOptimize(exchange);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_ParseHostManifest)->ArgName("calls")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
