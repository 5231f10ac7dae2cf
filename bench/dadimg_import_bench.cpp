// Legacy DADIMG import of a full-size image: the whole tile memory as the
// template and `tiles` tiles, each changed by one two-byte patch (so every
// tile is copied, checksummed and hashed), or none changed (every tile
// shares the template).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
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

// `tiles` records reading suffixes of one run of `entries` empty entries
// that ends the file, with a template of `image_size` bytes: the worst
// overlap of patch streams. Every stream is sound; the walk is bounded, so
// the time follows the file size (the import is refused once the bound is
// reached, or succeeds within it).
std::vector<std::uint8_t> overlapping_streams(std::uint32_t tiles, std::uint32_t entries, std::uint32_t image_size) {
  std::size_t records_end = 40 + 16 * std::size_t{tiles};
  std::size_t run = records_end + image_size;
  std::vector<std::uint8_t> file(run + 8 * std::size_t{entries});
  std::copy_n("DADIMG1", 8, file.begin());
  std::vector<std::uint8_t> image(image_size, 0x5A);
  std::copy(image.begin(), image.end(), file.begin() + static_cast<std::ptrdiff_t>(records_end));
  std::uint32_t crc = dad_package::crc32(image);
  std::uint32_t header[] = {1, tiles, 0x4C000, image_size, 0x4C000, crc, 0, 0};
  for (std::size_t i = 0; i < 8; ++i) put_u32(file, 8 + 4 * i, header[i]);
  for (std::uint32_t tile = 0; tile < tiles; ++tile) {
    std::size_t record = 40 + 16 * std::size_t{tile};
    std::size_t start = run + 8 * std::size_t{tile % entries};
    put_u32(file, record, static_cast<std::uint32_t>(start));
    put_u32(file, record + 4, static_cast<std::uint32_t>(start >> 32));
    put_u32(file, record + 8, static_cast<std::uint32_t>(file.size() - start));
    put_u32(file, record + 12, crc);
  }
  return file;
}

void BM_ImportOverlappingStreams(benchmark::State& state) {
  auto tiles = static_cast<std::uint32_t>(state.range(0));
  auto entries = static_cast<std::uint32_t>(state.range(1));
  auto image_size = static_cast<std::uint32_t>(state.range(2));
  std::vector<std::uint8_t> file = overlapping_streams(tiles, entries, image_size);
  bool imported = false;
  for (auto _ : state) {
    auto application = dad_package::Application::import_dadimg(file);
    imported = application.has_value();
    benchmark::DoNotOptimize(application);
  }
  state.counters["imported"] = imported;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

// A template of `image_size` bytes and `tiles` tiles, each rewriting one
// byte with its own value: every tile is the template. Larger than tile
// memory, only tile 0 is built and the others are checked from their
// writes; within it, the changes show every image to be the template. The
// time follows the file, not tiles times the image.
std::vector<std::uint8_t> rewritten_bytes(std::uint32_t tiles, std::uint32_t image_size) {
  std::size_t records_end = 40 + 16 * std::size_t{tiles};
  std::vector<std::uint8_t> file(records_end + image_size);
  std::copy_n("DADIMG1", 8, file.begin());
  std::uint32_t crc = dad_package::crc32(std::span(file).subspan(records_end));
  std::uint32_t header[] = {1, tiles, 0x4C000, image_size, 0x4C000, crc, 0, 0};
  for (std::size_t i = 0; i < 8; ++i) put_u32(file, 8 + 4 * i, header[i]);
  for (std::uint32_t tile = 0; tile < tiles; ++tile) {
    std::size_t record = 40 + 16 * std::size_t{tile};
    std::size_t stream = file.size();
    file.resize(stream + 9);
    put_u32(file, stream, static_cast<std::uint32_t>((std::uint64_t{tile} * 4099) % image_size));
    put_u32(file, stream + 4, 1);
    put_u32(file, record, static_cast<std::uint32_t>(stream));
    put_u32(file, record + 8, 9);
    put_u32(file, record + 12, crc);
  }
  return file;
}

void BM_ImportRewrittenBytes(benchmark::State& state) {
  std::vector<std::uint8_t> file =
      rewritten_bytes(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  for (auto _ : state) {
    auto application = dad_package::Application::import_dadimg(file);
    benchmark::DoNotOptimize(application);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

}  // namespace

BENCHMARK(BM_ImportDadimg)->ArgNames({"tiles", "patched"})->Args({1472, 1})->Args({1472, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportOverlappingStreams)
    ->ArgNames({"tiles", "entries", "image"})
    ->Args({16000, 32000, 1})
    ->Args({160000, 320000, 1})
    ->Args({64, 1250000, 0x9C000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportRewrittenBytes)
    ->ArgNames({"tiles", "image"})
    ->Args({300, 8000000})
    ->Args({30000, 8000000})
    ->Args({100000, 0x9C000})
    ->Unit(benchmark::kMillisecond);
