/*
 * Checks the device's configuration replay, its HSP mark writes and waits, read_u32, and the text
 * and causes of DriverError, all against a SimulatedDevice started from a script. Replay runs from
 * a table of images built by image(). Each case is checked for its error text and for the register
 * window the simulator records when the device closes. The mark tests write through
 * write_sync_mark and set_mark and read the values back with read_config.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "dad_driver/device.hpp"
#include "dad_elf/loadable_segments.hpp"
#include "simulated_device.hpp"

namespace dad_driver {
namespace {

using testing::SimulatedDevice;

// Builds a configuration image: the eight bytes "DADCFG1" and NUL, a little-endian count, then
// each pair as an offset word and a value word. The count is taken as given, so it need not match
// the pairs (HugeCount), and `trim` cuts bytes off the end. For example, image(2, {{0x100, 1},
// {0x104, 2}}) is 8 + 4 + 16 = 28 bytes, and a trim of 5 leaves 23.
std::vector<std::uint8_t> image(std::uint32_t count, std::vector<std::pair<std::uint32_t, std::uint32_t>> writes,
                                std::size_t trim = 0) {
  std::vector<std::uint8_t> out = {'D', 'A', 'D', 'C', 'F', 'G', '1', 0};
  auto put = [&out](std::uint32_t v) {
    // Low byte first: 0x302C becomes 2C 30 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(count);
  for (auto [offset, value] : writes) {
    put(offset);
    put(value);
  }
  // Trimming one byte from image(0, {}) leaves 11 bytes, shorter than the 12-byte header (Short).
  out.resize(out.size() - trim);
  return out;
}

struct ReplayCase {
  const char* name;
  std::vector<std::uint8_t> image;
  const char* message;     // empty: accepted
  const char* final_line;  // the window at close
};

class Replay : public ::testing::TestWithParam<ReplayCase> {};

// From the table: an accepted image leaves neither mark in the final window, even one that wrote
// them (OnlyMarks). A refused image leaves both marks as the script raised them.
TEST_P(Replay, WritesTheImageLeavingOutTheMarks) {
  const auto& c = GetParam();
  // The marks start raised, as a captured image would leave them.
  SimulatedDevice sim("reg 0x302C 7\nreg 0x3030 0x10005\n");
  {
    // The device lives in this block so that its close, which records the "final" event, happens
    // before that event is read below.
    auto device = Device::open(sim.path());
    ASSERT_TRUE(device);
    auto result = device->replay_configuration(c.image);
    // An empty message means the image must be accepted.
    if (c.message[0] == '\0') {
      ASSERT_TRUE(result) << result.error().to_string();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(), c.message);
    }
  }
  EXPECT_EQ(sim.events("final").at(0), c.final_line);
}

// A refused image reaches close with the window as the script left it: CCSR at 0xc03 and both
// marks still raised.
const auto untouched = "final 0x2000=0xc03 0x302c=0x7 0x3030=0x10005";

// InOrder shows the writes applied in list order, up to the last word 0x7FFFC. OffsetOutside shows
// that the write before the bad offset stays applied and the marks stay raised, so each write is
// checked as it comes, not the whole image first.
INSTANTIATE_TEST_SUITE_P(
    Table, Replay,
    ::testing::Values(ReplayCase{"Empty", image(0, {}), "", "final 0x2000=0xc03"},
                      ReplayCase{"OnlyMarks", image(2, {{0x302C, 5}, {0x3030, 6}}), "", "final 0x2000=0xc03"},
                      ReplayCase{"InOrder", image(3, {{0x100, 1}, {0x100, 2}, {0x7FFFC, 3}}), "",
                                 "final 0x100=0x2 0x2000=0xc03 0x7fffc=0x3"},
                      ReplayCase{"Short", image(0, {}, 1), "invalid device data: bad configuration image", untouched},
                      ReplayCase{"BadMagic",
                                 [] {
                                   auto i = image(0, {});
                                   // Index 6 is the '1' of the magic.
                                   i[6] = '2';
                                   return i;
                                 }(),
                                 "invalid device data: bad configuration image", untouched},
                      ReplayCase{"BadSize", image(2, {{0x100, 1}, {0x104, 2}}, 5),
                                 "invalid device data: bad configuration image size", untouched},
                      ReplayCase{"HugeCount", image(0xFFFFFFFF, {}),
                                 "invalid device data: bad configuration image size", untouched},
                      ReplayCase{"OffsetOutside", image(3, {{0x100, 1}, {0x80000, 2}, {0x104, 3}}),
                                 "invalid device data: configuration offset 0x80000",
                                 "final 0x100=0x1 0x2000=0xc03 0x302c=0x7 0x3030=0x10005"}),
    [](const auto& info) { return info.param.name; });

// The mark's range is checked before the register: 0x3044 with 0x10000 reports the range, and only
// with a valid mark does it report the register. 0xFFFF is the largest mark accepted, and set_mark
// writes to 0x302C.
TEST(SyncMarks, WriteChecksMarkThenRegister) {
  SimulatedDevice sim;
  auto device = Device::open(sim.path());
  ASSERT_TRUE(device);
  struct {
    std::uint32_t reg, mark;
    const char* message;
  } cases[] = {{0x302C, 0x10000, "invalid device data: HSP mark out of range"},
               {0x3044, 0x10000, "invalid device data: HSP mark out of range"},
               {0x3044, 1, "invalid device data: 0x3044 is not an HSP synchronization control register"}};
  for (const auto& c : cases) {
    auto result = device->write_sync_mark(c.reg, c.mark);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.message);
  }
  ASSERT_TRUE(device->write_sync_mark(0x3030, 0xFFFF));
  EXPECT_EQ(device->read_config(0x3030).value(), 0xFFFFu);
  ASSERT_TRUE(device->set_mark(3));
  EXPECT_EQ(device->read_config(0x302C).value(), 3u);
}

TEST(SyncMarks, WaitComparesTheLowHalfOnly) {
  // 0x3030 starts at 0xABCD0000, whose low 16 bits are 0.
  SimulatedDevice sim("reg 0x3030 0xABCD0000\nwarp on\n");
  auto device = Device::open(sim.path());
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->wait_mark(0x3030, 0, std::chrono::seconds(10)));
  // A zero timeout still succeeds when the mark already matches.
  EXPECT_TRUE(device->wait_mark(0x3030, 0, std::chrono::seconds(0)));
  // 0x10000 cannot fit in the low half, so this wait can only time out; the error reports the low
  // half it observed, 0.
  auto never = device->wait_mark(0x3030, 0x10000, std::chrono::milliseconds(1));
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().to_string(), "device timeout: HSP register 0x3030: expected 65536, observed 0");
  // An offset outside the window is refused with check_offset's message.
  auto refused = device->wait_mark(0x80000, 0, std::chrono::seconds(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid device data: configuration offset 0x80000");
}

TEST(ReadU32, RefusesShortData) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
  // Bytes 1 to 4 read little-endian: 02 03 04 05 gives 0x05040302.
  EXPECT_EQ(read_u32(bytes, 1).value(), 0x05040302u);
  // Offset 2 would need byte 5, offsets 5 and 6 start at or past the end, and ~0 would wrap when
  // four is added; all of them report truncation.
  for (std::size_t offset : {2ul, 5ul, 6ul, ~0ul}) {
    auto result = read_u32(bytes, offset);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "invalid device data: truncated data");
  }
}

TEST(DriverError, DisplaysEachKindWithItsCauses) {
  // An io error's text is its operation, then the OS message with "(os error N)"; the OS message
  // alone is its only cause.
  EXPECT_EQ(DriverError::io("open DAD device", 2).causes(),
            std::vector<std::string>{"No such file or directory (os error 2)"});
  auto package = DriverError(dad_package::PackageError::io("short read"));
  EXPECT_EQ(package.to_string(), "package error: I/O error: short read");
  // A wrapped package error lists its own text first, then its inner cause.
  EXPECT_EQ(package.causes(), (std::vector<std::string>{"I/O error: short read", "short read"}));
  EXPECT_EQ(DriverError::elf("bad").to_string(), "ELF error: bad");
  EXPECT_EQ(DriverError::elf("bad").causes(), std::vector<std::string>{"bad"});
  // A timeout has no causes.
  EXPECT_TRUE(DriverError::timeout("x").causes().empty());
}

// The segment reader's errors pass on as Elf, in the reader's words.
TEST(DriverError, ConvertsTheSegmentReadersErrors) {
  using dad_elf::SegmentReadError;
  // SegmentReadError converts implicitly. NotElf with no text gets the fixed message "not an ELF
  // file", while Unreadable keeps the text it carries.
  const DriverError not_elf = SegmentReadError{SegmentReadError::Kind::NotElf, {}};
  EXPECT_EQ(not_elf.kind, DriverError::Kind::Elf);
  EXPECT_EQ(not_elf.to_string(), "ELF error: not an ELF file");
  EXPECT_EQ(not_elf.causes(), std::vector<std::string>{"not an ELF file"});
  const DriverError unreadable = SegmentReadError{SegmentReadError::Kind::Unreadable, "invalid data"};
  EXPECT_EQ(unreadable.to_string(), "ELF error: invalid data");
  EXPECT_EQ(unreadable.causes(), std::vector<std::string>{"invalid data"});
}

}  // namespace
}  // namespace dad_driver
