// Zstandard encoding of package blobs: one frame per blob, level 3, and a
// decoder that never allocates more than the frame can produce.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "dad_package/package_error.hpp"

typedef struct ZSTD_CCtx_s ZSTD_CCtx;
typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace dad_package {

class BlobCompressor {
 public:
  BlobCompressor();
  ~BlobCompressor();
  BlobCompressor(const BlobCompressor&) = delete;
  BlobCompressor& operator=(const BlobCompressor&) = delete;

  // One level-3 frame of `bytes`; the span stays valid until the next call.
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, PackageError> compress(
      std::span<const std::uint8_t> bytes);

 private:
  ZSTD_CCtx* context_;
  std::vector<std::uint8_t> frame_;
};

class BlobDecompressor {
 public:
  BlobDecompressor();
  ~BlobDecompressor();
  BlobDecompressor(const BlobDecompressor&) = delete;
  BlobDecompressor& operator=(const BlobDecompressor&) = delete;

  // Decodes `frame`, which may produce at most `capacity` bytes; producing
  // more is an error, producing fewer is accepted.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, PackageError> decompress(
      std::span<const std::uint8_t> frame, std::uint64_t capacity);

 private:
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, PackageError> decompress_growing(
      std::span<const std::uint8_t> frame, std::uint64_t capacity);
  ZSTD_DCtx* context_;
};

}  // namespace dad_package
