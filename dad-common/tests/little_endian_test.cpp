/*
 * Tests the little-endian helpers: load_le reads a field at an offset and returns nullopt when the
 * field would run past the span, store_le writes only when the field fits, append_le grows a
 * vector, and load_le_up_to_8 packs the first bytes of a short span into a 64-bit value.
 */
#include "dad_common/little_endian.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>

namespace dad_common {
namespace {

TEST(LittleEndian, LoadsFieldsThatFitAndNothingPastTheEnd) {
  const std::array<std::uint8_t, 6> bytes{0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB};
  EXPECT_EQ(load_le<std::uint32_t>(bytes, 0), 0x12345678u);
  EXPECT_EQ(load_le<std::uint16_t>(bytes, 4), 0xABCDu);
  // Offsets need no alignment: bytes 2 to 5 are 34 12 CD AB, and read lowest first they give
  // 0xABCD1234.
  EXPECT_EQ(load_le<std::uint32_t>(bytes, 2), 0xABCD1234u);
  EXPECT_EQ(load_le<std::uint8_t>(bytes, 5), 0xABu);
  // Offset 3 would need bytes 3 to 6, one past the end of six bytes.
  EXPECT_EQ(load_le<std::uint32_t>(bytes, 3), std::nullopt);
  EXPECT_EQ(load_le<std::uint16_t>(bytes, 6), std::nullopt);
  // Offset plus width would wrap past SIZE_MAX, so the bounds check must not add them.
  EXPECT_EQ(load_le<std::uint64_t>(bytes, SIZE_MAX - 2), std::nullopt);
}

TEST(LittleEndian, StoresInsideTheBufferOnly) {
  std::array<std::uint8_t, 6> bytes{};
  EXPECT_TRUE(store_le<std::uint32_t>(bytes, 1, 0x11223344));
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{0, 0x44, 0x33, 0x22, 0x11, 0}));
  // A refused store leaves the buffer untouched, which the unchanged bytes two lines below
  // confirm.
  EXPECT_FALSE(store_le<std::uint32_t>(bytes, 3, 0xFFFFFFFF));
  EXPECT_FALSE(store_le<std::uint16_t>(bytes, SIZE_MAX, 1));
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{0, 0x44, 0x33, 0x22, 0x11, 0}));

  std::vector<std::uint8_t> out;
  append_le<std::uint16_t>(out, 0xBEEF);
  append_le<std::uint64_t>(out, 1);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0xEF, 0xBE, 1, 0, 0, 0, 0, 0, 0, 0}));
}

// Every length from none to past eight, and at every length the bytes
// after it are set, so a read past the span would show.
TEST(LittleEndian, LoadsUpToEightLeadingBytes) {
  const std::array<std::uint8_t, 12> bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
  for (std::size_t count = 0; count <= bytes.size(); ++count) {
    std::uint64_t expected = 0;
    // The expected value takes the first min(count, 8) bytes with byte i shifted by 8 * i, so
    // count 3 gives 0x332211, and counts 9 to 12 still give only the first eight bytes.
    for (std::size_t i = 0; i < std::min<std::size_t>(count, 8); ++i) expected |= std::uint64_t{bytes[i]} << (8 * i);
    EXPECT_EQ(load_le_up_to_8(std::span(bytes).first(count)), expected) << count;
  }
}

}  // namespace
}  // namespace dad_common
