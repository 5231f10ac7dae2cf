/*
 * Exercises Device against the SimulatedDevice across its whole life: opening, reading through the
 * configuration window, and the order in which the window and descriptor are released. It also
 * covers each open failure and what it leaves released, check_offset, the requests initialize
 * makes and where a failing one stops them, break-on-sync bit edits, and pinned host buffers
 * attached and detached by scope. The simulator records events that the tests find by prefix with
 * events() or by place with position(). Most checks run after the device's scope has ended, so its
 * release is already in the log.
 */
#include "dad_driver/device.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "simulated_device.hpp"

namespace dad_driver {
namespace {

using testing::SimulatedDevice;

// Throws on failure, which gtest reports as a failed test, so callers get a Device by value, moved
// out of the expected.
Device open_or_die(const SimulatedDevice& sim) {
  auto device = Device::open(sim.path());
  if (!device) throw std::runtime_error(device.error().to_string());
  return std::move(*device);
}

TEST(Device, OpensReadWriteAndReleasesWindowBeforeDescriptor) {
  // The script raises gs1 to 0x00010002; CCSR reads 0xC03 without any script line.
  SimulatedDevice sim("reg 0x302C 0x00010002\n");
  {
    auto device = open_or_die(sim);
    EXPECT_EQ(device.read_config(reg::ccsr).value(), 0xC03u);
    EXPECT_EQ(device.read_config(reg::gs1).value(), 0x00010002u);
  }
  // The descriptor is opened read-write with close-on-exec.
  EXPECT_EQ(sim.events("open").at(0), "open access=rdwr cloexec=1 signals=none");
  EXPECT_LT(sim.position("munmap window"), sim.position("close"));
  // Opening and the two reads together make exactly two ioctl requests.
  EXPECT_EQ(sim.events("ioctl").size(), 2u);
  EXPECT_TRUE(sim.clean()) << sim.summary();
}

// One open failure. `path_suffix` goes after the simulator's directory, and "/missing" names
// nothing there. An empty `cause` means no causes are expected. `window_unmapped` marks failures
// that come after the window was mapped.
struct OpenFailure {
  const char* script;
  const char* path_suffix;
  const char* message;
  const char* cause;
  bool window_unmapped;
};

class DeviceOpenFailure : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(DeviceOpenFailure, ReportsAndReleasesWhatWasTaken) {
  const auto& c = GetParam();
  SimulatedDevice sim(c.script);
  auto device = Device::open(sim.directory().string() + c.path_suffix);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().to_string(), c.message);
  EXPECT_EQ(device.error().causes(), c.cause[0] ? std::vector<std::string>{c.cause} : std::vector<std::string>{});
  if (c.window_unmapped) { EXPECT_LT(sim.position("munmap window"), sim.position("close")); }
  // Whenever an open was recorded, the descriptor must also have been closed.
  if (sim.position("open") >= 0) { EXPECT_GE(sim.position("close"), 0); }
}

// A request that returns 1 with errno still 0 is a failure too, reported as "Success (os error
// 0)". A failed mmap has no window to unmap. attach-dad and set-dad-id fail after mapping, so the
// window must be unmapped before closing.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceOpenFailure,
    ::testing::Values(OpenFailure{"", "/missing", "open DAD device: No such file or directory (os error 2)",
                                  "No such file or directory (os error 2)", false},
                      OpenFailure{"fail open errno 13\n", "/dad0", "open DAD device: Permission denied (os error 13)",
                                  "Permission denied (os error 13)", false},
                      OpenFailure{"fail mmap errno 12\n", "/dad0",
                                  "map configuration BAR: Cannot allocate memory (os error 12)",
                                  "Cannot allocate memory (os error 12)", false},
                      OpenFailure{"fail attach-dad\n", "/dad0", "attach DAD: Input/output error (os error 5)",
                                  "Input/output error (os error 5)", true},
                      OpenFailure{"fail set-dad-id ret 1\n", "/dad0", "set DAD ID: Success (os error 0)",
                                  "Success (os error 0)", true}));

