// Host-side framing of the loader against plain memcpy, per batch of 64
// tiles of 16,864 bytes (17 full frames each): the whole batch fill as the
// loader runs it (each tile image framed straight from the package), the
// framing alone, and memcpy of the same number of image bytes.
#include <benchmark/benchmark.h>

#include <cstring>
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
      dad_driver::frame_tile_into(std::span(transport).subspan(4096 + t * framed, framed), t, image, image_bytes);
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
