// Tile debug access against the simulated device's debug blocks: the
// address and register checks that come before any access, the stop and
// resume rules of an inspection, and the TDI failures.
#include "dad_driver/tile_debug.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "dad_driver/device.hpp"
#include "simulated_device.hpp"

namespace dad_driver {
namespace {

using testing::SimulatedDevice;

// Tile debug blocks are 64 bytes apart with four bytes per word, so tile 9 word 0 is 0x30000 + 576
// = 0x30240, the address the refusal test expects never to appear in the final event.
constexpr std::uint32_t block(std::uint32_t tile, std::uint32_t word) { return 0x30000 + 64 * tile + 4 * word; }

// True when the simulator recorded an event for at least one of the given texts; an empty list
// gives false.
bool any_event(const SimulatedDevice& sim, std::initializer_list<const char*> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return !sim.events(p).empty(); });
}

TEST(TileException, TakesBitsFourToSeven) {
  const struct {
    std::uint32_t status;
    TileException::Code code;
  } cases[] = {{0x45, TileException::BreakOnSync},
               {0xF0, TileException::InstructionBreak},
               {0x10F, TileException::None},
               {0x80, TileException::InvalidMemoryAddress}};
  // Bits 4 to 7 pick the code: 0x45 gives 4, 0xF0 gives 15, 0x10F gives 0 because bit 8 and bits 0
  // to 3 are dropped, and 0x80 gives 8. The status is streamed so a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(TileException::from_status(c.status).code, c.code) << c.status;
}

TEST(TdiInstruction, PutsTheRegisterInBitsTwentyToTwentyThree) {
  // Register 0 leaves bits 20 to 23 clear; register 15 adds 15 << 20 = 0xF00000, giving
  // 0x43F08070.
  EXPECT_EQ(tdi_instruction::put_debug_data_m(0), 0x43008070u);
  EXPECT_EQ(tdi_instruction::put_debug_data_m(15), 0x43F08070u);
  // Sixteen does not fit the four-bit field, so no instruction is built.
  EXPECT_EQ(tdi_instruction::put_debug_data_m(16), std::nullopt);
}

TEST(TileDebug, RefusesBeforeAnyAccess) {
  SimulatedDevice sim;
  {
    auto device = Device::open(sim.path()).value();
    // One address just below the window start 0x4C000, one just past its last word 0xE7FFC, and
    // one that is not word aligned.
    for (std::uint32_t address : {0x4BFFCu, 0xE8000u, 0x4C002u}) {
      auto word = device.read_tile_word(9, address);
      ASSERT_FALSE(word);
      EXPECT_EQ(word.error().to_string(), fmt::format("invalid device data: invalid tile memory address 0x{:x}", address));
    }
    EXPECT_EQ(device.read_tile_worker_status(9, 0).error().to_string(),
              "invalid device data: worker status requires a worker context");
    EXPECT_EQ(device.read_tile_m_register(9, 1, 16).error().to_string(),
              "invalid device data: M register index out of range");
    EXPECT_EQ(device.read_tile_program_counter(9, 16).error().to_string(),
              "invalid device data: tile context 16 out of range");
    EXPECT_EQ(device.tile_context_state(9, 40).error().to_string(), "invalid device data: tile context 40 out of range");
  }
  // No stop, resume or TDI event shows that every refusal came from the checks alone, before the
  // device was touched.
  EXPECT_FALSE(any_event(sim, {"stop", "resume", "tdi"}));
  EXPECT_EQ(sim.events("final").at(0).find("0x30240"), std::string::npos);
}

TEST(TileDebug, ReadsTheWindowsEdgesAndRegisters) {
  SimulatedDevice sim(
      "word 9 0x4c000 11\nword 9 0xe7ffc 12\ntile 9 ctx 2 pc 0x4c444\ntile 9 ctx 2 status 0xa3\n"
      "tile 9 ctx 2 m 1 21\ntile 9 ctx 2 m 15 22\n");
  {
    auto device = Device::open(sim.path()).value();
    // Both window edges are readable: the first word and the last whole word.
    EXPECT_EQ(device.read_tile_word(9, 0x4C000), 11u);
    EXPECT_EQ(device.read_tile_word(9, 0xE7FFC), 12u);
    EXPECT_EQ(device.read_tile_program_counter(9, 2), 0x4C444u);
    EXPECT_EQ(device.read_tile_worker_status(9, 2), 0xA3u);
    EXPECT_EQ(device.read_tile_m_register(9, 2, 1), 21u);
    EXPECT_EQ(device.read_tile_m_register(9, 2, 15), 22u);
    (void)std::chrono::steady_clock::now();  // the resume lands at the device's next step
    // State 0 after the reads shows the context was resumed once its hold ended.
    EXPECT_EQ(device.tile_context_state(9, 2), 0u);
  }
  EXPECT_TRUE(sim.clean()) << sim.summary();
}

