// Streams are inflated into a buffer that starts small and doubles up to the
// recorded size, so a header that claims gigabytes over a few bytes of
// stream costs no more memory than the stream actually yields.
#include "section_compression.hpp"

#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "dad_common/little_endian.hpp"

namespace dad_elf {

namespace {

// The bytes of the compression header. The type is read at offset 0 and the decompressed size at
// offset 4, and the stream starts right after.
constexpr std::size_t header_size = 12;

// Each message carries the section index, for example "compressed section 3: zlib stream is
// truncated".
ReaderError failure(std::size_t section, std::string_view what) {
  return ReaderError{fmt::format("compressed section {}: {}", section, what)};
}

// Grows `out` towards `limit`; false when it is already there.
bool grow(std::vector<std::uint8_t>& out, std::size_t limit) {
  // An empty buffer first grows to 4096 bytes, then doubles, and it is capped at the limit. For
  // example, a limit of 10001 gives 4096, then 8192, then 10001.
  if (out.size() >= limit) return false;
  out.resize(std::min(limit, std::max<std::size_t>(out.size() * 2, 4096)));
  return true;
}

[[nodiscard]] ReadResult<std::vector<std::uint8_t>> inflate_zlib(std::span<const std::uint8_t> in, std::size_t expected,
                                                                 std::size_t section) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::unexpected(failure(section, "zlib initialisation failed"));
  // The guard is created only after init succeeds, so every later return calls inflateEnd exactly
  // once.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  // One byte of room beyond the recorded size tells a longer stream apart.
  const std::size_t limit = expected + 1;
  std::vector<std::uint8_t> out;
  std::size_t produced = 0;
  for (;;) {
    // Once the buffer is at its limit and full, decoding stops, and the size check decides the
    // result.
    if (produced == out.size() && !grow(out, limit)) break;
    // avail_out is a uInt, so each call gets at most UINT32_MAX bytes of room. A larger buffer is
    // filled over several calls.
    const std::size_t room = std::min<std::size_t>(out.size() - produced, UINT32_MAX);
    stream.next_out = out.data() + produced;
    stream.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream, Z_NO_FLUSH);
    produced += room - stream.avail_out;
    if (status == Z_STREAM_END) break;
    // Z_BUF_ERROR with no room left only means the buffer is full, so the loop grows it. With room
    // still left, the input ran out early.
    if (status == Z_OK || (status == Z_BUF_ERROR && stream.avail_out == 0)) continue;
    if (status == Z_BUF_ERROR) return std::unexpected(failure(section, "zlib stream is truncated"));
    return std::unexpected(failure(section, stream.msg != nullptr ? stream.msg : "invalid zlib stream"));
  }
  if (produced != expected) return std::unexpected(failure(section, "decompressed size differs from its header"));
  out.resize(produced);
  return out;
}

[[nodiscard]] ReadResult<std::vector<std::uint8_t>> inflate_zstd(std::span<const std::uint8_t> in, std::size_t expected,
                                                                 std::size_t section) {
  // The scheme matches inflate_zlib. The output position starts at produced, so each call appends
  // after the bytes already decoded.
  std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) return std::unexpected(failure(section, "zstd initialisation failed"));
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  const std::size_t limit = expected + 1;
  std::vector<std::uint8_t> out;
  std::size_t produced = 0;
  for (;;) {
    if (produced == out.size() && !grow(out, limit)) break;
    ZSTD_outBuffer output{out.data(), out.size(), produced};
    const std::size_t status = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(status)) return std::unexpected(failure(section, ZSTD_getErrorName(status)));
    produced = output.pos;
    const bool input_done = input.pos == input.size;
    // 0: a frame has ended; further input starts another frame.
    if (status == 0 && input_done) break;
    // All the input has been consumed while room is still unfilled, so the frame cannot finish.
    if (input_done && output.pos < output.size) {
      return std::unexpected(failure(section, "zstd stream is truncated"));
    }
  }
  if (produced != expected) return std::unexpected(failure(section, "decompressed size differs from its header"));
  out.resize(produced);
  return out;
}

}  // namespace

std::optional<std::uint32_t> recorded_size(std::span<const std::uint8_t> raw) {
  // Returns the header's size without decompressing anything. Raw data shorter than the header
  // gives nullopt.
  if (raw.size() < header_size) return std::nullopt;
  return dad_common::load_le<std::uint32_t>(raw, 4);
}

ReadResult<std::vector<std::uint8_t>> decompress_section(std::span<const std::uint8_t> raw, std::size_t section_index) {
  // This length check is what allows the two loads below to be dereferenced without checking.
  if (raw.size() < header_size) return std::unexpected(failure(section_index, "header is truncated"));
  const std::uint32_t type = *dad_common::load_le<std::uint32_t>(raw, 0);
  const std::size_t size = *dad_common::load_le<std::uint32_t>(raw, 4);
  const auto stream = raw.subspan(header_size);
  switch (type) {
    case compression_zlib:
      return inflate_zlib(stream, size, section_index);
    case compression_zstd:
      return inflate_zstd(stream, size, section_index);
    default:
      return std::unexpected(failure(section_index, fmt::format("unknown compression type {}", type)));
  }
}

}  // namespace dad_elf
