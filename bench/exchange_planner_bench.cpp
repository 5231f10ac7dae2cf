// Planning speed on the D600: one point-to-point plan, one multicast to
// every other tile, and joining many rows into one tile program.
#include <benchmark/benchmark.h>

#include <vector>

#include "dad_exchange/plan_program_builder.hpp"
#include "dad_exchange/topology.hpp"

namespace {

using namespace dad_exchange;

void BM_PointToPoint(benchmark::State& state) {
  const Topology topology = Topology::d600();
  std::uint16_t receiver = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(topology.point_to_point(0, receiver, 4148));
    receiver = receiver % 1471 + 1;
  }
}
BENCHMARK(BM_PointToPoint);

void BM_MulticastToAllTiles(benchmark::State& state) {
  const Topology topology = Topology::d600();
  std::vector<std::uint16_t> others;
  for (std::uint16_t t = 1; t < 1472; ++t) others.push_back(t);
  for (auto _ : state) benchmark::DoNotOptimize(topology.multicast(0, others, 100, 0));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(others.size()));
}
BENCHMARK(BM_MulticastToAllTiles);

void BM_ProgramOfManyRows(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    PlanProgramBuilder builder;
    // Each row waits until 4 cycles after the previous one ended, then sends one word.
    for (std::uint32_t i = 0; i < rows; ++i) {
      const Row row = {row_entry_word, delay(5 * i + 3), *encode_send(0, 1, 0), row_return_word, 0, 0, 0, 0, 0};
      benchmark::DoNotOptimize(builder.append_scheduled_row(row));
    }
    benchmark::DoNotOptimize(std::move(builder).finish(5 * rows));
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_ProgramOfManyRows)->Arg(1000)->Arg(50000);

}  // namespace
