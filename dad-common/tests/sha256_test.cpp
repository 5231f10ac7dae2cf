#include "dad_common/sha256.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace dad_common {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The published test vectors.
TEST(Sha256, MatchesKnownDigests) {
  EXPECT_EQ(hex_digest(sha256(bytes_of(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_digest(sha256(bytes_of("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Fed in pieces, and a word as its little-endian bytes, the stream hashes
// the bytes one after another and counts them.
TEST(Sha256Stream, HashesWhatItIsFedInOrder) {
  Sha256Stream stream;
  stream.update("a", 1);
  stream.update_le<std::uint16_t>(0x6362);  // "bc"
  stream.update("", 0);
  EXPECT_EQ(stream.length(), 3u);
  EXPECT_EQ(stream.finish(), sha256(bytes_of("abc")));
}

TEST(HexDigest, WritesTwoLowerCaseDigitsPerByte) {
  Digest digest{};
  digest[0] = 0x0A;
  digest[31] = 0xF1;
  std::string text = hex_digest(digest);
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.substr(0, 4), "0a00");
  EXPECT_EQ(text.substr(60), "00f1");
}

}  // namespace
}  // namespace dad_common
