// An incremental SHA-256 that also counts the bytes fed to it, so tests can
// check the length of the build digest's stream.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "dad_common/little_endian.hpp"
#include "dad_package/build_digest.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace dad_package {

class Application;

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
    static_cast<void>(dad_common::store_le<T>(bytes, 0, value));
    update(bytes.data(), bytes.size());
  }
  Digest finish();
  std::uint64_t length() const { return length_; }

 private:
  EVP_MD_CTX* context_;
  std::uint64_t length_ = 0;
};

// Feeds the application's canonical stream into `hasher`.
void hash_application(Sha256Stream& hasher, const Application& application);

}  // namespace dad_package
