// Legacy DADIMG import of a full-size image: the whole tile memory as the
// template and `tiles` tiles, each changed by one two-byte patch (so every
// tile is copied, checksummed and hashed), or none changed (every tile
// shares the template).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "dad_package/application.hpp"

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<std::uint8_t> full_image(std::uint32_t tiles, bool patched) {
  constexpr std::uint32_t image_size = 0x9C000;
  std::size_t records_end = 40 + 16 * std::size_t{tiles};
  std::vector<std::uint8_t> file(records_end + image_size);
  std::copy_n("DADIMG1", 8, file.begin());
  std::uint32_t header[] = {1, tiles, 0x4C000, image_size, 0x4C000, 0, 0, 0};
  for (std::size_t i = 0; i < 8; ++i) put_u32(file, 8 + 4 * i, header[i]);
  for (std::size_t i = 0; i < image_size; ++i) file[records_end + i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> image(file.begin() + records_end, file.end());
  put_u32(file, 28, dad_package::crc32(image));
  for (std::uint32_t tile = 0; tile < tiles; ++tile) {
    std::size_t record = 40 + 16 * std::size_t{tile};
    std::size_t stream = file.size();
    std::vector<std::uint8_t> tile_image = image;
    if (patched) {
      std::uint32_t offset = tile * 400;
      file.resize(stream + 10);
      put_u32(file, stream, offset);
      put_u32(file, stream + 4, 2);
      file[stream + 8] = tile_image[offset] = static_cast<std::uint8_t>(tile);
      file[stream + 9] = tile_image[offset + 1] = static_cast<std::uint8_t>(tile >> 8);
    }
    put_u32(file, record, static_cast<std::uint32_t>(stream));
    put_u32(file, record + 8, static_cast<std::uint32_t>(file.size() - stream));
    put_u32(file, record + 12, dad_package::crc32(tile_image));
  }
  return file;
}

void BM_ImportDadimg(benchmark::State& state) {
  auto tiles = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::uint8_t> file = full_image(tiles, state.range(1) != 0);
  for (auto _ : state) {
    auto application = dad_package::Application::import_dadimg(file);
    if (!application) state.SkipWithError(application.error().to_string().c_str());
    benchmark::DoNotOptimize(application);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * tiles * 0x9C000);
}

}  // namespace

BENCHMARK(BM_ImportDadimg)->ArgNames({"tiles", "patched"})->Args({1472, 1})->Args({1472, 0})
    ->Unit(benchmark::kMillisecond);
