// Large tables start on huge-page boundaries; small ones come from the
// heap. Both must be writable over their whole size and given back
// whichever way they were taken. The arena's buffers must each be aligned
// and writable, and none may overlap another.
#include "dad_common/huge_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace dad_common {
namespace {

constexpr std::size_t huge_page = std::size_t{1} << 21;

TEST(Tables, LargeOnesStartOnHugePagesAndEveryOneIsUsable) {
  for (std::size_t bytes : {std::size_t{24}, std::size_t{1} << 19, (std::size_t{1} << 20) + 3, huge_page + 3,
                            std::size_t{5} << 20}) {
    SCOPED_TRACE(bytes);
    void* table = allocate_table(bytes, 8);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table) % 8, 0u);
    if (bytes >= huge_page) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table) % huge_page, 0u);
    }
    std::memset(table, 0x5A, bytes);
    deallocate_table(table, bytes, 8);
  }
  Table<std::uint64_t> table(300000, 7);
  EXPECT_EQ(table.back(), 7u);
}

// Buffers of odd sizes, a few larger than any chunk so far, and a few with
// alignments above the arena's own, across many chunks.
TEST(HugePageArena, BuffersAreAlignedWritableAndApart) {
  HugePageArena arena;
  std::vector<std::pair<std::uint8_t*, std::size_t>> buffers;
  for (std::size_t i = 0; i < 3000; ++i) {
    const std::size_t bytes = i % 500 == 7 ? (std::size_t{3} << 20) + i : i * 37 % 5001;
    const std::size_t alignment = i % 100 == 3 ? 4096 : i % 2 == 0 ? 1 : 8;
    auto* data = static_cast<std::uint8_t*>(arena.allocate(bytes, alignment));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % std::max<std::size_t>(alignment, 16), 0u) << i;
    std::memset(data, static_cast<int>(i & 0xFF), bytes);
    buffers.emplace_back(data, bytes);
  }
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    const auto [data, bytes] = buffers[i];
    EXPECT_TRUE(std::all_of(data, data + bytes, [i](std::uint8_t byte) { return byte == (i & 0xFF); })) << i;
  }
}

TEST(HugePageArena, RefusesWhatCannotBeAllocated) {
  HugePageArena arena;
  EXPECT_THROW((void)arena.allocate(std::numeric_limits<std::size_t>::max() - 8, 8), std::bad_alloc);
  EXPECT_THROW((void)arena.allocate(16, huge_page * 2), std::bad_alloc);
  EXPECT_NE(arena.allocate(0, 1), nullptr);
}

}  // namespace
}  // namespace dad_common
