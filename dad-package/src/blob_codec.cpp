// Blob compression and decompression with reused zstd contexts.
//
// A blob records its uncompressed size, and decoding into a buffer of that
// capacity is what a well-formed package needs. A crafted file can record
// any size, though, so the buffer is sized by what the frame itself
// declares, and only up to a limit that no ordinary frame reaches relative to
// its length; past that the frame is decoded in pieces into a buffer that
// grows with the output actually produced.
#include "blob_codec.hpp"

#include <algorithm>
#include <new>
#include <zstd.h>
#include <zstd_errors.h>

namespace dad_package {

namespace {

constexpr int compression_level = 3;
// Buffers up to this size, or up to this multiple of the frame's length, are
// allocated whole before decoding.
constexpr std::uint64_t whole_buffer_limit = 64ull << 20;
constexpr std::uint64_t whole_buffer_ratio = 256;

PackageError zstd_error(std::size_t code) { return PackageError::io(ZSTD_getErrorName(code)); }
PackageError zstd_error(ZSTD_ErrorCode code) { return PackageError::io(ZSTD_getErrorString(code)); }

}  // namespace

BlobCompressor::BlobCompressor() : context_(ZSTD_createCCtx()) {}
BlobCompressor::~BlobCompressor() { ZSTD_freeCCtx(context_); }

std::expected<std::span<const std::uint8_t>, PackageError> BlobCompressor::compress(
    std::span<const std::uint8_t> bytes) {
  if (context_ == nullptr) return std::unexpected(zstd_error(ZSTD_error_memory_allocation));
  try {
    frame_.resize(ZSTD_compressBound(bytes.size()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(zstd_error(ZSTD_error_memory_allocation));
  }
  std::size_t size =
      ZSTD_compressCCtx(context_, frame_.data(), frame_.size(), bytes.data(), bytes.size(), compression_level);
  if (ZSTD_isError(size)) return std::unexpected(zstd_error(size));
  return std::span<const std::uint8_t>(frame_.data(), size);
}

BlobDecompressor::BlobDecompressor() : context_(ZSTD_createDCtx()) {}
BlobDecompressor::~BlobDecompressor() { ZSTD_freeDCtx(context_); }

std::expected<std::vector<std::uint8_t>, PackageError> BlobDecompressor::decompress(
    std::span<const std::uint8_t> frame, std::uint64_t capacity) {
  if (context_ == nullptr) return std::unexpected(zstd_error(ZSTD_error_memory_allocation));
  // The declared content size bounds the output of a single complete frame.
  unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  bool single_frame = ZSTD_findFrameCompressedSize(frame.data(), frame.size()) == frame.size();
  bool declared_size = declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR;
  if (!single_frame || !declared_size) return decompress_growing(frame, capacity);

  std::uint64_t size = std::min<std::uint64_t>(capacity, declared);
  if (size > whole_buffer_limit && size / whole_buffer_ratio > frame.size()) {
    return decompress_growing(frame, capacity);
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(zstd_error(ZSTD_error_memory_allocation));
  }
  std::size_t produced = ZSTD_decompressDCtx(context_, bytes.data(), bytes.size(), frame.data(), frame.size());
  if (ZSTD_isError(produced)) return std::unexpected(zstd_error(produced));
  bytes.resize(produced);
  return bytes;
}

std::expected<std::vector<std::uint8_t>, PackageError> BlobDecompressor::decompress_growing(
    std::span<const std::uint8_t> frame, std::uint64_t capacity) {
  std::vector<std::uint8_t> bytes;
  // No input decodes to nothing, as a one-shot decode would.
  if (frame.empty()) return bytes;
  ZSTD_DCtx_reset(context_, ZSTD_reset_session_only);
  ZSTD_inBuffer input{frame.data(), frame.size(), 0};
  std::size_t produced = 0;
  std::size_t unfinished = 1;  // zero once a frame has been decoded and flushed
  try {
    while (input.pos < input.size || unfinished != 0) {
      if (produced == bytes.size() && bytes.size() < capacity) {
        std::uint64_t grown = std::max<std::uint64_t>(bytes.size() * 2, 1 << 20);
        bytes.resize(std::min<std::uint64_t>(grown, capacity));
      }
      // When the buffer is full this still lets the frame finish its epilogue.
      ZSTD_outBuffer output{bytes.data(), bytes.size(), produced};
      std::size_t consumed = input.pos;
      unfinished = ZSTD_decompressStream(context_, &output, &input);
      if (ZSTD_isError(unfinished)) return std::unexpected(zstd_error(unfinished));
      bool progressed = output.pos != produced || input.pos != consumed;
      produced = output.pos;
      if (!progressed) {
        if (produced == bytes.size()) return std::unexpected(zstd_error(ZSTD_error_dstSize_tooSmall));
        return std::unexpected(zstd_error(ZSTD_error_srcSize_wrong));
      }
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(zstd_error(ZSTD_error_memory_allocation));
  }
  bytes.resize(produced);
  return bytes;
}

}  // namespace dad_package
