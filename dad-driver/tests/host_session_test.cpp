// The host-exchange session: the arena layout and the call's arena edits in
// memory, then start, invoke and release against the simulated device.
#include "dad_driver/host_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "dad_driver/loader.hpp"
#include "fixtures.hpp"
#include "simulated_device.hpp"

namespace dad_driver {
namespace {

using dad_package::HostCall;
using dad_package::HostExchange;
using dad_package::HostPage;
using testing::SimulatedDevice;

// Each page starts at the next multiple of the page size after the previous page ends. Page 1
// follows 100 bytes, so it starts at 4096 and ends at 9096, and page 2 then starts at 12288. The
// end is not rounded: 12288 + 1 = 12289. No pages give an end of 0.
TEST(HostPageLayout, AlignsEachPageToTheSystemPageSize) {
  const HostPage pages[] = {{0, 100}, {1, 5000}, {2, 1}};
  auto layout = layout_host_pages(pages, 4096).value();
  EXPECT_EQ(layout.pages.at(0), (HostPageRange{0, 100}));
  EXPECT_EQ(layout.pages.at(1), (HostPageRange{4096, 5000}));
  EXPECT_EQ(layout.pages.at(2), (HostPageRange{12288, 1}));
  EXPECT_EQ(layout.end, 12289u);
  EXPECT_EQ(layout_host_pages({}, 4096).value().end, 0u);
}

// Index 3 is laid out twice, first at 0 and then at 8192 after page 4. The map keeps the later
// range and holds two entries, while the first range's space stays in the arena.
TEST(HostPageLayout, RepeatedIndexKeepsTheLaterRange) {
  const HostPage pages[] = {{3, 10}, {4, 10}, {3, 20}};
  auto layout = layout_host_pages(pages, 4096).value();
  EXPECT_EQ(layout.pages.at(3), (HostPageRange{8192, 20}));
  EXPECT_EQ(layout.pages.size(), 2u);
}

TEST(HostPageLayout, Refusals) {
  const HostPage one[] = {{0, 1}};
  // Zero, 3 and 4097 are all refused as page sizes.
  for (std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{4097}})
    EXPECT_EQ(layout_host_pages(one, size).error().to_string(), "invalid device data: invalid host page size");
  // 4096 plus SIZE_MAX - 100 overflows the arena end.
  const HostPage huge[] = {{0, 1}, {1, SIZE_MAX - 100}};
  EXPECT_EQ(layout_host_pages(huge, 4096).error().to_string(), "invalid device data: host page arena is too large");
  // SIZE_MAX - 10 fits, but rounding it up to place the next page overflows.
  const HostPage rounding[] = {{0, SIZE_MAX - 10}, {1, 1}};
  EXPECT_EQ(layout_host_pages(rounding, 4096).error().to_string(),
            "invalid device data: host page arena is too large");
}

// Page 0 at offset 0 (64 bytes), page 1 at 4096 (64 bytes).
struct ArenaFixture : ::testing::Test {
  // Maps each page index to its arena range, as an offset and a length.
  HostPageMap pages{{0, {0, 64}}, {1, {4096, 64}}};
  std::vector<std::uint8_t> arena = std::vector<std::uint8_t>(4096 + 64, 0);
};

// An input slice lists page, page offset, file offset and length. The call expects as many bytes
// as the furthest slice end, here 16, and input bytes 8 to 11 go nowhere.
TEST_F(ArenaFixture, InputMustHaveTheCallsExactLength) {
  // Inputs end at file offsets 8 and 16.
  const HostCall call{"c", 1, 1, {{0, 0, 0, 8}, {1, 4, 12, 4}}, {}};
  for (std::size_t length : {15u, 17u, 0u}) {
    auto copied = copy_input(arena, pages, call, std::vector<std::uint8_t>(length, 1));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().to_string(), "invalid device data: c expects 16 bytes");
  }
  // Every wrong length is refused before any byte is written.
  EXPECT_TRUE(std::all_of(arena.begin(), arena.end(), [](auto b) { return b == 0; }));
  std::vector<std::uint8_t> input(16);
  for (std::size_t i = 0; i < 16; ++i) input[i] = static_cast<std::uint8_t>(i + 1);
  ASSERT_TRUE(copy_input(arena, pages, call, input));
  EXPECT_EQ(std::vector<std::uint8_t>(arena.begin(), arena.begin() + 8), std::vector<std::uint8_t>(input.begin(), input.begin() + 8));
  // Input bytes 12 to 15 land at page 1 offset 4, which is arena offset 4096 + 4 = 4100.
  EXPECT_EQ(std::vector<std::uint8_t>(arena.begin() + 4100, arena.begin() + 4104), (std::vector<std::uint8_t>{13, 14, 15, 16}));
  // A call with no inputs takes empty input.
  EXPECT_TRUE(copy_input(arena, pages, HostCall{"none", 1, 1, {}, {}}, {}));
}

