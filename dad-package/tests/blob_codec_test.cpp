// Decoding frames whose declared size is missing, misleading or hostile.
#include "blob_codec.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include "application_fixtures.hpp"

namespace dad_package {
namespace {

// Compresses `bytes` as one frame; `declared` is written as the frame's
// content size (nothing when absent), and the frame is left unfinished when
// `finish` is false.
std::vector<std::uint8_t> frame(const std::vector<std::uint8_t>& bytes, std::optional<std::uint64_t> declared,
                                bool finish = true) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, declared ? 1 : 0);
  if (declared) ZSTD_CCtx_setPledgedSrcSize(context, *declared);
  std::vector<std::uint8_t> out(ZSTD_compressBound(bytes.size()) + 64);
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
  std::size_t left = ZSTD_compressStream2(context, &output, &input, finish ? ZSTD_e_end : ZSTD_e_flush);
  EXPECT_FALSE(ZSTD_isError(left));
  ZSTD_freeCCtx(context);
  out.resize(output.pos);
  return out;
}

struct Decode {
  const char* name;
  std::vector<std::uint8_t> data;
  std::uint64_t capacity;
  const char* error;  // nullptr: decodes to `expected`
  std::vector<std::uint8_t> expected;
};

TEST(BlobDecompressor, DecodesWithinTheRecordedCapacity) {
  auto zeros = testing::bytes_of(300000, 0);
  auto mixed = testing::noise(5000, 7);
  auto unsized = frame(zeros, std::nullopt);
  auto twice = frame(mixed, mixed.size());
  twice.insert(twice.end(), twice.begin(), twice.end());
  auto both = mixed;
  both.insert(both.end(), mixed.begin(), mixed.end());
  const Decode cases[] = {
      {"declared size", frame(zeros, zeros.size()), zeros.size(), nullptr, zeros},
      {"declared, capacity larger", frame(mixed, mixed.size()), UINT64_MAX, nullptr, mixed},
      {"declared, capacity short", frame(mixed, mixed.size()), 4999, "I/O error: Destination buffer is too small", {}},
      {"no declared size", unsized, zeros.size(), nullptr, zeros},
      {"no declared size, capacity larger", unsized, UINT64_MAX, nullptr, zeros},
      {"no declared size, capacity short", unsized, zeros.size() - 1, "I/O error: Destination buffer is too small",
       {}},
      {"two frames", twice, UINT64_MAX, nullptr, both},
      {"no data", {}, 100, nullptr, {}},
      // A frame that claims a terabyte but holds a few bytes must fail on
      // its data, not on allocating the claim.
      {"hostile declared size", frame(mixed, 1ull << 40, false), UINT64_MAX, "I/O error: Src size is incorrect", {}},
  };
  BlobDecompressor decompressor;
  for (const Decode& test : cases) {
    auto result = decompressor.decompress(test.data, test.capacity);
    if (test.error == nullptr) {
      ASSERT_TRUE(result) << test.name << ": " << result.error().to_string();
      EXPECT_EQ(*result, test.expected) << test.name;
    } else {
      ASSERT_FALSE(result) << test.name;
      EXPECT_EQ(result.error().to_string(), test.error) << test.name;
    }
  }
}

}  // namespace
}  // namespace dad_package
