// Large tables start on huge-page boundaries; small ones come from
// the heap. Both must be writable over their whole size and given back
// whichever way they were taken.
#include "dad_common/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace dad_common {
namespace {

TEST(TableMemory, LargeTablesStartOnHugePagesAndEveryTableIsUsable) {
  for (std::size_t bytes : {std::size_t{24}, std::size_t{1} << 19, (std::size_t{1} << 20) + 3, std::size_t{5} << 20}) {
    SCOPED_TRACE(bytes);
    void* table = allocate_table(bytes, 8);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table) % 8, 0u);
    if (bytes >= (std::size_t{1} << 20)) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table) % (std::size_t{1} << 21), 0u);
    }
    std::memset(table, 0x5A, bytes);
    deallocate_table(table, bytes, 8);
  }
  Table<std::uint64_t> table(300000, 7);
  EXPECT_EQ(table.back(), 7u);
}

}  // namespace
}  // namespace dad_common
