/*
 * Exercises the loader end to end against the simulated device, and checks its pure helpers
 * directly. load_on runs open, initialize, Loader::create and load in that order. Each test then
 * reads the device's event log, its dumped tile images and its summary line to see what the device
 * received: autoloader jobs, batches, the final mark, the order of attach and detach, and the
 * registers left at close. Table-driven suites cover refusals, stalls that run into the ten-second
 * timeout, and bootloader ELF validation. The remaining tests pin tile framing, framing from runs
 * and exchange-block addressing.
 */
#include "dad_driver/loader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "captured_log.hpp"
#include "exchange_buffer_guard.hpp"
#include "fixtures.hpp"
#include "simulated_device.hpp"

namespace dad_driver {
namespace {

using testing::bootloader_elf;
using testing::ElfSegment;
using testing::make_application;
using testing::make_elf;
using testing::SimulatedDevice;

// Opens, initialises and loads; returns the load's result.
Result<void> load_on(const SimulatedDevice& sim, const dad_package::Application& app, std::uint32_t final_mark = 0,
                     std::vector<std::uint8_t> elf = bootloader_elf()) {
  // Each step stops at its first failure and hands that error back unchanged, so the refusal
  // tables compare against the message of whichever step refused.
  auto device = Device::open(sim.path());
  if (!device) return std::unexpected(device.error());
  if (auto ready = device->initialize(); !ready) return ready;
  // The bootloader ELF is checked here, before load touches the device; BootloaderFile shows this
  // check also runs without initialize.
  auto loader = Loader::create(*device, elf);
  if (!loader) return std::unexpected(loader.error());
  return loader->load(app, final_mark);
}

// Reads the image the simulated device wrote for a tile to tiles/<tile>.bin, which exists only
// when the script has "dump-tiles on"; a missing file reads as an empty vector.
std::vector<std::uint8_t> dumped_tile(const SimulatedDevice& sim, std::uint32_t tile) {
  std::ifstream in(sim.directory() / "tiles" / fmt::format("{}.bin", tile), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What the device must have received for a tile: its image zero-extended to
// at least 16,692 bytes, then to whole frames.
std::vector<std::uint8_t> expected_tile(const dad_package::Application& app, std::uint32_t tile) {
  // At 992 payload bytes a frame (as FrameTile shows), a 992-byte image pads to 16,692 bytes and
  // needs 17 frames, so 16,864 bytes are expected; a 16,865-byte image needs 18 frames.
  auto image = app.tile_image(tile).value();
  const std::size_t padded = std::max(image.size(), min_tile_image_bytes);
  image.resize(frame_count(padded) * frame_payload_bytes, 0);
  return image;
}

// The operational exchange-block words and ccsr as the guard restores them.
constexpr const char* restored_primary =
    " 0x5404=0x2 0x5804=0x2 0x5c04=0x2 0x6004=0x2 0x6404=0x2 0x6804=0x2 0x6c04=0x2 0x7004=0x2 ";
// The space before each entry stops a find from matching inside a longer address. Primary blocks
// 0–7 come back to xb::control(0)=0x2 and secondary blocks 8–15 to xb::control(1)=0x20820A, the
// same values the ExchangeBlocks test pins.
constexpr const char* restored_secondary =
    " 0x1b804=0x20820a 0x1bc04=0x20820a 0x1c004=0x20820a 0x1c404=0x20820a 0x1c804=0x20820a 0x1cc04=0x20820a "
    "0x1d004=0x20820a 0x1d404=0x20820a";

// Sixty-four tiles make one batch, and the default final mark 0 comes out as value=1, the batch
// count; 128 tiles give 2 and 2048 give 32 the same way.
TEST(Loader, LoadsOneBatchAndReleasesInOrder) {
  // "dump-tiles on" makes the device write each tile it receives to the file dumped_tile reads
  // back.
  SimulatedDevice sim("dump-tiles on\n");
  const auto app = make_application(64);
  ASSERT_TRUE(load_on(sim, app));
  EXPECT_EQ(sim.events("autoloader"),
            (std::vector<std::string>{"autoloader job=1 descriptor=0x2000400 control=0x10013f",
                                      "autoloader job=2 descriptor=0x209c001 control=0x7f3f tiles=64"}));
  EXPECT_EQ(sim.events("batch"), std::vector<std::string>{"batch index=0 bytes=1118208"});
  EXPECT_EQ(sim.events("final-mark"), std::vector<std::string>{"final-mark value=1 tiles=64"});
  // Guard restored, then index 0 detached, then the transport unmapped.
  EXPECT_LT(sim.position("ioctl detach "), sim.position("munmap bytes=42213376"));
  // The 42,213,376-byte buffer attached at index 0 is the same region unmapped at the end, and
  // host_access=0x800 is the access value in force when it was attached.
  EXPECT_EQ(sim.events("attach").at(0), "attach index=0 size=42213376 aligned=1 resident=1 host_access=0x800");
  for (const auto& tile : app.tiles)
    EXPECT_EQ(dumped_tile(sim, tile.physical_tile), expected_tile(app, tile.physical_tile));
  // A device that never stalls must see the whole load without a single polling sleep and without
  // protocol violations.
  EXPECT_EQ(sim.summary(), "summary sleeps=0 sleep_ns=[] violations=0");
}

TEST(Loader, FramesShortExactAndLongImages) {
  SimulatedDevice sim("dump-tiles on\n");
  // The sizes sit around the padding and the frame size: 992 and 1 pad to 16,692 bytes and take 17
  // frames, 16,864 is exactly 17×992 and takes 17, and 16,865 takes 18.
  const auto app = make_application(128, {992, 16'864, 16'865, 1});
  ASSERT_TRUE(load_on(sim, app));
  auto tiles = sim.events("tile ");
  ASSERT_EQ(tiles.size(), 128u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(tiles[i].substr(0, tiles[i].find(" crc")),
              fmt::format("tile phys={} frames={}", 100 + i, i == 2 ? 18 : 17));
  EXPECT_EQ(sim.events("final-mark"), std::vector<std::string>{"final-mark value=2 tiles=128"});
  // Tiles 100–103 carry the chosen sizes, and 227 is the last of the 128 tiles numbered from 100.
  for (std::uint32_t tile : {100u, 101u, 102u, 103u, 227u}) EXPECT_EQ(dumped_tile(sim, tile), expected_tile(app, tile));
  EXPECT_TRUE(sim.clean()) << sim.summary();
}

TEST(Loader, LoadsAFullDeviceInTwentyThreeBatches) {
  SimulatedDevice sim("dump-tiles on\n");
  const auto app = make_application(1472, {16'000, 40'000, 3});
  // 1472 tiles is 23 batches of 64, and the explicit final mark 7 replaces the batch count the
  // default would give.
  ASSERT_TRUE(load_on(sim, app, 7));
  EXPECT_EQ(sim.events("batch").size(), 23u);
  EXPECT_EQ(sim.events("autoloader").at(1), "autoloader job=2 descriptor=0x209c001 control=0xb7f3f tiles=1472");
  EXPECT_EQ(sim.events("final-mark"), std::vector<std::string>{"final-mark value=7 tiles=1472"});
  for (std::uint32_t tile : {100u, 101u, 102u, 1000u, 1571u})
    EXPECT_EQ(dumped_tile(sim, tile), expected_tile(app, tile));
  EXPECT_TRUE(sim.clean()) << sim.summary();
}

// 2048 tiles, 32 batches of 64, is the largest count accepted; 2112, which is 33 batches, is
// refused in the LoaderRefusal table.
TEST(Loader, AcceptsTheLargestTileCount) {
  SimulatedDevice sim;
  ASSERT_TRUE(load_on(sim, make_application(2048, {1})));
  EXPECT_EQ(sim.events("autoloader").at(1), "autoloader job=2 descriptor=0x209c001 control=0xfff3f tiles=2048");
  EXPECT_EQ(sim.events("batch").size(), 32u);
  EXPECT_EQ(sim.events("final-mark"), std::vector<std::string>{"final-mark value=32 tiles=2048"});
  EXPECT_TRUE(sim.clean()) << sim.summary();
}

// One row of the refusal table; rows with device_touched set must also leave no buffer attached at
// close.
struct Refusal {
  const char* name;
  dad_package::Application app;
  std::uint32_t final_mark;
  const char* script;
  const char* message;
  bool device_touched;  // the autoloader ran
};

// Moves tile index 5 (physical tile 105) to 0x4C000, below 0x4c010, where the loader requires each
// tile to begin.
dad_package::Application shifted_tile() {
  auto app = make_application(64);
  app.tiles[5].segments[0].address = 0x4C000;
  return app;
}

class LoaderRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(LoaderRefusal, FailsWithItsMessage) {
  const auto& c = GetParam();
  SimulatedDevice sim(c.script);
  auto result = load_on(sim, c.app, c.final_mark);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), c.message);
  // The autoloader events show on which side of the device the refusal fell. Tile count and
  // package checks fail before any autoloader job. The placement, size, mark and attach checks
  // fail after it.
  EXPECT_EQ(sim.events("autoloader").empty(), !c.device_touched);
  // "close attached=[]" shows the failed load detached everything it had attached.
  if (c.device_touched) { EXPECT_EQ(sim.events("close").at(0), "close attached=[]"); }
  EXPECT_TRUE(sim.clean()) << sim.summary();
}

// In this table, 96 is not a multiple of 64 and 2112 is more than 32 batches. The WholeWindowTiles
// images each span from 0x4C010 to 0xE8000, so a batch of them no longer fits the transport. A
// mark of 0x10000 is out of range.
INSTANTIATE_TEST_SUITE_P(
    Table, LoaderRefusal,
    ::testing::Values(Refusal{"NinetySix", make_application(96), 0, "",
                              "invalid device data: tile count is not complete loader batches", false},
                      Refusal{"TooMany", make_application(2112, {1}), 0, "",
                              "invalid device data: tile count is not complete loader batches", false},
                      Refusal{"Invalid", dad_package::Application{}, 0, "",
                              "package error: invalid package: application has no tiles", false},
                      Refusal{"BelowSecondaryLoader", shifted_tile(), 0, "",
                              "invalid device data: tile 105 does not begin at secondary-loader address 0x4c010", true},
                      Refusal{"WholeWindowTiles", make_application(64, {0xE8000 - 0x4C010}), 0, "",
                              "invalid device data: tile batch exceeds transport", true},
                      Refusal{"MarkOutOfRange", make_application(64), 0x10000, "",
                              "invalid device data: HSP mark out of range", true},
                      Refusal{"AttachFails", make_application(64), 0, "fail attach-buffer errno 12\n",
                              "attach host buffer: Cannot allocate memory (os error 12)", true}),
    [](const auto& info) { return info.param.name; });

// After the attach fails, the final register line holds four words and none of the exchange-block
// words the stall tests see restored.
TEST(Loader, FailedAttachLeavesExchangeBlocksAlone) {
  SimulatedDevice sim("fail attach-buffer\n");
  ASSERT_FALSE(load_on(sim, make_application(64)));
  EXPECT_EQ(sim.events("final").at(0), "final 0x2000=0xc03 0x2068=0x7e3f 0x206c=0x209c001 0x3044=0x800");
}

// Each row stalls gs1 at its nth sync. With 64 tiles the first sync is batch 0, the second the
// execute sentinel and the third the application's initial sync; with 128 tiles the second is
// batch 1.
struct Stall {
  const char* name;
  std::size_t tiles;
  const char* script;
  const char* message;
};

class LoaderStall : public ::testing::TestWithParam<Stall> {};

TEST_P(LoaderStall, TimesOutAfterTenSecondsAndRestores) {
  const auto& c = GetParam();
  // Unlike AutoloaderTimeoutInRealTime, these rows run with "warp on"; the stall the close reports
  // must still reach the 10 s timeout and stay under 10.3 s.
  SimulatedDevice sim(std::string("warp on\n") + c.script);
  auto result = load_on(sim, make_application(c.tiles));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), c.message);
  // The whole chain of contexts appears in the message text, and causes() stays empty.
  EXPECT_TRUE(result.error().causes().empty());
  const auto final_words = sim.events("final").at(0);
  // Even after a timeout, the exchange blocks come back to their operational words, and the buffer
  // is detached before the transport is unmapped.
  EXPECT_EQ(final_words.rfind("final 0x2000=0xc03 ", 0), 0u) << final_words;
  EXPECT_NE(final_words.find(restored_primary), std::string::npos) << final_words;
  EXPECT_NE(final_words.find(restored_secondary), std::string::npos) << final_words;
  EXPECT_LT(sim.position("ioctl detach "), sim.position("munmap bytes=42213376"));
  const auto close = sim.events("close").at(0);
  // "stall_ms=" is nine characters long, so stoi starts at the number and stops at its first
  // non-digit.
  const int stall_ms = std::stoi(close.substr(close.find("stall_ms=") + 9));
  EXPECT_GE(stall_ms, 10'000);
  EXPECT_LT(stall_ms, 10'300);
  // The only sleep length recorded while stalled is 100,000 ns.
  EXPECT_NE(sim.summary().find("sleep_ns=[100000] violations=0"), std::string::npos) << sim.summary();
}

constexpr const char* observed_one = "device timeout: HSP register 0x302c: expected 0, observed 1";

INSTANTIATE_TEST_SUITE_P(
    Table, LoaderStall,
    ::testing::Values(
        Stall{"FirstBatch", 64, "stall gs1 1\n",
              "device timeout: bootloader batch 0: device timeout: HSP register 0x302c: expected 0, observed 1"},
        Stall{"SecondBatch", 128, "stall gs1 2\n",
              "device timeout: bootloader batch 1: device timeout: HSP register 0x302c: expected 0, observed 1"},
        Stall{"BeforeSentinel", 64, "raise gs1 1 at sentinel\n",
              "device timeout: before execute sentinel: device timeout: HSP register 0x302c: expected 0, observed 1"},
        Stall{"Sentinel", 64, "stall gs1 2\n",
              "device timeout: execute sentinel: device timeout: HSP register 0x302c: expected 0, observed 1"},
        Stall{"InitialSync", 64, "stall gs1 3\n",
              "device timeout: application initial sync: device timeout: HSP register 0x302c: expected 0, observed 1"}),
    [](const auto& info) { return info.param.name; });

// The module's warnings, unstyled, with a fixed time stamp.
class LoaderWarnings : public ::testing::Test {
 protected:
  // Only warnings from the dad_driver target are captured.
  log_capture::CapturedLog log{"dad_driver=warn"};
};

// The guard's fixed register offsets never fail on a live window, so the
// failed restore is shown through the warning its release gives.
TEST_F(LoaderWarnings, UnrestoredExchangeBlocksWarnWithTheError) {
  // The error is built by hand, and the warning carries its to_string text in error="...".
  warn_exchange_blocks_not_restored(DriverError::invalid("configuration offset 0x80000"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"T  WARN exchange block registers not restored "
                                            "error=\"invalid device data: configuration offset 0x80000\"\n"});
}

TEST_F(LoaderWarnings, RestoredExchangeBlocksStayQuiet) {
  // Neither a successful load nor a stalled one, whose guard restores the blocks, may log the
  // warning.
  SimulatedDevice loaded;
  ASSERT_TRUE(load_on(loaded, make_application(64)));
  SimulatedDevice stalled("warp on\nstall gs1 1\n");
  ASSERT_FALSE(load_on(stalled, make_application(64)));
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(Loader, AutoloaderTimeoutInRealTime) {
  // Without "warp on", the second autoloader job stalls and the wait runs out in real time; since
  // nothing was attached, the autoloader wait comes before any attach.
  SimulatedDevice sim("stall autoloader 2\n");
  auto result = load_on(sim, make_application(64));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "device timeout: hardware autoloader");
  EXPECT_TRUE(sim.events("attach").empty());
}

struct BootloaderCase {
  const char* name;
  std::vector<std::uint8_t> elf;
  const char* message;  // empty: accepted
  // The expected bootloader size after padding, checked only when message is empty.
  std::size_t padded;
};

class BootloaderFile : public ::testing::TestWithParam<BootloaderCase> {};

TEST_P(BootloaderFile, IsCheckedBeforeTheDevice) {
  const auto& c = GetParam();
  SimulatedDevice sim;
  auto device = Device::open(sim.path());
  ASSERT_TRUE(device);
  auto loader = Loader::create(*device, c.elf);
  // An empty message marks a case that must be accepted.
  if (c.message[0] == '\0') {
    ASSERT_TRUE(loader) << loader.error().to_string();
    EXPECT_EQ(loader->bootloader().size(), c.padded);
  } else {
    ASSERT_FALSE(loader);
    EXPECT_EQ(loader.error().to_string(), c.message);
  }
}

// Filler of 0x5A bytes; only its length matters to the checks.
std::vector<std::uint8_t> code(std::size_t n) { return std::vector<std::uint8_t>(n, 0x5A); }

// Segment type 1 is an ELF loadable segment and 4 a note. Only loadable segments at 0x4C000 count
// as the bootloader. A loadable one with no file bytes and 0 in its fourth field is skipped, while
// 64 there is refused. Sizes pad upward, 1000 to 1024 and 1025 to 2048, and 4096 is the largest
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, BootloaderFile,
    ::testing::Values(
        BootloaderCase{"NotElf", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}, "ELF error: not an ELF file", 0},
        BootloaderCase{"Empty", {}, "ELF error: not an ELF file", 0},
        BootloaderCase{"CutMagic", std::vector<std::uint8_t>{0x7F, 'E', 'L'}, "ELF error: not an ELF file", 0},
        BootloaderCase{"MagicAlone", std::vector<std::uint8_t>{0x7F, 'E', 'L', 'F'}, "ELF error: not an ELF file", 0},
        BootloaderCase{"TwoSegments", make_elf({{1, 0x4C000, code(8)}, {1, 0x50000, code(8)}, {1, 0x4C000, code(8)}}),
                       "invalid device data: multiple bootloader load segments", 0},
        BootloaderCase{"Missing", make_elf({{1, 0x50000, code(8)}, {4, 0x4C000, code(8)}}),
                       "invalid device data: missing bootloader segment", 0},
        BootloaderCase{"TooLarge", make_elf({{1, 0x4C000, code(4097)}}),
                       "invalid device data: bootloader exceeds descriptor area", 0},
        BootloaderCase{"NoFileBytes", make_elf({{1, 0x4C000, {}, 64}}), "invalid device data: empty bootloader segment",
                       0},
        BootloaderCase{"Largest", make_elf({{1, 0x4C000, code(4096)}}), "", 4096},
        BootloaderCase{"Padded", make_elf({{1, 0x4C000, {}, 0}, {1, 0x4C000, code(1000)}}), "", 1024},
        BootloaderCase{"PaddedToTwo", make_elf({{1, 0x4C000, code(1025)}}), "", 2048}),
    [](const auto& info) { return info.param.name; });

TEST(Loader, TruncatedSegmentDataIsAnElfError) {
  auto elf = make_elf({{1, 0x4C000, code(100)}});
  // Cutting 10 bytes off the end leaves the segment's data running past the file, which must show
  // up as an Elf-kind error rather than as invalid device data.
  elf.resize(elf.size() - 10);
  SimulatedDevice sim;
  auto device = Device::open(sim.path());
  auto loader = Loader::create(*device, elf);
  ASSERT_FALSE(loader);
  EXPECT_EQ(loader.error().kind, DriverError::Kind::Elf);
}

TEST(FrameTile, CutsImagesIntoNumberedFrames) {
  // 993 bytes is one more than a frame's 992 payload bytes, so the 0x77 marker lands alone in the
  // second frame.
  std::vector<std::uint8_t> image(993, 0x11);
  image[992] = 0x77;
  auto framed = frame_tile(42, image).value();
  ASSERT_EQ(framed.size(), 2048u);
  auto word = [&](std::size_t at) {
    return framed[at] | framed[at + 1] << 8 | framed[at + 2] << 16 | framed[at + 3] << 24;
  };
  // Each frame opens with four little-endian header words: the frame number, the tile, then two
  // words that are 0 in the first frame; the last frame's third word is 0x08000000.
  EXPECT_EQ((std::vector<unsigned>{unsigned(word(0)), unsigned(word(4)), unsigned(word(8)), unsigned(word(12))}),
            (std::vector<unsigned>{0, 42, 0, 0}));
  EXPECT_EQ((std::vector<unsigned>{unsigned(word(1024)), unsigned(word(1028)), unsigned(word(1032))}),
            (std::vector<unsigned>{1, 42, 0x08000000}));
  // Payload starts at byte 16 of a frame; the rest up to byte 1008 is zero fill, and bytes
  // 1008–1023 of every frame are 0xFF.
  EXPECT_EQ(framed[1024 + 16], 0x77);
  for (std::size_t i = 1024 + 17; i < 1024 + 1008; ++i) ASSERT_EQ(framed[i], 0) << i;
  for (std::size_t frame : {0u, 1024u})
    for (std::size_t i = 1008; i < 1024; ++i) ASSERT_EQ(framed[frame + i], 0xFF);
  // Exactly 992 bytes still fits one frame, while an empty image is refused.
  EXPECT_EQ(frame_tile(1, std::vector<std::uint8_t>(992)).value().size(), 1024u);
  auto empty = frame_tile(1, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "invalid device data: cannot frame empty tile image");
}

// Framing straight from the runs of a tile's layout, through the caches or
// streamed, must give the frames of the built image: gaps and runs crossing
// frame boundaries, runs ending on one, adjacent runs, no runs at all, and
// an image longer than the padding.
TEST(FrameRuns, MatchFramingTheBuiltImage) {
  std::vector<std::uint8_t> blob(3000);
  // The pattern i*13+1 makes bytes differ by position, so a run copied from the wrong offset shows
  // up.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 13 + 1);
  const std::span<const std::uint8_t> bytes(blob);
  using Run = dad_package::TileImageLayout::Run;
  // The 4000-byte layout has gaps, a run at 980 that crosses 992 and one from 1984 that ends on
  // 2976. The 2976-byte layout has adjacent runs, the 16,692-byte one has none, and the
  // 20,000-byte one has a 3000-byte run ending exactly at its length.
  const std::vector<dad_package::TileImageLayout> layouts = {
      {1500, {{0, bytes.first(1500)}}},
      {4000, {{0, bytes.first(10)}, {980, bytes.subspan(5, 30)}, {1984, bytes.first(992)}, {3900, bytes.first(100)}}},
      {2976, {{0, bytes.first(992)}, {992, bytes.subspan(992, 992)}, {1984, bytes.first(500)}}},
      {16'692, {}},
      {20'000, {{500, bytes}, {17'000, bytes}}},
  };
  for (const auto& layout : layouts) {
    ASSERT_TRUE(layout.ascending());
    const std::size_t padded = std::max<std::size_t>(layout.length, min_tile_image_bytes);
    const std::size_t framed = frame_count(padded) * frame_bytes;
    // The two outputs start with different fill bytes, so any byte that either path leaves
    // unwritten makes them differ.
    std::vector<std::uint8_t> from_runs(framed, 0xCC), from_image(framed, 0x33);
    frame_runs_into(from_runs, 9, std::span<const Run>(layout.runs));
    frame_tile_into(from_image, 9, layout.build());
    EXPECT_EQ(from_runs, from_image) << "image of " << layout.length << " bytes";
    // Streamed into aligned memory, and into memory that is not, which
    // takes the cached stores instead.
    std::vector<std::uint8_t> streamed(framed + 1, 0x55);
    for (const std::size_t shift : {0u, 1u}) {
      const std::span<std::uint8_t> out = std::span(streamed).subspan(shift, framed);
      frame_runs_into(out, 9, std::span<const Run>(layout.runs), FrameStores::streaming);
      EXPECT_TRUE(std::ranges::equal(out, from_image)) << "image of " << layout.length << " bytes, shift " << shift;
    }
  }
}

TEST(ExchangeBlocks, AddressesAndControlWords) {
  // Blocks 0–7 sit 0x400 apart from 0x5404 and blocks 8–15 sit 0x400 apart from 0x1B804; control
  // repeats every 64, so control(64) equals control(0).
  EXPECT_EQ(xb::address(7), 0x7004u);
  EXPECT_EQ(xb::address(8), 0x1B804u);
  EXPECT_EQ(xb::address(15), 0x1D404u);
  EXPECT_EQ(xb::control(0), 0x2u);
  EXPECT_EQ(xb::control(1), 0x20820Au);
  EXPECT_EQ(xb::control(63), 0x7FFFFFAu);
  EXPECT_EQ(xb::control(64), 0x2u);
}

}  // namespace
}  // namespace dad_driver
