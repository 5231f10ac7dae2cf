// The host side of one host call without the device: writing the inputs,
// poisoning the outputs and gathering them back, for calls whose bytes are
// cut into page-sized slices. This is what a call costs beyond its handshakes.
#include <benchmark/benchmark.h>

#include <vector>

#include "dad_driver/host_session.hpp"

namespace {

// `pages` pages of 4096 bytes; the call reads and writes every page whole.
struct CallFixture {
  dad_driver::HostPageMap pages;
  dad_package::HostCall call{"bench", 1, 1, {}, {}};
  std::vector<std::uint8_t> arena;
  std::vector<std::uint8_t> input;

  explicit CallFixture(std::uint32_t count) : arena(std::size_t{count} * 4096), input(std::size_t{count} * 2048, 7) {
    for (std::uint32_t p = 0; p < count; ++p) {
      pages[p] = {std::size_t{p} * 4096, 4096};
      call.inputs.push_back({p, 0, std::uint64_t{p} * 2048, 2048});
      call.outputs.push_back({p, 2048, std::uint64_t{p} * 2048, 2048});
    }
  }
};

void HostCallArenaEdits(benchmark::State& state) {
  CallFixture f(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    if (!dad_driver::copy_input(f.arena, f.pages, f.call, f.input)) state.SkipWithError("copy_input failed");
    if (!dad_driver::poison_output(f.arena, f.pages, f.call)) state.SkipWithError("poison_output failed");
    auto output = dad_driver::copy_output(f.arena, f.pages, f.call);
    if (!output) state.SkipWithError("copy_output failed");
    benchmark::DoNotOptimize(output);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 4096);
}
BENCHMARK(HostCallArenaEdits)->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
