// Cutting a tile image into 1024-byte frames: a fixed 16-byte header (frame
// number, tile, last-frame flag, 0), 992 payload bytes and sixteen 0xFF
// bytes, so the bootloader walks a batch by frame count alone.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dad_common/little_endian.hpp"
#include "dad_driver/loader.hpp"

namespace dad_driver {

namespace {

using Run = dad_package::TileImageLayout::Run;

// The last-frame flag field of frame `k` of `frames`.
constexpr std::uint32_t frame_flag(std::size_t k, std::size_t frames) { return k + 1 == frames ? last_frame_flag : 0; }

// Frame `k` of `frames` into the frame_bytes at `frame`. Its payload is
// image bytes [start, stop): run bytes where a run covers them, zeros
// elsewhere (gaps and the zero extension). `next_run` is the first run
// that may still reach this frame, and moves on past the runs it ends.
void write_frame(std::uint8_t* frame, std::size_t k, std::size_t frames, std::uint32_t physical_tile,
                 std::span<const Run> runs, std::size_t& next_run) {
  using dad_common::store_le;
  const std::span<std::uint8_t> header(frame, 16);
  // A frame holds far more than its header, so every field fits.
  [[maybe_unused]] const bool written = store_le<std::uint32_t>(header, 0, static_cast<std::uint32_t>(k)) &&
                                        store_le<std::uint32_t>(header, 4, physical_tile) &&
                                        store_le<std::uint32_t>(header, 8, frame_flag(k, frames)) &&
                                        store_le<std::uint32_t>(header, 12, 0);
  assert(written);
  const std::size_t start = k * frame_payload_bytes;
  const std::size_t stop = start + frame_payload_bytes;
  std::uint8_t* payload = frame + 16;
  for (std::size_t at = start; at < stop;) {
    while (next_run < runs.size() && runs[next_run].at + runs[next_run].bytes.size() <= at) ++next_run;
    if (next_run < runs.size() && runs[next_run].at <= at) {
      const auto& run = runs[next_run];
      const std::size_t end = std::min<std::size_t>(run.at + run.bytes.size(), stop);
      std::memcpy(payload + (at - start), run.bytes.data() + (at - run.at), end - at);
      at = end;
    } else {
      const std::size_t end = next_run < runs.size() ? std::min<std::size_t>(runs[next_run].at, stop) : stop;
      std::memset(payload + (at - start), 0, end - at);
      at = end;
    }
  }
  std::memset(payload + frame_payload_bytes, 0xFF, frame_bytes - 16 - frame_payload_bytes);
}

#if defined(__SSE2__)
// The same frame written with streaming stores, which skip reading each
// line into the caches before overwriting it. `frame` is 16-byte aligned.
// A payload that lies inside one run goes straight from the run; any other
// is put together on the stack first.
void stream_frame(std::uint8_t* frame, std::size_t k, std::size_t frames, std::uint32_t physical_tile,
                  std::span<const Run> runs, std::size_t& next_run) {
  const std::size_t start = k * frame_payload_bytes;
  while (next_run < runs.size() && runs[next_run].at + runs[next_run].bytes.size() <= start) ++next_run;
  auto* out = reinterpret_cast<__m128i*>(frame);
  if (next_run < runs.size() && runs[next_run].at <= start &&
      runs[next_run].at + runs[next_run].bytes.size() >= start + frame_payload_bytes) {
    const std::uint8_t* payload = runs[next_run].bytes.data() + (start - runs[next_run].at);
    // x86 is little-endian, so the lanes land as the header's fields.
    _mm_stream_si128(out, _mm_setr_epi32(static_cast<int>(k), static_cast<int>(physical_tile),
                                         static_cast<int>(frame_flag(k, frames)), 0));
    for (std::size_t i = 0; i < frame_payload_bytes / 16; ++i)
      _mm_stream_si128(out + 1 + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(payload + 16 * i)));
    _mm_stream_si128(out + frame_bytes / 16 - 1, _mm_set1_epi8(static_cast<char>(0xFF)));
    return;
  }
  alignas(16) std::uint8_t staged[frame_bytes];
  write_frame(staged, k, frames, physical_tile, runs, next_run);
  for (std::size_t i = 0; i < frame_bytes / 16; ++i)
    _mm_stream_si128(out + i, _mm_load_si128(reinterpret_cast<const __m128i*>(staged) + i));
}
#endif

}  // namespace

void frame_runs_into(std::span<std::uint8_t> out, std::uint32_t physical_tile, std::span<const Run> runs,
                     [[maybe_unused]] FrameStores stores) {
  // The frames are the ones `out` holds, so none can run past it.
  const std::size_t frames = out.size() / frame_bytes;
  std::size_t next_run = 0;
#if defined(__SSE2__)
  if (stores == FrameStores::streaming && reinterpret_cast<std::uintptr_t>(out.data()) % 16 == 0) {
    for (std::size_t k = 0; k < frames; ++k)
      stream_frame(out.data() + k * frame_bytes, k, frames, physical_tile, runs, next_run);
    // Streaming stores are weakly ordered: make them visible before the
    // frames are handed over.
    _mm_sfence();
    return;
  }
#endif
  for (std::size_t k = 0; k < frames; ++k)
    write_frame(out.data() + k * frame_bytes, k, frames, physical_tile, runs, next_run);
}

void frame_tile_into(std::span<std::uint8_t> out, std::uint32_t physical_tile, std::span<const std::uint8_t> image,
                     FrameStores stores) {
  const Run whole{0, image};
  frame_runs_into(out, physical_tile, std::span(&whole, 1), stores);
}

Result<std::vector<std::uint8_t>> frame_tile(std::uint32_t physical_tile, std::span<const std::uint8_t> image) {
  if (image.empty()) return std::unexpected(DriverError::invalid("cannot frame empty tile image"));
  std::vector<std::uint8_t> framed(frame_count(image.size()) * frame_bytes);
  frame_tile_into(framed, physical_tile, image);
  return framed;
}

}  // namespace dad_driver
