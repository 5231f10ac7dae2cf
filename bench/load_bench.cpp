// Host-side framing of the loader against plain memcpy, per batch of 64
// tiles of 16,864 bytes (17 full frames each): the whole batch fill as the
// loader runs it (each tile image framed straight from the package), the
// framing alone, and memcpy of the same number of image bytes.
//
// `load_bench --streaming-memcpy N1,N2,...` runs no benchmark: it copies N1,
// N2, ... bytes from a source far larger than the caches, walked forwards,
// into one destination laid out like the transport buffer, and prints two
// times in nanoseconds per size on its own line: the copy into the cached
// destination, then a copy of the next source bytes made after reading the
// rest of the destination, as the simulated device does after every batch.
// bench/load.sh pairs these copies with the framing of the batches of the
// same sizes in a real load, whose tile images come from memory the load
// has not touched for a while.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dad_driver/loader.hpp"

namespace {

constexpr std::uint32_t image_bytes = 16'864;

dad_package::Application batch_application() {
  dad_package::Application app;
  for (std::uint32_t t = 0; t < 64; ++t) {
    std::vector<std::uint8_t> bytes(image_bytes);
    for (std::uint32_t i = 0; i < image_bytes; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + t);
    const std::size_t blob = app.add_blob(std::move(bytes));
    dad_package::TileImage tile;
    tile.physical_tile = t;
    tile.segments.push_back({0x4C010, image_bytes, blob, 0, image_bytes, 7});
    app.tiles.push_back(std::move(tile));
  }
  return app;
}

// A batch as the load frames it, with streaming stores that go past the
// caches to memory; FrameTiles frames the same bytes through the caches.
void FrameBatch(benchmark::State& state) {
  const auto app = batch_application();
  std::vector<std::uint8_t> transport(dad_driver::transport_size);
  std::size_t end = dad_driver::transport_header_bytes;
  for (auto _ : state) {
    end = dad_driver::fill_batch(app, 0, transport, end).value();
    benchmark::DoNotOptimize(transport.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64 * image_bytes);
}
BENCHMARK(FrameBatch);

void FrameTiles(benchmark::State& state) {
  const std::vector<std::uint8_t> image(image_bytes, 0x5A);
  std::vector<std::uint8_t> transport(dad_driver::transport_size);
  const std::size_t framed = dad_driver::frame_count(image_bytes) * dad_driver::frame_bytes;
  for (auto _ : state) {
    for (std::uint32_t t = 0; t < 64; ++t)
      dad_driver::frame_tile_into(std::span(transport).subspan(4096 + t * framed, framed), t, image);
    benchmark::DoNotOptimize(transport.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64 * image_bytes);
}
BENCHMARK(FrameTiles);

void MemcpyBatch(benchmark::State& state) {
  std::vector<std::uint8_t> source(64 * image_bytes, 0x5A);
  std::vector<std::uint8_t> target(dad_driver::transport_size);
  for (auto _ : state) {
    std::memcpy(target.data() + 4096, source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64 * image_bytes);
}
BENCHMARK(MemcpyBatch);

}  // namespace

namespace {

constexpr std::size_t streaming_source_bytes = std::size_t{256} << 20;

std::vector<std::size_t> parse_sizes(std::string_view list) {
  std::vector<std::size_t> sizes;
  while (!list.empty()) {
    const std::size_t comma = std::min(list.find(','), list.size());
    const std::string text(list.substr(0, comma));
    sizes.push_back(std::strtoull(text.c_str(), nullptr, 10));
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  return sizes;
}

int time_streaming_copies(std::string_view list) {
  const std::vector<std::size_t> sizes = parse_sizes(list);
  for (std::size_t size : sizes)
    if (size == 0 || size > streaming_source_bytes || size > dad_driver::transport_size - 4096) {
      std::fprintf(stderr, "load_bench: copy size %zu out of range\n", size);
      return 2;
    }
  // Writing every byte faults the pages in and leaves only the end of the
  // source in the caches; the copies start at its beginning.
  std::vector<std::uint8_t> source(streaming_source_bytes);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
  std::vector<std::uint8_t> target(dad_driver::transport_size, 0);
  std::memcpy(target.data(), source.data() + source.size() - 4096, 4096);  // resolve memcpy before timing it
  std::size_t cursor = 0;
  // The next `size` source bytes copied to the batch area, in nanoseconds.
  const auto timed_copy = [&](std::size_t size) {
    if (cursor + size > source.size()) cursor = 0;
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(target.data() + 4096, source.data() + cursor, size);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(target.data());
    cursor += (size + 4095) / 4096 * 4096;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count();
  };
  std::vector<std::pair<long long, long long>> times;
  for (std::size_t size : sizes) {
    const long long cached = timed_copy(size);
    std::uint64_t sum = 0;
    for (std::size_t at = 4096 + size; at < target.size(); ++at) sum += target[at];
    benchmark::DoNotOptimize(sum);
    times.emplace_back(cached, timed_copy(size));
  }
  for (const auto& [cached, swept] : times) std::printf("%lld %lld\n", cached, swept);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--streaming-memcpy") return time_streaming_copies(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
