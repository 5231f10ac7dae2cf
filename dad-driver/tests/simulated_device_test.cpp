// The simulated device's own models beyond loading: the applications that
// take gs2 credits, the tiles' debug blocks and a diagnostic completion.
// The host side is driven here by hand, through the device's registers.
#include "simulated_device.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "dad_driver/loader.hpp"
#include "fixtures.hpp"

namespace dad_driver {
namespace {

using namespace std::chrono_literals;
using testing::SimulatedDevice;

// Opens, initialises and loads 64 tiles; the application then waits for its release.
Device loaded(const SimulatedDevice& sim, std::uint32_t final_mark = 0) {
  // Any failed step throws, so no test runs on a half-loaded device; the device is moved out so
  // the loaded application stays on it.
  auto device = Device::open(sim.path());
  if (!device || !device->initialize()) throw std::runtime_error("bring-up failed");
  auto loader = Loader::create(*device, testing::bootloader_elf());
  if (!loader || !loader->load(testing::make_application(64), final_mark)) throw std::runtime_error("load failed");
  return std::move(*device);
}

// Each tile's debug block is 16 four-byte words from 0x30000; block(7, 7) is 0x30000 + 448 + 28 =
// 0x301DC.
constexpr std::uint32_t block(std::uint32_t tile, std::uint32_t word) { return 0x30000 + 64 * tile + 4 * word; }

// One TDI instruction: command, context, opcode, then the status once it is
// not busy (or busy after 100 ms).
std::uint32_t execute(const Device& device, std::uint32_t tile, std::uint32_t context, std::uint32_t opcode) {
  (void)device.write_config(block(tile, 9), 6);
  (void)device.write_config(block(tile, 4), context);
  (void)device.write_config(block(tile, 3), opcode);
  // Bit 0x8 of status word 8 is taken as busy. A status still busy at the deadline is returned as
  // it stands, which InjectedFaults relies on for tile 3.
  const auto deadline = std::chrono::steady_clock::now() + 100ms;
  for (;;) {
    const std::uint32_t status = device.read_config(block(tile, 8)).value();
    if ((status & 0x8) == 0 || std::chrono::steady_clock::now() >= deadline) return status;
  }
}

std::uint32_t state(const Device& device, std::uint32_t tile, std::uint32_t context) {
  (void)std::chrono::steady_clock::now();  // lets the device step
  // Each context has two state bits: context 1 reads bits 2 and 3 of word 0.
  return (device.read_config(block(tile, 0)).value() >> (2 * context)) & 3;
}

TEST(SimulatedOutputApplication, WritesThePatternOfItsCredits) {
  SimulatedDevice sim("app output\n");
  auto device = loaded(sim);
  auto buffer = HostBuffer::create(4096).value();
  // Host access 0x800 is written before the attach, the same value the loader's attach records.
  ASSERT_TRUE(device.write_config(reg::host_access_control, 0x800));
  auto attachment = BufferAttachment::create(device, 0, buffer.bytes().data(), 4096).value();
  // set_mark(1) releases the application; each credit is written to gs2, and the loop waits until
  // gs2 reads 0 again before giving the next.
  ASSERT_TRUE(device.set_mark(1));
  for (std::uint32_t credit : {5u, 2u}) {
    ASSERT_TRUE(device.write_sync_mark(reg::gs2, credit));
    ASSERT_TRUE(device.wait_mark(reg::gs2, 0, 10s));
  }
  // Orders the buffer reads after the waits that saw the device finish.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.bytes().begin() + 0x40, buffer.bytes().begin() + 0x44),
            (std::vector<std::uint8_t>{0x47, 0x48, 0x49, 0x4A}));
  // Credits add up: 5 then 2 make a total of 7.
  EXPECT_EQ(sim.events("credit"), (std::vector<std::string>{"credit value=5 total=5", "credit value=2 total=7"}));
}

TEST(SimulatedSession, RunsACallPhaseByPhase) {
  // The call reads the four input bytes at the start of buffer 1 and writes eight bytes, each
  // input plus 1, at offset 16, across two phases.
  SimulatedDevice sim("app session\ncommand 0 8\ncall 5 2 in 1:0:4 out 1:16:8 add 1\n");
  auto device = loaded(sim, 9);
  auto pages = HostBuffer::create(8192).value();
  std::uint8_t* arena = pages.bytes_mut().data();
  ASSERT_TRUE(device.write_config(reg::host_access_control, 0x800));
  ASSERT_TRUE(device.set_mark(1));
  ASSERT_TRUE(device.wait_mark(reg::gs2, 0, 10s));
  // After the first sync all buffers are detached, and the two 4096-byte halves of the arena are
  // attached as indices 0 and 1.
  ASSERT_TRUE(device.detach_all_buffers());
  for (std::uint32_t index : {0u, 1u}) {
    ASSERT_TRUE(device.write_config(reg::host_access_control, 0x800));
    ASSERT_TRUE(device.attach_buffer(index, arena + 4096 * index, 4096));
  }
  ASSERT_TRUE(device.write_sync_mark(reg::gs2, 1));
  ASSERT_TRUE(device.wait_mark(reg::gs2, 0, 10s));
  const std::uint8_t input[] = {1, 2, 3, 4};
  std::memcpy(arena + 4096, input, 4);
  // The 0xA5 fill shows any output byte the call left unwritten.
  std::memset(arena + 4096 + 16, 0xA5, 8);
  const std::uint32_t command = 5;
  // Command number 5 goes at offset 8 of buffer 0.
  std::memcpy(arena + 8, &command, 4);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // Each phase waits for gs2 to be free, gives one credit and waits for it to be taken, matching
  // the phase 1/2 and 2/2 events.
  for (int phase = 0; phase < 2; ++phase) {
    ASSERT_TRUE(device.wait_mark(reg::gs2, 0, 10s));
    ASSERT_TRUE(device.write_sync_mark(reg::gs2, 1));
    ASSERT_TRUE(device.wait_mark(reg::gs2, 0, 10s));
  }
  EXPECT_EQ(std::vector<std::uint8_t>(arena + 4096 + 16, arena + 4096 + 24),
            (std::vector<std::uint8_t>{2, 3, 4, 5, 2, 3, 4, 5}));
  EXPECT_EQ(sim.events("final-mark").at(0), "final-mark value=9 tiles=64");
  EXPECT_EQ(sim.events("call"), (std::vector<std::string>{"call command=5 phase=1/2", "call command=5 phase=2/2",
                                                          "call-end command=5 output_bytes=8"}));
  // Buffers are detached in the reverse of their attach order before the device goes out of scope.
  device.detach_buffer(1);
  device.detach_buffer(0);
}

TEST(SimulatedSession, RaisedMarkIsNeverTaken) {
  // gs2 is raised to 1 at release and never taken, so the wait on register 0x3030 times out,
  // observing 1.
  SimulatedDevice sim("app session\nwarp on\nraise gs2 1 at release\n");
  auto device = loaded(sim);
  ASSERT_TRUE(device.set_mark(1));
  auto ready = device.wait_mark(reg::gs2, 0, 10s);
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().to_string(), "device timeout: HSP register 0x3030: expected 0, observed 1");
}