TEST(Device, PathWithNulFailsBeforeOpening) {
  SimulatedDevice sim;
  // Giving the length as 10 keeps the embedded NUL in the view; the refusal carries no OS cause.
  auto device = Device::open(std::string_view("/dev/da\0d0", 10));
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().to_string(), "invalid device data: NUL in path");
  EXPECT_TRUE(device.error().causes().empty());
}

// Accepted offsets are multiples of 4 below 0x80000, so 0x7FFFC is the last one. 0x7FFFD and 2 are
// unaligned, 0x80000 and 0xFFFFFFFC are outside, and the message prints the offset in lowercase
// hex.
TEST(Device, CheckOffsetAcceptsAlignedOffsetsInsideTheWindow) {
  EXPECT_TRUE(Device::check_offset(0));
  EXPECT_TRUE(Device::check_offset(0x7FFFC));
  for (std::uint32_t bad : {0x80000u, 0x7FFFDu, 2u, 0xFFFFFFFCu}) {
    auto result = Device::check_offset(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().to_string(), fmt::format("invalid device data: configuration offset 0x{:x}", bad));
  }
}

struct InitFailure {
  const char* label;      // script name
  const char* operation;  // error text
};

class InitializeFailure : public ::testing::TestWithParam<InitFailure> {};

// Each request is failed twice, once by errno 16 and once by a return of 1. The error is the
// operation, then the OS text. The last ioctl logged must be the failing one, which shows
// initialize stops there; rfind at position 0 checks that the entry starts with the label.
TEST_P(InitializeFailure, StopsAtTheFailingRequest) {
  for (const char* how : {"errno 16", "ret 1"}) {
    SimulatedDevice sim(fmt::format("fail {} {}\n", GetParam().label, how));
    auto device = open_or_die(sim);
    auto result = device.initialize();
    ASSERT_FALSE(result);
    const std::string cause =
        std::string(how) == "ret 1" ? "Success (os error 0)" : "Device or resource busy (os error 16)";
    EXPECT_EQ(result.error().to_string(), std::string(GetParam().operation) + ": " + cause);
    EXPECT_EQ(result.error().causes(), std::vector<std::string>{cause});
    auto requests = sim.events("ioctl");
    ASSERT_FALSE(requests.empty());
    // The failed request is the last one issued.
    EXPECT_EQ(requests.back().rfind(std::string("ioctl ") + GetParam().label + " ", 0), 0u) << requests.back();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, InitializeFailure,
                         ::testing::Values(InitFailure{"stop-monitoring", "stop monitoring"},
                                           InitFailure{"mailbox", "ICU mailbox transaction"},
                                           InitFailure{"start-monitoring", "start monitoring"},
                                           InitFailure{"accumulate-errors", "accumulate errors"},
                                           InitFailure{"notify-reset", "notify reset"},
                                           InitFailure{"set-secondary-id", "set secondary DAD ID"}));

// The two accepted replies differ only in their low 16 bits. A refused reply stops initialize
// before start-monitoring; an accepted one runs eight requests in all, counting those made while
// opening.
TEST(Device, InitializeChecksTheIcuReply) {
  for (auto [reply, accepted] : {std::pair{0x40780000u, true}, {0x4078FFFFu, true}, {0x4079020Eu, false}}) {
    SimulatedDevice sim(fmt::format("icu-reply 0x{:x}\n", reply));
    auto device = open_or_die(sim);
    auto result = device.initialize();
    EXPECT_EQ(result.has_value(), accepted) << std::hex << reply;
    if (!accepted) {
      EXPECT_EQ(result.error().to_string(), "invalid device data: unexpected ICU reset response");
      EXPECT_EQ(sim.events("ioctl start-monitoring").size(), 0u);
    } else {
      EXPECT_EQ(sim.events("ioctl").size(), 8u);
    }
  }
}

// The order of the requests is left to the simulator's own check, which clean() reports once the
// device is released.
TEST(Device, InitializeIssuesTheRequestsInOrder) {
  SimulatedDevice sim;
  {
    auto device = open_or_die(sim);
    ASSERT_TRUE(device.initialize());
  }
  EXPECT_TRUE(sim.clean()) << sim.summary();
}

TEST(Device, BreakOnSyncSetsAndClearsOneBit) {
  SimulatedDevice sim("reg 0x300D4 0x5\n");  // tile 3, word 5
  auto device = open_or_die(sim);
  // Setting tile 3's bit turns 0x5 into 0x25, and setting it again leaves 0x25, so only that bit
  // changes.
  ASSERT_TRUE(device.set_break_on_sync(3, true));
  EXPECT_EQ(device.read_config(0x300D4).value(), 0x25u);
  ASSERT_TRUE(device.set_break_on_sync(3, true));
  EXPECT_EQ(device.read_config(0x300D4).value(), 0x25u);
  ASSERT_TRUE(device.set_break_on_sync(3, false));
  EXPECT_EQ(device.read_config(0x300D4).value(), 0x5u);
  // Tile 5120 maps to offset 0x80014, past the window, and check_offset's refusal passes through.
  auto refused = device.set_break_on_sync(5120, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid device data: configuration offset 0x80014");
}

TEST(HostBuffer, IsZeroedAndRefusesZeroSize) {
  // 10000 is not a page multiple, yet the buffer reports exactly that size, all zero; size 0 is
  // refused with EINVAL's text.
  auto buffer = HostBuffer::create(10000);
  ASSERT_TRUE(buffer);
  for (auto b : buffer->bytes()) ASSERT_EQ(b, 0);
  EXPECT_EQ(buffer->bytes().size(), 10000u);
  auto empty = HostBuffer::create(0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "allocate pinned host buffer: Invalid argument (os error 22)");
}

TEST(BufferAttachment, AttachesAndDetachesByScope) {
  SimulatedDevice sim;
  {
    auto device = open_or_die(sim);
    auto buffer = HostBuffer::create(8192);
    // Host access is enabled before attaching; the attach event shows it as host_access=0x800.
    ASSERT_TRUE(device.write_config(reg::host_access_control, reg::host_access_enable));
    {
      // The attachment detaches when this inner scope ends, while the device and the buffer still
      // exist.
      auto attachment = BufferAttachment::create(device, 3, buffer->bytes().data(), buffer->bytes().size());
      ASSERT_TRUE(attachment);
    }
    // 2^32 bytes is too large and 0 is empty. Both are refused before any request, since only one
    // attach-buffer ioctl is logged.
    for (auto [size, message] :
         {std::pair<std::size_t, const char*>{0x100000000, "host buffer too large"}, {0, "empty host buffer"}}) {
      auto refused = device.attach_buffer(1, buffer->bytes().data(), size);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().to_string(), std::string("invalid device data: ") + message);
    }
  }
  EXPECT_EQ(sim.events("attach").at(0), "attach index=3 size=8192 aligned=1 resident=1 host_access=0x800");
  EXPECT_EQ(sim.events("ioctl attach-buffer").size(), 1u);
  EXPECT_EQ(sim.events("ioctl detach").at(0), "ioctl detach result=0 errno=0");
  // After the detach, nothing is attached when the descriptor closes.
  EXPECT_EQ(sim.events("close").at(0), "close attached=[]");
  EXPECT_TRUE(sim.clean()) << sim.summary();
}

TEST(BufferAttachment, ReleaseIgnoresAFailedDetach) {
  SimulatedDevice sim("fail detach\n");
  auto device = open_or_die(sim);
  auto buffer = HostBuffer::create(4096);
  ASSERT_TRUE(device.write_config(reg::host_access_control, reg::host_access_enable));
  { auto attachment = BufferAttachment::create(device, 0, buffer->bytes().data(), 4096); }
  EXPECT_EQ(sim.events("ioctl detach").at(0), "ioctl detach result=-1 errno=5");
}

}  // namespace
}  // namespace dad_driver