TEST_F(ArenaFixture, OverlappingInputsAreWrittenInListOrder) {
  const HostCall call{"c", 1, 1, {{0, 0, 0, 4}, {0, 2, 4, 4}}, {}};
  const std::vector<std::uint8_t> input{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(copy_input(arena, pages, call, input));
  // The first slice writes 1 to 4 at offsets 0 to 3. The second then writes 5 to 8 at offsets 2 to
  // 5, so the later slice wins: 1 2 5 6 7 8.
  EXPECT_EQ(std::vector<std::uint8_t>(arena.begin(), arena.begin() + 6), (std::vector<std::uint8_t>{1, 2, 5, 6, 7, 8}));
}

TEST_F(ArenaFixture, OutputsAreThePoisonWhereTheDeviceWroteNothing) {
  // Output bytes 0 to 2 come from page 1 offset 8, and output bytes 5 and 6 come from page 0
  // offset 0. Nothing covers bytes 3 and 4, so they stay 0 in a 7-byte result.
  const HostCall call{"c", 1, 0, {}, {{1, 8, 0, 3}, {0, 0, 5, 2}}};
  // poison_output fills each output slice of the arena with 0xA5.
  ASSERT_TRUE(poison_output(arena, pages, call));
  EXPECT_EQ(copy_output(arena, pages, call).value(), (std::vector<std::uint8_t>{0xA5, 0xA5, 0xA5, 0, 0, 0xA5, 0xA5}));
  // Page 1 offset 9 is output byte 1, so a byte written there replaces the poison.
  arena[4096 + 9] = 7;
  EXPECT_EQ(copy_output(arena, pages, call).value()[1], 7);
}

// In the first two cases the first slice alone would fit, yet nothing is written, so all slices
// are checked before any copy. Page 9 is not laid out. Offset 61 plus 4 ends at 65, past page 1's
// 64 bytes. A page offset of UINT64_MAX is outside the page, and a file offset of UINT64_MAX is
// refused as too large.
TEST_F(ArenaFixture, SlicesOutsideTheLayoutFailBeforeWriting) {
  const struct {
    HostCall call;
    std::size_t input;
    const char* message;
  } cases[] = {
      {{"c", 1, 1, {{0, 0, 0, 4}, {9, 0, 4, 4}}, {}}, 8, "invalid device data: missing input page"},
      {{"c", 1, 1, {{0, 0, 0, 4}, {1, 61, 4, 4}}, {}}, 8, "invalid device data: host call c exceeds page bounds"},
      {{"c", 1, 1, {{0, UINT64_MAX, 0, 4}}, {}}, 4, "invalid device data: host call c exceeds page bounds"},
      {{"c", 1, 1, {{0, 0, UINT64_MAX, 4}}, {}}, 4, "invalid device data: host call c slices are too large"},
  };
  for (const auto& c : cases) {
    auto copied = copy_input(arena, pages, c.call, std::vector<std::uint8_t>(c.input, 1));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().to_string(), c.message);
  }
  EXPECT_TRUE(std::all_of(arena.begin(), arena.end(), [](auto b) { return b == 0; }));
  // poison_output and copy_output check output slices the same way.
  const HostCall missing{"c", 1, 1, {}, {{9, 0, 0, 4}}};
  EXPECT_EQ(poison_output(arena, pages, missing).error().to_string(), "invalid device data: missing output page");
  EXPECT_EQ(copy_output(arena, pages, missing).error().to_string(), "invalid device data: missing output page");
  // An output file offset far past the slices would be one huge allocation.
  const HostCall sparse{"c", 1, 1, {}, {{0, 0, 0x100000000, 4}}};
  EXPECT_EQ(copy_output(arena, pages, sparse).error().to_string(),
            "invalid device data: host call c slices are too large");
}

