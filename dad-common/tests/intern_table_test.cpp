// Keys get dense numbers in the order they are added, and every key stays
// findable as the table grows far past the room it was made with.
#include "dad_common/intern_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dad_common {
namespace {

TEST(InternTable, NumbersKeysInOrderAndFindsThemAfterGrowing) {
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) keys.push_back("key_" + std::to_string(i) + std::string(i % 19, 'x'));
  keys.push_back("");  // the empty key is a key like any other
  InternTable table(4);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(table.intern(keys[i], InternTable::hash(keys[i])), i);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(table.intern(keys[i], InternTable::hash(keys[i])), i);
    EXPECT_EQ(table.find(keys[i]), i);
    EXPECT_EQ(table.key(static_cast<std::uint32_t>(i)), keys[i]);
  }
  EXPECT_EQ(table.size(), keys.size());
  EXPECT_FALSE(table.find("key_5000"));
  EXPECT_FALSE(table.find("key_1xx"));
}

// A table made with room for some keys holds that many without growing.
TEST(InternTable, HoldsTheKeysItWasMadeForWithoutGrowing) {
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back(std::to_string(i));
  for (std::size_t keys = 0; keys <= names.size(); ++keys) {
    InternTable table(keys);
    const std::size_t room = table.room();
    EXPECT_GE(room, keys);
    for (std::size_t i = 0; i < keys; ++i) table.add(names[i], InternTable::hash(names[i]));
    EXPECT_EQ(table.room(), room) << keys << " keys";
  }
}

}  // namespace
}  // namespace dad_common
