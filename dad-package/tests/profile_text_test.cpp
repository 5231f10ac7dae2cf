/*
 * Tests that profile texts and metadata lists either hold their own characters or share them with
 * other records read from the same report. Values built from strings are copied whole, so each
 * copy lives on after its source and has an identity of its own, while an empty text has a null
 * identity. Texts read from a profile share one identity per distinct text, as do equal metadata
 * lists. Copies of a report, or of one of its tiles, keep their texts after the report they came
 * from is gone.
 */
#include "dad_package/profile_text.hpp"

#include <capnp/message.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dad_package/profile_report.hpp"
#include "profile.capnp.h"
#include "profile_fd.hpp"

namespace dad_package {
namespace {

using profile_testing::MemoryFile;

TEST(ProfileText, OwnedTextsAreCopiedWhole) {
  std::optional<ProfileText> original(std::string("matmul"));
  ProfileText copy = *original;
  ProfileText assigned;
  assigned = *original;
  // A copy of a built text gets its own storage, so its identity differs; resetting the original
  // next then shows that neither the copy nor the assigned value depends on it.
  EXPECT_NE(copy.identity(), original->identity());
  original.reset();
  EXPECT_EQ(copy, "matmul");
  EXPECT_EQ(assigned, "matmul");
  ProfileText moved = std::move(copy);
  EXPECT_EQ(moved, "matmul");
  EXPECT_TRUE(ProfileText("").empty());
  EXPECT_EQ(ProfileText("").identity(), nullptr);
}

TEST(ProfileMetadataList, OwnedListsAreCopiedWhole) {
  // Resetting the original proves the copy holds both entries itself; lists compare by their whole
  // contents, so a one-entry prefix is unequal.
  std::optional<ProfileMetadataList> original(std::vector<ProfileMetadata>{{"layer", "3"}, {"core", ""}});
  ProfileMetadataList copy = *original;
  original.reset();
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[0].name, "layer");
  EXPECT_EQ(copy[1].value, "");
  EXPECT_EQ(copy, (ProfileMetadataList{{"layer", "3"}, {"core", ""}}));
  EXPECT_NE(copy, (ProfileMetadataList{{"layer", "3"}}));
  EXPECT_TRUE(ProfileMetadataList(std::vector<ProfileMetadata>{}).empty());
}

// Three samples: the first and third alike, the second different.
ProfileReport read_profile() {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<profile_capnp::Profile>();
  root.setSchemaVersion(1);
  auto samples = root.initTiles(1)[0].initSamples(3);
  for (unsigned i : {0u, 1u, 2u}) {
    auto step = samples[i].initStep();
    // Samples 0 and 2 get the same operation, kernel and metadata; sample 1 differs in each and
    // has an empty kernel.
    step.setOperation(i == 1 ? "load" : "matmul");
    step.setKernel(i == 1 ? "" : "mm");
    auto entries = step.initMetadata(1);
    entries[0].setName("layer");
    entries[0].setValue(i == 1 ? "2" : "1");
  }
  auto report = ProfileReport::read(MemoryFile::of(message).fd());
  EXPECT_TRUE(report) << report.error().to_string();
  // On a failed read an empty report is returned, so the callers' size assertions fail rather than
  // reading a missing value.
  return report ? std::move(*report) : ProfileReport{};
}

TEST(ProfileText, ReadTextsShareOneIdentityPerText) {
  ProfileReport report = read_profile();
  ASSERT_EQ(report.tiles.size(), 1u);
  const auto& samples = report.tiles[0].samples;
  ASSERT_EQ(samples.size(), 3u);
  const auto& [first, second, third] = std::tie(samples[0].step, samples[1].step, samples[2].step);
  // Equal texts read from one report share a single identity, and different texts do not.
  EXPECT_EQ(first.operation.identity(), third.operation.identity());
  EXPECT_NE(first.operation.identity(), second.operation.identity());
  EXPECT_EQ(first.kernel.identity(), third.kernel.identity());
  EXPECT_EQ(second.kernel.identity(), nullptr);
  EXPECT_EQ(first.metadata.identity(), third.metadata.identity());
  EXPECT_NE(first.metadata.identity(), second.metadata.identity());
  // The lists differ, yet their "layer" names share an identity, so sharing is decided per text
  // and not per list.
  EXPECT_EQ(first.metadata[0].name.identity(), second.metadata[0].name.identity());
  EXPECT_EQ(second.metadata[0].value, "2");
}

TEST(ProfileText, CopiesOfAReportKeepItsTexts) {
  std::optional<ProfileReport> original = read_profile();
  ProfileReport copy = *original;
  // The tile is copied out before the report is reset, and is compared with the report's copy once
  // the original is gone.
  TileProfile tile = original->tiles[0];
  original.reset();
  EXPECT_EQ(copy.tiles[0].samples[2].step.operation, "matmul");
  EXPECT_EQ(copy.tiles[0].samples[1].step.metadata[0].value, "2");
  // A record copied out of a report stays whole while a copy of the report lives.
  EXPECT_EQ(tile, copy.tiles[0]);
}

}  // namespace
}  // namespace dad_package
