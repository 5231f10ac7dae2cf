// The JSON writer over documents shaped like the program's largest ones:
// wide records of numbers (profile query rows) and deep free-form objects
// keyed by tile number (the plan document).
#include <benchmark/benchmark.h>

#include "dad_common/json.hpp"
#include "dad_common/text.hpp"

namespace {

// Builds `rows` records of five fields mixing a string, unsigned integers and doubles, so the
// writer formats every kind of number; ordered_json keeps the fields in insertion order.
nlohmann::ordered_json query_rows(int rows) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < rows; ++i) {
    list.push_back({{"name", "kernel_" + std::to_string(i)},
                    {"samples", i * 7u},
                    {"phase_cycles", 1234567ull * static_cast<unsigned long long>(i)},
                    {"mean", 1.0 / (i + 3)},
                    {"milliseconds", i * 0.00125}});
  }
  return list;
}

// Keys are decimal tile numbers, which plain json sorts as strings ("10" before "2"); each tile's
// address lies 64 bytes past the previous one's.
nlohmann::json tile_map(int tiles) {
  nlohmann::json map = nlohmann::json::object();
  for (int tile = 0; tile < tiles; ++tile) {
    map[std::to_string(tile)] = {{"address", 0x4c000 + tile * 64}, {"rows", {0x41800003u, 0x43a00000u, 0u, 0u}}};
  }
  return map;
}

void BM_DumpRecordsCompact(benchmark::State& state) {
  // Built before the loop, so only the dump is timed.
  auto rows = query_rows(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(dad_common::json::dump(rows, false));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DumpRecordsCompact)->Arg(1000);

void BM_DumpTileMapPretty(benchmark::State& state) {
  auto map = tile_map(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(dad_common::json::dump(map, true));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DumpTileMapPretty)->Arg(1472);

void BM_FloatText(benchmark::State& state) {
  // Growing by 0.01% per iteration gives each call a different double: after 10,000 iterations
  // 0.000123 has become about 0.000334.
  double value = 0.000123;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dad_common::json::float_text(value));
    value *= 1.0001;
  }
}
BENCHMARK(BM_FloatText);

void BM_DebugString(benchmark::State& state) {
  // Built once from 64 copies of one fragment, so bytes processed count the whole text per call.
  std::string text;
  for (int i = 0; i < 64; ++i) text += "kernel_\xc3\xa9\xe6\x97\xa5\t";
  for (auto _ : state) benchmark::DoNotOptimize(dad_common::debug_string(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DebugString);

}  // namespace