TEST(TileDebug, HighestTileIsReachable) {
  SimulatedDevice sim;
  auto device = Device::open(sim.path()).value();
  // Word 15 of tile 5119 sits at 0x30000 + 64 * 5119 + 60 = 0x7FFFC, the last word below the
  // limit.
  EXPECT_TRUE(device.read_tile_debug(5119, 15));
  // Tile 5120 starts at 0x30000 + 64 * 5120 = 0x80000, which the error reports as the offending
  // offset.
  EXPECT_EQ(device.read_tile_debug(5120, 0).error().to_string(), "invalid device data: configuration offset 0x80000");
  EXPECT_EQ(device.tile_context_state(5120, 0).error().to_string(),
            "invalid device data: configuration offset 0x80000");
}

// The stop and resume rules of a hold, seen in the stop mask it leaves and
// in the stops and resumes the device saw.
TEST(TileDebug, StoppedContextIsReadInPlaceAndStaysStopped) {
  SimulatedDevice sim("tile 4 ctx 0 state 3\n");
  {
    auto device = Device::open(sim.path()).value();
    EXPECT_TRUE(device.read_tile_word(4, 0x4C000));
    EXPECT_EQ(device.tile_context_state(4, 0), 3u);
    // A context already in state 3 is read without a stop request, so the stop mask stays 0.
    EXPECT_EQ(device.read_tile_debug(4, tile_debug::context_stop), 0u);
  }
  EXPECT_FALSE(any_event(sim, {"stop", "resume"}));
  EXPECT_TRUE(sim.clean()) << sim.summary();
}

TEST(TileDebug, RunningContextIsStoppedAndResumed) {
  SimulatedDevice sim;
  {
    auto device = Device::open(sim.path()).value();
    // Bit 6 belongs to another context; the hold on context 1 must leave it as it found it.
    ASSERT_TRUE(device.write_tile_debug(4, tile_debug::context_stop, 0x40));
    EXPECT_TRUE(device.read_tile_program_counter(4, 1));
    // Reading 0x40 back shows the hold cleared only its own bit, 0x2 for context 1, and not the
    // whole mask.
    EXPECT_EQ(device.read_tile_debug(4, tile_debug::context_stop), 0x40u);
    (void)std::chrono::steady_clock::now();  // the resume lands at the device's next step
    EXPECT_EQ(device.tile_context_state(4, 1), 0u);
  }
  EXPECT_EQ(sim.events("stop tile=4 ctx=1").size(), 1u);
  EXPECT_EQ(sim.events("resume tile=4 ctx=1").size(), 1u);
  EXPECT_TRUE(sim.clean()) << sim.summary();
}

TEST(TileDebug, ContextAlreadyAskedToStopIsNotResumed) {
  SimulatedDevice sim;
  {
    auto device = Device::open(sim.path()).value();
    // Asked, but not yet stopped: the device has not stepped since.
    ASSERT_TRUE(device.write_tile_debug(4, tile_debug::context_stop, 0x1));
    EXPECT_TRUE(device.read_tile_word(4, 0x4C000));
    EXPECT_EQ(device.read_tile_debug(4, tile_debug::context_stop), 0x1u);
    // The context is still in state 2, and its bit is left set for whoever asked.
    EXPECT_EQ(device.tile_context_state(4, 0), 2u);
  }
  EXPECT_EQ(sim.events("stop tile=4 ctx=0").size(), 1u);
  // A stop that was requested before the operation is not undone.
  EXPECT_TRUE(sim.events("resume").empty());
}

TEST(TileDebug, FailedOperationStillRestores) {
  SimulatedDevice sim("tile 4 tdi-error 3\n");
  {
    auto device = Device::open(sim.path()).value();
    auto pc = device.read_tile_program_counter(4, 0);
    ASSERT_FALSE(pc);
    EXPECT_EQ(pc.error().to_string(), "invalid device data: TDI instruction failed with status 0x3");
    // The TDI failure still ends the hold: the mask is back to 0 and the resume is written.
    EXPECT_EQ(device.read_tile_debug(4, tile_debug::context_stop), 0u);
  }
  EXPECT_EQ(sim.events("tdi tile=4").size(), 1u);
  EXPECT_EQ(sim.events("resume tile=4 ctx=0").size(), 1u);
}

TEST(TileDebug, StopTimeoutLeavesTheRequestAndWritesNoResume) {
  SimulatedDevice sim("tile 4 ctx 2 unstoppable\n");
  {
    auto device = Device::open(sim.path()).value();
    auto word = device.read_tile_m_register(4, 2, 3);
    ASSERT_FALSE(word);
    EXPECT_EQ(word.error().to_string(), "device timeout: stopping tile context");
    // Context 2's bit, 0x4, stays set after the timeout, and no resume follows a stop that never
    // happened.
    EXPECT_EQ(device.read_tile_debug(4, tile_debug::context_stop), 0x4u);
  }
  EXPECT_FALSE(any_event(sim, {"stop", "resume", "tdi"}));
}

TEST(TileDebug, BusyTdiTimesOut) {
  // The context is already asked to stop and the TDI unit never leaves busy, so the access fails
  // with the TDI timeout rather than the stop timeout.
  SimulatedDevice sim("tile 4 ctx 0 state 2\ntile 4 tdi-busy\n");
  auto device = Device::open(sim.path()).value();
  auto word = device.read_tile_word(4, 0x4C000);
  ASSERT_FALSE(word);
  EXPECT_EQ(word.error().to_string(), "device timeout: TDI instruction");
}

}  // namespace
}  // namespace dad_driver
