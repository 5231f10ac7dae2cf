// SHA-256, the hash that identifies blobs, whole applications and compiled
// kernel objects, and its 64-character text form.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>

#include "dad_common/little_endian.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace dad_common {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of a byte string.
Digest sha256(std::span<const std::uint8_t> bytes);

// Lower-case hexadecimal, two characters per byte, no separators.
std::string hex_digest(const Digest& digest);

// An incremental SHA-256 that also counts the bytes fed to it, so that a
// caller can check the length of the stream it hashed.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(const void* data, std::size_t size);
  // Feeds `value` as its little-endian bytes.
  template <std::unsigned_integral T>
  void update_le(T value) {
    std::array<std::uint8_t, sizeof(T)> bytes{};
    // The field fills its own buffer exactly, so the store cannot fail.
    std::ignore = store_le<T>(bytes, 0, value);
    update(bytes.data(), bytes.size());
  }
  Digest finish();
  std::uint64_t length() const { return length_; }

 private:
  EVP_MD_CTX* context_;
  std::uint64_t length_ = 0;
};

}  // namespace dad_common
