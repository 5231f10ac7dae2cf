// Each row patches a small image and compares every byte, so a store that
// is too wide, too narrow or clobbers neighbouring bits shows up.
#include "dad_elf/relocations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dad_elf {
namespace {

// One row: the call's arguments, the starting image, and what the image and result must be
// afterwards.
struct Case {
  const char* what;
  std::uint32_t type;
  std::uint64_t value;
  std::uint32_t base;
  std::vector<std::uint8_t> image;
  std::size_t offset;
  std::vector<std::uint8_t> expected;  // the image afterwards (unchanged on failure)
  std::string error;                   // empty: success
};

// An all-ones image shows which bits a store leaves alone; the zero image shows which bits it
// sets.
const std::vector<std::uint8_t> ones(8, 0xFF);
const std::vector<std::uint8_t> zeros(8, 0);

// Turns a brace list into a vector so rows can spell out the expected bytes inline.
std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> list) { return list; }

// The hex is lowercase and is the value after the type's own arithmetic: type 6 reports 0x12 for
// 0x4C012 minus base 0x4C000, and type 7 reports 0x40000 for 0x100000 shifted right by 2.
std::string e(std::uint32_t type, const char* hex) {
  return "link error: unrepresentable relocation type " + std::to_string(type) + " value " + hex;
}

