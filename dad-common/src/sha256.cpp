/*
 * Computes SHA-256 through OpenSSL's EVP interface, either over one buffer at once or
 * incrementally through Sha256Stream, which feeds each update into one context and yields the
 * digest from finish; hex_digest renders a digest as lowercase hex, two characters a byte.
 */
#include "dad_common/sha256.hpp"

#include <openssl/evp.h>

namespace dad_common {

Digest sha256(std::span<const std::uint8_t> bytes) {
  Digest digest{};
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
  return digest;
}

std::string hex_digest(const Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (std::uint8_t byte : digest) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0xF]);
  }
  return text;
}

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(context_); }

// length_ tallies every byte passed in.
void Sha256Stream::update(const void* data, std::size_t size) {
  length_ += size;
  EVP_DigestUpdate(context_, data, size);
}

Digest Sha256Stream::finish() {
  Digest digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_, digest.data(), &size);
  return digest;
}

}  // namespace dad_common