// A loaded application with the session protocol: pages 0 (100 bytes) and
// 1 (5000 bytes), the command word at page 0 offset 8, and two calls.
HostExchange protocol() {
  // The startup mark 9 matches the one loaded() gives the loader.
  HostExchange p;
  p.startup_mark = 9;
  p.pages = {{0, 100}, {1, 5000}};
  p.attach_order = {0, 1};
  p.command_page = 0;
  p.command_offset = 8;
  // Each call is a name, a command word, a phase count, input slices and output slices. "three"
  // leaves command 6 in the arena, and its timeout below names phase 1 of 3.
  p.calls = {{"add", 5, 2, {{1, 0, 0, 4}}, {{1, 16, 0, 8}}}, {"three", 6, 3, {}, {{1, 32, 0, 2}}}};
  return p;
}

// The simulator's copy of the same protocol: the command word at page 0 offset 8, and each call as
// command, phases and page:offset:length slices. "log-detach on" records each detach by index.
constexpr const char* session_script =
    "app session\ncommand 0 8\ncall 5 2 in 1:0:4 out 1:16:8 add 1\ncall 6 3 out 1:32:2\nlog-detach on\n";

// The detaches after the loader's own (of its transport, also index 0).
std::vector<std::string> session_detaches(const SimulatedDevice& sim) {
  // The first detach logged is the loader's, so it is dropped.
  auto detaches = sim.events("detach index");
  detaches.erase(detaches.begin());
  return detaches;
}

// Opens, initializes and loads a 64-tile application with startup mark 9, throwing on any failure.
// The Loader is destroyed on return, so its detach is logged before any of the session's.
Device loaded(const SimulatedDevice& sim) {
  auto device = Device::open(sim.path());
  if (!device || !device->initialize()) throw std::runtime_error("bring-up failed");
  auto loader = Loader::create(*device, testing::bootloader_elf());
  if (!loader || !loader->load(testing::make_application(64), 9)) throw std::runtime_error("load failed");
  return std::move(*device);
}

TEST(HostSession, RunsCallsAndDetachesNewestFirst) {
  SimulatedDevice sim(session_script);
  {
    auto device = loaded(sim);
    auto session = HostSession::create(device, protocol(), 4096).value();
    // 9096 is page 1's start, 4096, plus its 5000 bytes.
    EXPECT_EQ(session.arena().size(), 9096u);
    ASSERT_TRUE(session.start());
    EXPECT_EQ(session.attached_pages(), (std::vector<std::uint32_t>{0, 1}));
    // The simulated add returns each input byte plus one, twice over, to fill the 8-byte output.
    EXPECT_EQ(session.invoke("add", std::vector<std::uint8_t>{1, 2, 3, 4}).value(),
              (std::vector<std::uint8_t>{2, 3, 4, 5, 2, 3, 4, 5}));
    EXPECT_EQ(session.invoke("three", {}).value(), (std::vector<std::uint8_t>{0, 1}));
    // The command word stays, little-endian, between calls.
    EXPECT_EQ(std::vector<std::uint8_t>(session.arena().begin() + 8, session.arena().begin() + 12),
              (std::vector<std::uint8_t>{6, 0, 0, 0}));
  }
  // Pages are detached in the reverse of their attach order.
  EXPECT_EQ(session_detaches(sim), (std::vector<std::string>{"detach index=1", "detach index=0"}));
  const auto events = sim.events();
  // Exactly four events follow the arena's unmap.
  EXPECT_EQ(events.end() - std::find(events.begin(), events.end(), "munmap bytes=9096"), 5)
      << "the arena is freed after the detaches, before the window";
  // One event is logged per phase of "three".
  EXPECT_EQ(sim.events("call command=6").size(), 3u);
  EXPECT_TRUE(sim.clean()) << sim.summary();
}

TEST(HostSession, RefusesCallsBeforeStartAndUnknownNames) {
  SimulatedDevice sim(session_script);
  auto device = loaded(sim);
  auto session = HostSession::create(device, protocol(), 4096).value();
  // Before start nothing is attached, so a call is refused.
  EXPECT_EQ(session.invoke("add", std::vector<std::uint8_t>{1, 2, 3, 4}).error().to_string(),
            "invalid device data: host session not attached");
  ASSERT_TRUE(session.start());
  EXPECT_EQ(session.invoke("nope", {}).error().to_string(), "invalid device data: unknown host call nope");
  // An unknown call writes neither poison nor a command word into the arena.
  EXPECT_TRUE(std::all_of(session.arena().begin(), session.arena().end(), [](auto b) { return b == 0; }));
  // Wrong length: nothing written either.
  EXPECT_EQ(session.invoke("add", std::vector<std::uint8_t>{1, 2, 3}).error().to_string(),
            "invalid device data: add expects 4 bytes");
  EXPECT_TRUE(std::all_of(session.arena().begin(), session.arena().end(), [](auto b) { return b == 0; }));
}