TEST(SimulatedTileDebug, StopsRunsInstructionsAndResumes) {
  SimulatedDevice sim(
      "tile 7 ctx 1 pc 0x4c123\ntile 7 ctx 1 status 0x45\ntile 7 ctx 1 m 3 0x99\nword 7 0x4c100 0xdeadbeef\n");
  {
    auto device = Device::open(sim.path()).value();
    EXPECT_EQ(state(device, 7, 1), 0u);
    // Writing 0x2, context 1's bit, to word 1 stops that context, and state 2 then reads back.
    ASSERT_TRUE(device.write_config(block(7, 1), 0x2));
    EXPECT_EQ(state(device, 7, 1), 2u);
    auto data = [&] { return device.read_config(block(7, 7)).value(); };
    // As observed, 0x41000000 then 0x43008070 puts the scripted pc in data word 7, 0x41000001 then
    // 0x43008070 the scripted status, and 0x43308070 the scripted m 3 value.
    EXPECT_EQ(execute(device, 7, 1, 0x41000000), 0u);
    EXPECT_EQ(execute(device, 7, 1, 0x43008070), 0u);
    EXPECT_EQ(data(), 0x4c123u);
    EXPECT_EQ(execute(device, 7, 1, 0x41000001), 0u);
    EXPECT_EQ(execute(device, 7, 1, 0x43008070), 0u);
    EXPECT_EQ(data(), 0x45u);
    EXPECT_EQ(execute(device, 7, 1, 0x43308070), 0u);
    EXPECT_EQ(data(), 0x99u);
    // The scripted word at 0x4c100 is read by putting its address in word 7 and running
    // 0x41010070, 0x01F01000 and 0x43008070.
    ASSERT_TRUE(device.write_config(block(7, 7), 0x4c100));
    EXPECT_EQ(execute(device, 7, 1, 0x41010070), 0u);
    EXPECT_EQ(execute(device, 7, 1, 0x01F01000), 0u);
    EXPECT_EQ(execute(device, 7, 1, 0x43008070), 0u);
    EXPECT_EQ(data(), 0xdeadbeefu);
    // 0x4c002 is not a multiple of four and gives status 0x2 on the 0x01F01000 step; an unscripted
    // opcode gives 0x4.
    ASSERT_TRUE(device.write_config(block(7, 7), 0x4c002));
    EXPECT_EQ(execute(device, 7, 1, 0x41010070), 0u);
    EXPECT_EQ(execute(device, 7, 1, 0x01F01000), 0x2u);
    EXPECT_EQ(execute(device, 7, 1, 0x12345678), 0x4u);
    // Clearing word 1 and writing context 1's bit to word 6 resumes it: the state returns to 0 and
    // word 6 reads back 0.
    ASSERT_TRUE(device.write_config(block(7, 1), 0));
    ASSERT_TRUE(device.write_config(block(7, 6), 0x2));
    EXPECT_EQ(state(device, 7, 1), 0u);
    EXPECT_EQ(device.read_config(block(7, 6)).value(), 0u);
  }
  // The inner scope closes the device before the summary in the log is checked.
  EXPECT_TRUE(sim.clean()) << sim.summary();
}

