// A profile in a regular file is walked in place when its position allows,
// and read into memory otherwise; both paths must refuse the same inputs
// with the same texts and leave the descriptor at the same place.
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dad_package/memory_profile.hpp"
#include "dad_package/profile_report.hpp"
#include "memory_profile.capnp.h"
#include "profile.capnp.h"
#include "profile_message.hpp"

namespace dad_package {
namespace {

std::string bytes_of(capnp::MessageBuilder& message) {
  auto words = capnp::messageToFlatArray(message);
  return {reinterpret_cast<const char*>(words.begin()), words.size() * sizeof(capnp::word)};
}

std::string cycle_profile() {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<profile_capnp::Profile>();
  root.setSchemaVersion(3);
  root.setClockHz(7);
  auto samples = root.initTiles(1)[0].initSamples(2);
  samples[0].initStep().setOperation("op");
  samples[1].setEndCycle(9);
  return bytes_of(message);
}

std::string memory_profile() {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<memory_profile_capnp::MemoryProfile>();
  root.setSchemaVersion(1);
  root.initTiles(1)[0].initRegions(1)[0].setName("weights");
  return bytes_of(message);
}

// How a read ended: the error text or "ok", and the bytes it consumed.
struct Outcome {
  std::string text;
  off_t consumed;
  bool operator==(const Outcome&) const = default;
};

template <typename Profile>
Outcome read_after(std::size_t prefix, const std::string& bytes) {
  int fd = ::memfd_create("profile", 0);
  std::string file = std::string(prefix, '\x5A') + bytes;
  EXPECT_EQ(::write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  ::lseek(fd, static_cast<off_t>(prefix), SEEK_SET);
  auto read = Profile::read(fd);
  Outcome outcome{read ? "ok" : read.error().to_string(), ::lseek(fd, 0, SEEK_CUR) - static_cast<off_t>(prefix)};
  ::close(fd);
  return outcome;
}

template <typename Profile>
void expect_paths_agree(const std::string& bytes, const std::string& label) {
  // A position that is not a multiple of 8 cannot be mapped for reading
  // words, so 4 takes the reading path; 0, 8 and a page and more map.
  Outcome read = read_after<Profile>(4, bytes);
  for (std::size_t prefix : {0, 8, 4096 + 8}) {
    EXPECT_EQ(read_after<Profile>(prefix, bytes), read) << label << " at " << prefix;
  }
}

TEST(ProfileMessage, MappedAndReadFilesAgree) {
  const std::string cycle = cycle_profile();
  const std::string memory = memory_profile();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cycle profile", cycle},
      {"cycle profile and a tail", cycle + "tail"},
      {"memory profile", memory},
      {"empty file", ""},
      {"short count", std::string("\x00\x00", 2)},
      {"short table", std::string("\x01\x00\x00\x00\x02\x00", 6)},
      {"512 segments", std::string("\xFF\x01\x00\x00", 4) + std::string(64, '\0')},
      {"short segments", cycle.substr(0, cycle.size() - 8)},
      {"announces 2 GiB", std::string("\x00\x00\x00\x00\xFF\xFF\xFF\x0F", 8)},
  };
  for (const auto& [label, bytes] : cases) {
    expect_paths_agree<ProfileReport>(bytes, label);
    expect_paths_agree<MemoryProfile>(bytes, label);
  }
  EXPECT_EQ(read_after<ProfileReport>(0, cycle + "tail"), (Outcome{"ok", static_cast<off_t>(cycle.size())}));
}

TEST(ProfileMessage, ReadsFromAPipe) {
  const std::string cycle = cycle_profile();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], cycle.data(), cycle.size()), static_cast<ssize_t>(cycle.size()));
  ::close(ends[1]);
  auto report = ProfileReport::read(ends[0]);
  ::close(ends[0]);
  ASSERT_TRUE(report) << report.error().to_string();
  ASSERT_EQ(report->tiles.size(), 1u);
  EXPECT_EQ(report->tiles[0].samples[0].step.operation, "op");
  EXPECT_EQ(report->tiles[0].samples[1].end_cycle, 9u);
}

// A file cut while its message is walked in place, at a known point: the
// test's hook cuts it once the message is framed. Pages wholly past the cut
// fault; a page cut part-way reads as zeros without a fault. Either way the
// read fails with its own text, and the process lives on.
off_t cut_at = 0;
void cut_file(int fd) { ASSERT_EQ(::ftruncate(fd, cut_at), 0); }

template <typename Profile>
std::string read_cut(const std::string& bytes, off_t cut) {
  int fd = ::memfd_create("profile", 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::lseek(fd, 0, SEEK_SET);
  cut_at = cut;
  profile_files::before_walk_hook = cut_file;
  auto read = Profile::read(fd);
  profile_files::before_walk_hook = nullptr;
  ::close(fd);
  return read ? "ok" : read.error().to_string();
}

// Many samples or regions, so that the message spans many pages.
std::string long_cycle_profile() {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<profile_capnp::Profile>();
  root.setSchemaVersion(1);
  auto samples = root.initTiles(1)[0].initSamples(4000);
  for (unsigned i = 0; i < samples.size(); ++i) samples[i].initStep().setOperation("op" + std::to_string(i));
  return bytes_of(message);
}

std::string long_memory_profile() {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<memory_profile_capnp::MemoryProfile>();
  root.setSchemaVersion(1);
  auto regions = root.initTiles(1)[0].initRegions(1000);
  for (unsigned i = 0; i < regions.size(); ++i) regions[i].setName("region" + std::to_string(i));
  return bytes_of(message);
}

TEST(ProfileMessage, FileCutDuringTheWalk) {
  const auto page = static_cast<off_t>(::sysconf(_SC_PAGESIZE));
  const std::string cycle = long_cycle_profile();
  const std::string memory = long_memory_profile();
  const std::string text = "I/O error: profile file ended early or changed while it was read";
  for (const std::string* bytes : {&cycle, &memory}) {
    const auto size = static_cast<off_t>(bytes->size());
    ASSERT_GT(size, 4 * page);
    // The last word gone leaves the last page cut part-way.
    ASSERT_NE((size - 8) % page, 0);
    for (off_t cut : {2 * page, 2 * page + 100, size - 8}) {
      EXPECT_EQ(bytes == &cycle ? read_cut<ProfileReport>(*bytes, cut) : read_cut<MemoryProfile>(*bytes, cut), text)
          << "cut at " << cut << " of " << size;
    }
  }
}

}  // namespace
}  // namespace dad_package
