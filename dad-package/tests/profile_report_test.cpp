#include "dad_package/profile_report.hpp"

#include <capnp/message.h>
#include <gtest/gtest.h>

#include <string>

#include "profile.capnp.h"
#include "profile_fd.hpp"

namespace dad_package {
namespace {

using profile_testing::MemoryFile;

// One tile (physical 7) with two samples; the first carries every step field.
void fill_profile(profile_capnp::Profile::Builder root, std::uint32_t version) {
  root.setSchemaVersion(version);
  root.setClockHz(1'330'000'000);
  auto tiles = root.initTiles(2);
  tiles[0].setPhysicalTile(7);
  auto samples = tiles[0].initSamples(2);
  auto step = samples[0].initStep();
  step.setLocalIndex(9);
  step.setPhase(3);
  step.setEpoch(1);
  step.setOperation("matmul");
  step.setKind(profile_capnp::StepKind::COMPUTE);
  step.setKernel("mm_f32");
  auto metadata = step.initMetadata(2);
  metadata[0].setName("layer");
  metadata[0].setValue("3");
  metadata[1].setName("layer");
  metadata[1].setValue("");
  samples[0].setStartCycle(100);
  samples[0].setEndCycle(50);
  samples[1].setStartCycle(7);
  tiles[1].setPhysicalTile(7);
}

std::expected<ProfileReport, PackageError> read(capnp::MallocMessageBuilder& message) {
  return ProfileReport::read(MemoryFile::of(message).fd());
}

TEST(ProfileReportRead, CopiesEveryField) {
  capnp::MallocMessageBuilder message;
  fill_profile(message.initRoot<profile_capnp::Profile>(), 2);
  auto report = read(message);
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->clock_hz, 1'330'000'000u);
  ASSERT_EQ(report->tiles.size(), 2u);
  EXPECT_EQ(report->tiles[1].physical_tile, 7u);
  EXPECT_TRUE(report->tiles[1].samples.empty());
  const auto& samples = report->tiles[0].samples;
  ASSERT_EQ(samples.size(), 2u);
  const auto& step = samples[0].step;
  EXPECT_EQ(step.local_index, 9u);
  EXPECT_EQ(step.phase, 3u);
  EXPECT_EQ(step.epoch, 1u);
  EXPECT_EQ(step.operation, "matmul");
  EXPECT_EQ(step.kind, ProfileStepKind::Compute);
  EXPECT_EQ(step.kernel, "mm_f32");
  ASSERT_EQ(step.metadata.size(), 2u);
  EXPECT_EQ(step.metadata[0].value, "3");
  EXPECT_EQ(step.metadata[1].name, "layer");
  EXPECT_EQ(samples[0].start_cycle, 100u);
  EXPECT_EQ(samples[0].end_cycle, 50u);
  // A null step reads as the default step.
  EXPECT_EQ(samples[1].step.kind, ProfileStepKind::Exchange);
  EXPECT_TRUE(samples[1].step.operation.empty());
  EXPECT_TRUE(samples[1].step.metadata.empty());
  EXPECT_EQ(samples[1].start_cycle, 7u);
}

TEST(ProfileReportRead, VersionsOneToThreeReadAlike) {
  std::vector<ProfileReport> reports;
  for (std::uint32_t version : {1u, 2u, 3u}) {
    capnp::MallocMessageBuilder message;
    fill_profile(message.initRoot<profile_capnp::Profile>(), version);
    auto report = read(message);
    ASSERT_TRUE(report) << version;
    reports.push_back(std::move(*report));
  }
  EXPECT_EQ(reports[0], reports[1]);
  EXPECT_EQ(reports[0], reports[2]);
}

TEST(ProfileReportRead, RefusesOtherVersions) {
  for (std::uint32_t version : {0u, 4u, 0xFFFFFFFFu}) {
    capnp::MallocMessageBuilder message;
    fill_profile(message.initRoot<profile_capnp::Profile>(), version);
    auto report = read(message);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().to_string(), "invalid package: unsupported profile schema version " + std::to_string(version));
  }
}

TEST(ProfileReportRead, RefusesUnknownStepKind) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<profile_capnp::Profile>();
  fill_profile(root, 1);
  root.getTiles()[0].getSamples()[0].getStep().setKind(static_cast<profile_capnp::StepKind>(4));
  auto report = read(message);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().to_string(),
            "unknown schema enum value: Enum value or union discriminant 4 was not present in the schema.");
}

