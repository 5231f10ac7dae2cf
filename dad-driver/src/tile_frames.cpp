// Cutting a tile image into 1024-byte frames: a fixed 16-byte header (frame
// number, tile, last-frame flag, 0), 992 payload bytes and sixteen 0xFF
// bytes, so the bootloader walks a batch by frame count alone.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "dad_common/little_endian.hpp"
#include "dad_driver/loader.hpp"

namespace dad_driver {

namespace {

// The header of frame `k` of `frames`, written into the frame's first 16 bytes.
void write_frame_header(std::span<std::uint8_t> frame, std::size_t k, std::size_t frames, std::uint32_t physical_tile) {
  using dad_common::store_le;
  // A frame holds far more than its header, so every field fits.
  [[maybe_unused]] const bool written = store_le<std::uint32_t>(frame, 0, static_cast<std::uint32_t>(k)) &&
                                        store_le<std::uint32_t>(frame, 4, physical_tile) &&
                                        store_le<std::uint32_t>(frame, 8, k + 1 == frames ? last_frame_flag : 0) &&
                                        store_le<std::uint32_t>(frame, 12, 0);
  assert(written);
}

}  // namespace

void frame_runs_into(std::span<std::uint8_t> out, std::uint32_t physical_tile,
                     std::span<const dad_package::TileImageLayout::Run> runs, std::size_t padded_length) {
  const std::size_t frames = frame_count(padded_length);
  assert(out.size() == frames * frame_bytes);
  std::size_t next_run = 0;
  for (std::size_t k = 0; k < frames; ++k) {
    const std::span<std::uint8_t> frame = out.subspan(k * frame_bytes, frame_bytes);
    write_frame_header(frame, k, frames, physical_tile);
    // The payload is image bytes [start, stop): run bytes where a run
    // covers them, zeros elsewhere (gaps and the zero extension).
    const std::size_t start = k * frame_payload_bytes;
    const std::size_t stop = start + frame_payload_bytes;
    std::uint8_t* payload = frame.data() + 16;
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
}

void frame_tile_into(std::span<std::uint8_t> out, std::uint32_t physical_tile, std::span<const std::uint8_t> image,
                     std::size_t padded_length) {
  const dad_package::TileImageLayout::Run whole{0, image};
  frame_runs_into(out, physical_tile, std::span(&whole, 1), padded_length);
}

Result<std::vector<std::uint8_t>> frame_tile(std::uint32_t physical_tile, std::span<const std::uint8_t> image) {
  if (image.empty()) return std::unexpected(DriverError::invalid("cannot frame empty tile image"));
  std::vector<std::uint8_t> framed(frame_count(image.size()) * frame_bytes);
  frame_tile_into(framed, physical_tile, image, image.size());
  return framed;
}

}  // namespace dad_driver
