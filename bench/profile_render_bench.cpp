// Encoding a cycle profile into the HTML report, in memory: 1472 tiles of
// 700 samples (about a million), shaped like a compiled program's schedule
// (a few hundred distinct steps, one metadata entry on compute steps). The
// whole command, reading included, and the page in a browser are timed by
// profile-render.sh.
#include <benchmark/benchmark.h>

#include <string>

#include "tessel/profile_report_html.hpp"

namespace {

dad_package::ProfileReport generated_report(std::uint32_t tiles, std::uint32_t per_tile) {
  using Kind = dad_package::ProfileStepKind;
  constexpr Kind kKinds[] = {Kind::Exchange, Kind::Compute, Kind::Synchronization, Kind::Idle};
  dad_package::ProfileReport report;
  report.clock_hz = 1'330'000'000;
  report.tiles.resize(tiles);
  for (std::uint32_t t = 0; t < tiles; ++t) {
    auto& tile = report.tiles[t];
    tile.physical_tile = t;
    std::uint32_t cycle = 1000 + t * 7;
    for (std::uint32_t i = 0; i < per_tile; ++i) {
      dad_package::CycleSample sample;
      std::uint32_t step = i / 4;
      sample.step.phase = step / 2;
      sample.step.epoch = step % 2;
      sample.step.kind = kKinds[i % 4];
      sample.step.operation = "operation." + std::to_string(step % 8);
      if (sample.step.kind == Kind::Compute) {
        sample.step.kernel = "kernel_" + std::to_string(step % 8);
        sample.step.metadata = {{"layer", std::to_string(step / 8 % 12)}};
      }
      sample.start_cycle = cycle;
      cycle += 20 + (t * 31 + i * 17) % 400;
      sample.end_cycle = cycle;
      tile.samples.push_back(std::move(sample));
    }
  }
  return report;
}

void BM_RenderProfileHtml(benchmark::State& state) {
  auto report = generated_report(1472, static_cast<std::uint32_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto page = tessel::render_profile_html(report);
    bytes = page->size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * 1472 * state.range(0));
}
BENCHMARK(BM_RenderProfileHtml)->Arg(700)->Unit(benchmark::kMillisecond);

}  // namespace