// Each text of a step is checked; the first bad one in read order wins.
TEST(ProfileReportRead, RefusesTextThatIsNotUtf8) {
  const capnp::Text::Reader bad("a\xFF", 2);
  using Step = profile_capnp::ProfileStep::Builder;
  const std::vector<void (*)(Step, capnp::Text::Reader)> corrupt = {
      [](Step s, capnp::Text::Reader t) { s.setOperation(t); },
      [](Step s, capnp::Text::Reader t) { s.setKernel(t); },
      [](Step s, capnp::Text::Reader t) { s.getMetadata()[0].setName(t); },
      [](Step s, capnp::Text::Reader t) { s.getMetadata()[1].setValue(t); },
  };
  for (auto apply : corrupt) {
    capnp::MallocMessageBuilder message;
    auto root = message.initRoot<profile_capnp::Profile>();
    fill_profile(root, 1);
    apply(root.getTiles()[0].getSamples()[0].getStep(), bad);
    auto report = read(message);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().to_string(), "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 1");
  }
  // The operation is read before the kind.
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<profile_capnp::Profile>();
  fill_profile(root, 1);
  auto step = root.getTiles()[0].getSamples()[0].getStep();
  step.setOperation(bad);
  step.setKind(static_cast<profile_capnp::StepKind>(9));
  EXPECT_EQ(read(message).error().kind, PackageError::Kind::Utf8);
}

// A step's kernel or metadata pointer of the "other" kind that is not a
// capability (the word 0xbb) fails with the library's own text for the
// field being read.
TEST(ProfileReportRead, RefusesPointerOfTheWrongKind) {
  struct Case {
    std::size_t pointer;  // of ProfileStep
    const char* text;
  };
  const Case cases[] = {
      {1, "Cap'n Proto error: Message contains non-list pointer where text was expected."},
      {2, "Cap'n Proto error: Message contains non-list pointer where list pointer was expected."},
  };
  for (const Case& c : cases) {
    capnp::MallocMessageBuilder message;
    fill_profile(message.initRoot<profile_capnp::Profile>(), 1);
    auto words = capnp::messageToFlatArray(message);
    auto* base = reinterpret_cast<std::uint64_t*>(words.begin());
    // The first step's data section: local index 9 and phase 3, then epoch
    // 1 and kind compute; its three pointers follow.
    std::size_t step = 0;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (base[i] == (std::uint64_t{3} << 32 | 9) && base[i + 1] == (std::uint64_t{1} << 32 | 1)) step = i;
    }
    ASSERT_NE(step, 0u);
    base[step + 2 + c.pointer] = 0xbb;
    std::string bytes(reinterpret_cast<const char*>(words.begin()), words.size() * sizeof(capnp::word));
    auto report = ProfileReport::read(MemoryFile::of(bytes).fd());
    ASSERT_FALSE(report) << c.pointer;
    EXPECT_EQ(report.error().to_string(), c.text);
  }
}

TEST(ProfileReportRead, EmptyTileListKeepsClock) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<profile_capnp::Profile>();
  root.setSchemaVersion(1);
  root.setClockHz(5);
  auto report = read(message);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->tiles.empty());
  EXPECT_EQ(report->clock_hz, 5u);
}

// Hand-made frames: one segment, a root pointer, then the struct.
std::string frame(std::string_view segment) {
  std::string bytes(8, '\0');
  bytes[4] = static_cast<char>(segment.size() / 8);
  return bytes + std::string(segment);
}

TEST(ProfileReportRead, SmallerRootReadsClockAsZero) {
  // Root struct pointer: offset 0, one data word, no pointers; version 2.
  std::string segment("\x00\x00\x00\x00\x01\x00\x00\x00" "\x02\x00\x00\x00\x00\x00\x00\x00", 16);
  auto report = ProfileReport::read(MemoryFile::of(frame(segment)).fd());
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->clock_hz, 0u);
  EXPECT_TRUE(report->tiles.empty());
}

TEST(ProfileReportRead, BytesAfterTheMessageStayUnread) {
  capnp::MallocMessageBuilder message;
  fill_profile(message.initRoot<profile_capnp::Profile>(), 1);
  MemoryFile file = MemoryFile::of(message);
  auto size = ::lseek(file.fd(), 0, SEEK_END);
  ASSERT_EQ(::write(file.fd(), "tail", 4), 4);
  ::lseek(file.fd(), 0, SEEK_SET);
  ASSERT_TRUE(ProfileReport::read(file.fd()));
  EXPECT_EQ(::lseek(file.fd(), 0, SEEK_CUR), size);
}