TEST(SimulatedTileDebug, InjectedFaults) {
  // Each script line injects a fault: tile 3 stays busy, tile 4 reports error 3, tile 5 context 0
  // ignores a stop request, and tile 6 context 2 starts in state 3.
  SimulatedDevice sim("tile 3 tdi-busy\ntile 4 tdi-error 3\ntile 5 ctx 0 unstoppable\ntile 6 ctx 2 state 3\n");
  auto device = Device::open(sim.path()).value();
  EXPECT_EQ(state(device, 6, 2), 3u);
  for (std::uint32_t tile : {3u, 4u}) ASSERT_TRUE(device.write_config(block(tile, 1), 1));
  EXPECT_EQ(execute(device, 3, 0, 0x41000000), 0x8u);
  EXPECT_EQ(execute(device, 4, 0, 0x41000000), 0x3u);
  ASSERT_TRUE(device.write_config(block(5, 1), 1));
  EXPECT_EQ(state(device, 5, 0), 0u);
}

TEST(SimulatedDiagnostic, CompletesAfterTheRelease) {
  // Tile 9 context 0 reaches state 3 a few device steps after the release, and then holds 5 at
  // 0x4c200.
  SimulatedDevice sim("completion 9 0x4c200 5 after 3\n");
  {
    auto device = loaded(sim);
    EXPECT_EQ(state(device, 9, 0), 0u);
    ASSERT_TRUE(device.set_mark(1));
    // Each state() call lets the device step, so these reads carry it past the scripted delay.
    for (int i = 0; i < 4; ++i) (void)state(device, 9, 0);
    EXPECT_EQ(state(device, 9, 0), 3u);
    ASSERT_TRUE(device.write_config(block(9, 7), 0x4c200));
    EXPECT_EQ(execute(device, 9, 0, 0x41010070), 0u);
    EXPECT_EQ(execute(device, 9, 0, 0x01F01000), 0u);
    EXPECT_EQ(execute(device, 9, 0, 0x43008070), 0u);
    EXPECT_EQ(device.read_config(block(9, 7)).value(), 5u);
    // The loaded image answers where no word is scripted: tile 101's first bytes.
    ASSERT_TRUE(device.write_config(block(101, 1), 1));
    // 0x4c010 is where each tile must begin, so the word read back is the first four bytes of tile
    // 101's image.
    ASSERT_TRUE(device.write_config(block(101, 7), 0x4c010));
    EXPECT_EQ(execute(device, 101, 0, 0x41010070), 0u);
    EXPECT_EQ(execute(device, 101, 0, 0x01F01000), 0u);
    EXPECT_EQ(execute(device, 101, 0, 0x43008070), 0u);
    const auto image = testing::make_application(64).tile_image(101).value();
    std::uint32_t first;
    std::memcpy(&first, image.data(), 4);
    EXPECT_EQ(device.read_config(block(101, 7)).value(), first);
  }
  EXPECT_TRUE(sim.clean()) << sim.summary();
}

}  // namespace
}  // namespace dad_driver