TEST(HostSession, EmptyProtocolGetsOneByteAndNeedsNoStart) {
  SimulatedDevice sim;
  auto device = Device::open(sim.path()).value();
  HostExchange empty;
  empty.calls = {{"nothing", 1, 0, {}, {}}};
  auto session = HostSession::create(device, empty, 4096).value();
  // An empty layout still gets a one-byte arena.
  EXPECT_EQ(session.arena().size(), 1u);
  // No pages at all: the command page lookup is what fails.
  EXPECT_EQ(session.invoke("nothing", {}).error().to_string(), "invalid device data: missing command page");
}

TEST(HostSession, RefusesACommandWordOutsideItsPage) {
  SimulatedDevice sim;
  auto device = Device::open(sim.path()).value();
  // Page 0 holds 100 bytes: a word at 97 would end past it, and one near
  // 2^64 would wrap to a small end.
  for (const std::uint64_t offset : {std::uint64_t{97}, ~std::uint64_t{0} - 1}) {
    auto p = protocol();
    p.command_offset = offset;
    auto session = HostSession::create(device, p, 4096).value();
    // prepare is called directly, without start.
    auto prepared = session.prepare("add", std::vector<std::uint8_t>{1, 2, 3, 4});
    ASSERT_FALSE(prepared) << offset;
    // Both offsets give the protocol error, not an arena error.
    EXPECT_EQ(prepared.error().to_string(), "invalid device data: invalid host startup protocol");
    // Page 0 is the first 100 bytes of the arena; no byte of a word landed there.
    EXPECT_TRUE(std::all_of(session.arena().begin(), session.arena().begin() + 100, [](auto b) { return b == 0; }));
  }
}

TEST(HostSession, MissingAttachPageKeepsTheEarlierOnesUntilRelease) {
  SimulatedDevice sim(session_script);
  {
    auto device = loaded(sim);
    auto p = protocol();
    // Pages 1 and 0 are attached before page 7 is found missing.
    p.attach_order = {1, 0, 7};
    auto session = HostSession::create(device, p, 4096).value();
    auto started = session.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), "invalid device data: missing host page 7");
    // The pages already attached stay attached after the failure, with no detach logged.
    EXPECT_EQ(session.attached_pages(), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_TRUE(session_detaches(sim).empty());
  }
  // Release detaches them in reverse: 0, then 1.
  EXPECT_EQ(session_detaches(sim), (std::vector<std::string>{"detach index=0", "detach index=1"}));
  EXPECT_TRUE(sim.clean()) << sim.summary();
}

TEST(HostSession, PhaseTimeoutNamesTheCallAndPhase) {
  // Credits: 1 the start, 2 phase 0 of "three", 3 phase 1, which stalls.
  SimulatedDevice sim(std::string(session_script) + "warp on\nstall gs2 3\n");
  auto device = loaded(sim);
  auto session = HostSession::create(device, protocol(), 4096).value();
  ASSERT_TRUE(session.start());
  auto result = session.invoke("three", {});
  ASSERT_FALSE(result);
  // The phase error wraps the inner wait's timeout and names the call and its phase, counted from
  // 0, out of 3.
  EXPECT_EQ(result.error().to_string(),
            "device timeout: host call three phase 1/3: device timeout: HSP register 0x3030: expected 0, observed 1");
}

TEST(HostSession, WaitForThePreviousCreditFailsUnwrapped) {
  // A credit already pending on gs2 makes the first wait time out before any phase starts. The
  // error is therefore the bare register timeout, without the call's name.
  SimulatedDevice sim(std::string(session_script) + "warp on\nstall gs2 2\n");
  auto device = loaded(sim);
  auto session = HostSession::create(device, protocol(), 4096).value();
  ASSERT_TRUE(session.start());
  // A credit the device never takes is still there when the call begins.
  ASSERT_TRUE(device.write_sync_mark(reg::gs2, 4));
  auto result = session.invoke("three", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "device timeout: HSP register 0x3030: expected 0, observed 4");
}

}  // namespace
}  // namespace dad_driver