// Framing and structure problems are all Cap'n Proto errors and never crash
// or allocate by what the table announces.
TEST(ProfileReportRead, RefusesBrokenMessages) {
  const std::vector<std::string> cases = {
      "",                                                        // empty file
      std::string("\x00\x00", 2),                                // short segment count
      std::string("\x00\x00\x00\x00\x02\x00", 6),                // short segment table
      std::string("\x00\x00\x00\x00\xFF\xFF\xFF\x0F", 8),        // announces 2 GiB, holds none
      std::string("\xFF\x01\x00\x00", 4),                        // 512 segments
      std::string("\xFF\xFF\xFF\xFF", 4),                        // count wraps to 0
      frame(""),                                                 // no root pointer
      frame(std::string("\x00\x00\x00\x00\x00\x00\x01\x00", 8)), // root points past the segment
      // Root is a list of 2^29 void elements, not a struct.
      frame(std::string("\x01\x00\x00\x00\x00\x00\x00\xF8", 8) + std::string(8, '\0')),
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto report = ProfileReport::read(MemoryFile::of(cases[i]).fd());
    ASSERT_FALSE(report) << i;
    EXPECT_EQ(report.error().kind, PackageError::Kind::Capnp) << i;
    EXPECT_TRUE(report.error().to_string().starts_with("Cap'n Proto error: ")) << i;
    EXPECT_EQ(report.error().causes().size(), 1u) << i;
  }
}

// A small message whose tile pointers all alias one long sample list would
// have the reader copy the list once per tile; the traversal bound stops it.
TEST(ProfileReportRead, RefusesAmplifiedMessage) {
  // One segment, so that every pointer is a near one.
  capnp::MallocMessageBuilder message(1 << 16);
  auto root = message.initRoot<profile_capnp::Profile>();
  root.setSchemaVersion(1);
  auto tiles = root.initTiles(2000);
  tiles[0].initSamples(2000);
  auto words = capnp::messageToFlatArray(message);
  // Make every tile's samples pointer refer to tile 0's list: tiles are an
  // inline-composite list of 2-word elements, and a list pointer's offset
  // counts from the end of the pointer itself.
  auto* base = reinterpret_cast<std::uint64_t*>(words.begin());
  // Locate tile 0's pointer: the tile list starts after the root struct.
  std::size_t first_tile = 0;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    // Inline-composite tag: element count 2000 in bits 2..31, one data word
    // and one pointer.
    if (base[i] == ((std::uint64_t{1} << 48) | (std::uint64_t{1} << 32) | (2000u << 2))) {
      first_tile = i + 1;
      break;
    }
  }
  ASSERT_NE(first_tile, 0u);
  std::uint64_t pointer0 = base[first_tile + 1];
  std::int64_t offset0 = static_cast<std::int32_t>(static_cast<std::uint32_t>(pointer0)) >> 2;
  std::size_t target = first_tile + 2 + static_cast<std::size_t>(offset0);
  for (std::size_t tile = 1; tile < 2000; ++tile) {
    std::size_t at = first_tile + 2 * tile + 1;
    std::int64_t offset = static_cast<std::int64_t>(target) - static_cast<std::int64_t>(at + 1);
    base[at] = (pointer0 & 0xFFFFFFFF00000003ull) | (static_cast<std::uint64_t>(static_cast<std::uint32_t>(offset << 2)));
  }
  auto bytes = std::string(reinterpret_cast<const char*>(words.begin()), words.size() * 8);
  auto report = ProfileReport::read(MemoryFile::of(bytes).fd());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind, PackageError::Kind::Capnp);
  EXPECT_NE(report.error().detail.find("traversal limit"), std::string::npos) << report.error().to_string();
}

}  // namespace
}  // namespace dad_package

namespace dad_package {
namespace {

// Every single-byte corruption and every truncation of a valid message
// either reads or fails with an error value; none may crash.
TEST(ProfileReportRead, SurvivesCorruptedBytes) {
  capnp::MallocMessageBuilder message;
  fill_profile(message.initRoot<profile_capnp::Profile>(), 1);
  auto words = capnp::messageToFlatArray(message);
  const std::string valid(reinterpret_cast<const char*>(words.begin()), words.size() * sizeof(capnp::word));
  for (std::size_t at = 0; at < valid.size(); ++at) {
    for (char value : {'\xFF', '\x00', '\x41'}) {
      std::string bytes = valid;
      bytes[at] = value;
      (void)ProfileReport::read(MemoryFile::of(bytes).fd());
    }
    auto cut = ProfileReport::read(MemoryFile::of(valid.substr(0, at)).fd());
    EXPECT_FALSE(cut) << at;
  }
}

}  // namespace
}  // namespace dad_package
