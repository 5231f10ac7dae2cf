/*
 * Checks that MemoryProfile::read turns a Cap'n Proto memory profile, read from a descriptor, into
 * plain structs. Every field must be copied, an absent tensor must come back as nullopt, and a
 * maximal liveUntil must equal MemoryRegion::kOpenEnded. Bad schema versions, tile numbers above
 * u16 and invalid UTF-8 must be refused with exact messages. Broken or truncated framing must come
 * back as Capnp errors without crashing. Each test builds the message with fill_profile, may
 * corrupt it, and hands it to the reader through MemoryFile.
 */
#include "dad_package/memory_profile.hpp"

#include <capnp/message.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "memory_profile.capnp.h"
#include "profile_fd.hpp"

namespace dad_package {
namespace {

using profile_testing::MemoryFile;
using Root = memory_profile_capnp::MemoryProfile::Builder;

// Two tiles; the first holds a region with a tensor and an open-ended one
// whose stored tensor is ignored.
void fill_profile(Root root) {
  root.setSchemaVersion(1);
  root.setMemoryBase(0x4C000);
  root.setMemorySize(0x9C000);
  auto tiles = root.initTiles(2);
  // 65535 is the largest logical tile that still fits u16; the refusal cases use 65536.
  tiles[0].setLogicalTile(65535);
  tiles[0].setPhysicalTile(5);
  auto regions = tiles[0].initRegions(2);
  regions[0].setAddress(0x4C000);
  regions[0].setSize(16);
  regions[0].setCategory("tensor");
  regions[0].setName("x.0");
  regions[0].setHasTensor(true);
  regions[0].setTensor(12);
  regions[0].setLiveFrom(1);
  regions[0].setLiveUntil(4);
  // hasTensor is left false here, so the reader must report no tensor even though 99 is stored.
  regions[1].setTensor(99);
  regions[1].setLiveUntil(std::numeric_limits<std::uint64_t>::max());
  tiles[1].setLogicalTile(1);
}

// Serializes the builder's message into a MemoryFile and reads the profile back through its
// descriptor.
std::expected<MemoryProfile, PackageError> read(capnp::MallocMessageBuilder& message) {
  return MemoryProfile::read(MemoryFile::of(message).fd());
}

TEST(MemoryProfileRead, CopiesEveryField) {
  capnp::MallocMessageBuilder message;
  fill_profile(message.initRoot<memory_profile_capnp::MemoryProfile>());
  auto profile = read(message);
  ASSERT_TRUE(profile) << profile.error().to_string();
  EXPECT_EQ(profile->memory_base, 0x4C000u);
  EXPECT_EQ(profile->memory_size, 0x9C000u);
  ASSERT_EQ(profile->tiles.size(), 2u);
  EXPECT_EQ(profile->tiles[0].logical_tile, 65535);
  EXPECT_EQ(profile->tiles[0].physical_tile, 5);
  EXPECT_EQ(profile->tiles[1].logical_tile, 1);
  const auto& regions = profile->tiles[0].regions;
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].address, 0x4C000u);
  EXPECT_EQ(regions[0].size, 16u);
  EXPECT_EQ(regions[0].category, "tensor");
  EXPECT_EQ(regions[0].name, "x.0");
  EXPECT_EQ(regions[0].tensor, 12u);
  EXPECT_EQ(regions[0].live_from, 1u);
  EXPECT_EQ(regions[0].live_until, 4u);
  EXPECT_EQ(regions[1].tensor, std::nullopt);
  EXPECT_EQ(regions[1].live_until, MemoryRegion::kOpenEnded);
}

TEST(MemoryProfileRead, RefusesBadValues) {
  struct Case {
    const char* label;
    void (*corrupt)(Root);
    std::string message;
  };
  // Each case starts from the valid profile, so only the case's own edit can cause the refusal.
  const Case cases[] = {
      {"version 0", [](Root r) { r.setSchemaVersion(0); },
       "invalid package: unsupported memory profile schema version 0"},
      {"version 2", [](Root r) { r.setSchemaVersion(2); },
       "invalid package: unsupported memory profile schema version 2"},
      // The logical number is checked before the physical one.
      {"logical", [](Root r) { r.getTiles()[1].setLogicalTile(65536); r.getTiles()[1].setPhysicalTile(65536); },
       "invalid package: logical tile exceeds u16"},
      {"physical", [](Root r) { r.getTiles()[1].setPhysicalTile(0x10000); },
       "invalid package: physical tile exceeds u16"},
      {"category", [](Root r) { r.getTiles()[0].getRegions()[1].setCategory(capnp::Text::Reader("\xE2\x82", 2)); },
       "invalid UTF-8 text: incomplete utf-8 byte sequence from index 0"},
      {"name", [](Root r) { r.getTiles()[0].getRegions()[0].setName(capnp::Text::Reader("ok\x80", 3)); },
       "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 2"},
  };
  for (const auto& c : cases) {
    capnp::MallocMessageBuilder message;
    auto root = message.initRoot<memory_profile_capnp::MemoryProfile>();
    fill_profile(root);
    c.corrupt(root);
    auto profile = read(message);
    ASSERT_FALSE(profile) << c.label;
    EXPECT_EQ(profile.error().to_string(), c.message) << c.label;
  }
}

TEST(MemoryProfileRead, EmptyTileList) {
  capnp::MallocMessageBuilder message;
  // Only the version is set; a tile list that was never initialized must read as empty and be
  // accepted.
  message.initRoot<memory_profile_capnp::MemoryProfile>().setSchemaVersion(1);
  auto profile = read(message);
  ASSERT_TRUE(profile);
  EXPECT_TRUE(profile->tiles.empty());
}

TEST(MemoryProfileRead, RefusesBrokenMessages) {
  // An empty input and a lone eight-byte segment table with no segment data after it both fail in
  // framing, before any field is read.
  for (std::string bytes : {std::string(), std::string("\x00\x00\x00\x00\x04\x00\x00\x00", 8)}) {
    auto profile = MemoryProfile::read(MemoryFile::of(bytes).fd());
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().kind, PackageError::Kind::Capnp);
  }
}

}  // namespace
}  // namespace dad_package

namespace dad_package {
namespace {

TEST(MemoryProfileRead, SurvivesCorruptedBytes) {
  capnp::MallocMessageBuilder message;
  fill_profile(message.initRoot<memory_profile_capnp::MemoryProfile>());
  auto words = capnp::messageToFlatArray(message);
  // The flat array includes the segment table, so the corruption loop below reaches the framing as
  // well as the content.
  const std::string valid(reinterpret_cast<const char*>(words.begin()), words.size() * sizeof(capnp::word));
  for (std::size_t at = 0; at < valid.size(); ++at) {
    // Only termination is required of a corrupted read; its result is discarded.
    for (char value : {'\xFF', '\x00', '\x41'}) {
      std::string bytes = valid;
      bytes[at] = value;
      (void)MemoryProfile::read(MemoryFile::of(bytes).fd());
    }
    // Every strict prefix, from 0 up to size minus 1 bytes, lacks part of the announced data and
    // must be refused.
    EXPECT_FALSE(MemoryProfile::read(MemoryFile::of(valid.substr(0, at)).fd())) << at;
  }
}

}  // namespace
}  // namespace dad_package