// Worked rows: type 3 stores 20 bits and keeps the top 12, so 0xFFFFF into 0xABC00000 gives FF FF
// CF AB; type 7 stores 0x4C010 >> 2 = 0x13004 in 18 bits, leaving the set bits above to give
// 0xFFFD3004; type 9 puts index 0xABCD's 0xBCD in bits 0 to 11 and 0xA in bits 16 to 19, so bits
// 12 to 15 keep the image; type 6 needs value minus base aligned, type 9 needs the value itself
// aligned and floors (0x4C008 - 0x4C002) / 4 to 1.
const Case cases[] = {
    {"type 0 writes nothing anywhere", 0, 0x1234, 0, zeros, 1000, zeros, ""},
    {"type 1 stores one byte", 1, 0xAB, 0, zeros, 7, bytes({0, 0, 0, 0, 0, 0, 0, 0xAB}), ""},
    {"type 1 value too wide", 1, 0x100, 0, zeros, 0, zeros, e(1, "0x100")},
    {"type 1 offset at the end reports the value", 1, 0x12, 0, zeros, 8, zeros, e(1, "0x12")},
    {"type 2 stores 16 bits", 2, 0xBEEF, 0, ones, 0, bytes({0xEF, 0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), ""},
    {"type 2 value too wide", 2, 0x10000, 0, zeros, 0, zeros, e(2, "0x10000")},
    {"type 2 past the end", 2, 1, 0, zeros, 7, zeros, "link error: relocation outside section"},
    {"type 3 keeps the upper bits", 3, 0xFFFFF, 0, bytes({0x00, 0x00, 0xC0, 0xAB}), 0, bytes({0xFF, 0xFF, 0xCF, 0xAB}),
     ""},
    {"type 3 value too wide", 3, 0x100000, 0, zeros, 0, zeros, e(3, "0x100000")},
    {"type 4 stores 32 bits", 4, 0xFFFFFFFF, 0, zeros, 4, bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), ""},
    {"type 4 value too wide", 4, 0x100000000, 0, zeros, 0, zeros, e(4, "0x100000000")},
    {"type 4 value error wins over bounds", 4, 0x100000000, 0, zeros, 100, zeros, e(4, "0x100000000")},
    {"type 5 stores 64 bits", 5, 0x0123456789ABCDEF, 0, zeros, 0,
     bytes({0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}), ""},
    {"type 5 needs eight bytes", 5, 1, 0, zeros, 1, zeros, "link error: relocation outside section"},
    {"type 6 word index from the base", 6, 0x4C010, 0x4C000, ones, 2,
     bytes({0xFF, 0xFF, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}), ""},
    {"type 6 below the base", 6, 0x4BFFC, 0x4C000, zeros, 0, zeros, e(6, "0x4bffc")},
    {"type 6 relative value unaligned", 6, 0x4C012, 0x4C000, zeros, 0, zeros, e(6, "0x12")},
    {"type 6 aligned to the base, not absolutely", 6, 0x4C006, 0x4C002, zeros, 0, bytes({1, 0, 0, 0, 0, 0, 0, 0}), ""},
    {"type 6 index too wide", 6, 0x4C000 + 0x40000, 0x4C000, zeros, 0, zeros, e(6, "0x10000")},
    {"type 7 absolute word address", 7, 0x4C010, 0, ones, 0, bytes({0x04, 0x30, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
     ""},
    {"type 7 unaligned", 7, 0x4C012, 0, zeros, 0, zeros, e(7, "0x4c012")},
    {"type 7 shifted value too wide", 7, 0x100000, 0, zeros, 0, zeros, e(7, "0x40000")},
    {"type 8 takes 19 bits", 8, 0x100000, 0, zeros, 0, bytes({0x00, 0x00, 0x04, 0, 0, 0, 0, 0}), ""},
    {"type 8 shifted value too wide", 8, 0x200000, 0, zeros, 0, zeros, e(8, "0x80000")},
    {"type 8 needs a whole word", 8, 4, 0, zeros, 5, zeros, "link error: relocation outside section"},
    {"type 9 split over ones", 9, 0x4C000 + 4 * 0xABCD, 0x4C000, ones, 0,
     bytes({0xCD, 0xFB, 0xFA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), ""},
    {"type 9 split over zeros", 9, 0x4C000 + 4 * 0xABCD, 0x4C000, zeros, 0, bytes({0xCD, 0x0B, 0x0A, 0, 0, 0, 0, 0}),
     ""},
    {"type 9 checks the absolute alignment", 9, 0x4C006, 0x4C000, zeros, 0, zeros, e(9, "0x4c006")},
    {"type 9 drops the remainder of an odd base", 9, 0x4C008, 0x4C002, zeros, 0, bytes({1, 0, 0, 0, 0, 0, 0, 0}), ""},
    {"type 9 below the base", 9, 0x4BFFC, 0x4C000, zeros, 0, zeros, e(9, "0x4bffc")},
    {"type 9 index too wide", 9, 0x4C000 + 0x40000, 0x4C000, zeros, 0, zeros, e(9, "0x10000")},
    {"type 14 scales by 8", 14, 0x18, 0, zeros, 0, bytes({3, 0, 0, 0, 0, 0, 0, 0}), ""},
    {"type 14 unaligned", 14, 0x1C, 0, zeros, 0, zeros, e(14, "0x1c")},
    {"type 14 too wide", 14, 0x80000, 0, zeros, 0, zeros, e(14, "0x10000")},
    {"type 15 scales by 16", 15, 0xFFFF0, 0, zeros, 0, bytes({0xFF, 0xFF, 0, 0, 0, 0, 0, 0}), ""},
    {"type 15 unaligned", 15, 0x18, 0, zeros, 0, zeros, e(15, "0x18")},
    {"type 16 scales by 32", 16, 0x40, 0, zeros, 6, bytes({0, 0, 0, 0, 0, 0, 2, 0}), ""},
    {"type 16 unaligned", 16, 0x30, 0, zeros, 0, zeros, e(16, "0x30")},
    {"type 16 too wide", 16, 0x200000, 0, zeros, 0, zeros, e(16, "0x10000")},
    {"type 17 takes 21 bits", 17, 0x1FFFFF, 0, zeros, 0, bytes({0xFF, 0xFF, 0x1F, 0, 0, 0, 0, 0}), ""},
    {"type 17 too wide", 17, 0x200000, 0, zeros, 0, zeros, e(17, "0x200000")},
    {"type 10 is unknown", 10, 0, 0, zeros, 0, zeros, "link error: unknown Videreva relocation 10"},
    {"type 13 is unknown", 13, 0, 0, zeros, 0, zeros, "link error: unknown Videreva relocation 13"},
    {"type 18 is unknown", 18, 0, 0, zeros, 0, zeros, "link error: unknown Videreva relocation 18"},
    {"type 99 is unknown", 99, 0, 0, zeros, 0, zeros, "link error: unknown Videreva relocation 99"},
    {"an offset that overflows is outside", 4, 1, 0, zeros, SIZE_MAX - 1, zeros,
     "link error: relocation outside section"},
};

// Each row works on its own copy, and the image is compared even after a failure, proving a
// refused relocation writes nothing.
TEST(ApplyRelocation, StoresOrRejectsEachTypeAsItsFieldRequires) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> image = c.image;
    // Rows also fix the order of checks: type 0 succeeds at offset 1000 without any bounds check,
    // and a too-wide value is reported before an out-of-range offset.
    auto result = apply_relocation(image, c.offset, c.type, c.value, c.base);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().to_string();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().to_string(), c.error);
    }
    EXPECT_EQ(image, c.expected);
  }
}

}  // namespace
}  // namespace dad_elf
