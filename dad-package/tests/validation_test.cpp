// Every validation rule, its message and the boundaries around it, as one
// table of edits to a small valid application.
#include <functional>
#include <gtest/gtest.h>

#include "application_fixtures.hpp"
#include "dad_package/application.hpp"

namespace dad_package {
namespace {

// One table row: the edit applied to base(), then the expected detail text without its "invalid
// package: " prefix.
struct Case {
  const char* name;
  std::function<void(Application&)> edit;
  const char* message;  // nullptr: still valid
};

// Tile 5, no segments, one 16-byte blob that segments can use.
Application base() {
  Application application;
  application.add_blob(testing::bytes_of(16, 1));
  application.tiles.push_back(TileImage{5, 0, 0, 0, {}});
  return application;
}

// Appends a segment to the first tile; by default it takes no file bytes, from blob 0 at offset 0.
void segment(Application& a, std::uint32_t address, std::uint32_t memory_size, std::uint64_t offset = 0,
             std::uint32_t file_size = 0, std::size_t blob = 0) {
  a.tiles[0].segments.push_back(Segment{address, memory_size, blob, offset, file_size, 7});
}

// The default slice lies on tile 5 at the window start 0x4C000, with 4 as its last field.
void binding(std::vector<Binding>& list, std::string name, RegionSlice slice = {5, 0x4C000, 0, 4}) {
  list.push_back(Binding{std::move(name), "u8", {4}, {slice}});
}

// Page 1 holds 64 bytes and page 2 holds 128, the sizes the page-bound cases measure against.
void pages(Application& a) {
  a.host_exchange.pages = {HostPage{1, 64}, HostPage{2, 128}};
}

// Also makes page 1 the command page, so that any case that adds a call has a command page it can
// refer to.
void call(Application& a, HostSlice slice) {
  a.host_exchange.command_page = 1;
  a.host_exchange.calls.push_back(HostCall{"go", 1, 1, {slice}, {}});
}

// Worked bounds: the window runs from 0x4C000 to 0x4C000 + 0x9C000 = 0xE8000, so 0xE7000 + 0x1001
// ends one byte past it; a 16-byte blob read from offset 1 needs 17 bytes; a command offset of 60
// fits in the 64-byte page 1 but 61 does not; a call slice of 64 bytes at offset 64 fills the
// 128-byte page 2, while offset 65 overruns it.
const Case cases[] = {
    {"no tiles", [](Application& a) { a.tiles.clear(); }, "application has no tiles"},
    {"one empty tile", [](Application&) {}, nullptr},
    {"config writes 8 and 12", [](Application& a) { a.device_config_writes = {{8, 0}, {12, 0}}; }, nullptr},
    {"config writes 8 and 8", [](Application& a) { a.device_config_writes = {{8, 0}, {8, 1}}; },
     "unaligned or duplicate device configuration write"},
    {"config write 2", [](Application& a) { a.device_config_writes = {{2, 0}}; },
     "unaligned or duplicate device configuration write"},
    {"duplicate tile", [](Application& a) { a.tiles.push_back(TileImage{5, 0, 0, 0, {}}); },
     "duplicate physical tile 5"},
    {"whole window", [](Application& a) { segment(a, 0x4C000, 0x9C000); }, nullptr},
    {"below window", [](Application& a) { segment(a, 0x4BFFC, 4); }, "invalid segment on tile 5"},
    {"past window", [](Application& a) { segment(a, 0xE7000, 0x1001); }, "invalid segment on tile 5"},
    {"address overflow", [](Application& a) { segment(a, 0xFFFFF000, 0x2000); }, "segment address overflow"},
    {"file larger than memory", [](Application& a) { segment(a, 0x4C000, 4, 0, 8); }, "invalid segment on tile 5"},
    {"blob out of range", [](Application& a) { segment(a, 0x4C000, 4, 0, 4, 1); }, "invalid segment on tile 5"},
    {"blob bytes exhausted", [](Application& a) { segment(a, 0x4C000, 16, 1, 16); }, "invalid segment on tile 5"},
    {"empty read at blob end", [](Application& a) { segment(a, 0x4C000, 16, 16, 0); }, nullptr},
    {"blob offset overflow", [](Application& a) { segment(a, 0x4C000, 16, UINT64_MAX, 1); },
     "invalid segment on tile 5"},
    {"touching segments", [](Application& a) { segment(a, 0x4D000, 0x1000); segment(a, 0x4C000, 0x1000); }, nullptr},
    {"overlapping segments",
     [](Application& a) { segment(a, 0x4CFF0, 0x20); segment(a, 0x4C000, 0x1000); },
     "overlapping segments on tile 5: 0x4c000..0x4d000 and 0x4cff0..0x4d010"},
    {"zero size inside another", [](Application& a) { segment(a, 0x4C000, 0x1000); segment(a, 0x4C800, 0); },
     nullptr},
    {"same start, sorted by end",
     [](Application& a) { segment(a, 0x4C000, 0x20); segment(a, 0x4C000, 0x10); },
     "overlapping segments on tile 5: 0x4c000..0x4c010 and 0x4c000..0x4c020"},
    {"segment error before overlap on a later tile",
     [](Application& a) {
       // Tile 5 overlaps itself, and tile 6 holds a segment at address 0, far below the window;
       // only the tile 5 overlap is reported, so tile 5 is checked in full before tile 6 is looked
       // at.
       segment(a, 0x4C000, 0x20);
       segment(a, 0x4C000, 0x20);
       a.tiles.push_back(TileImage{6, 0, 0, 0, {Segment{0, 1, 0, 0, 0, 7}}});
     },
     "overlapping segments on tile 5: 0x4c000..0x4c020 and 0x4c000..0x4c020"},
    {"bindings valid", [](Application& a) { binding(a.inputs, "x"); binding(a.outputs, "y"); }, nullptr},
    {"empty binding name", [](Application& a) { binding(a.outputs, ""); }, "empty or duplicate binding "},
    {"name shared by inputs and weights",
     [](Application& a) {
       // The weights slice names tile 99, which has no memory, yet the duplicate name is what gets
       // reported, so names are checked across inputs and weights before this slice.
       binding(a.inputs, "t");
       binding(a.weights, "t", {99, 0, 0, 0});
     },
     "empty or duplicate binding t"},
    {"slice too large", [](Application& a) { binding(a.inputs, "big", {5, 0x4C000, 0, 0x100000000}); },
     "binding big slice is too large"},
    {"slice address overflow", [](Application& a) { binding(a.inputs, "o", {5, 0xFFFFFFF0, 0, 0x20}); },
     "binding address overflow"},
    {"slice on unknown tile", [](Application& a) { binding(a.inputs, "u", {6, 0x4C000, 0, 4}); },
     "binding u references invalid tile memory"},
    {"slice below window", [](Application& a) { binding(a.inputs, "l", {5, 0x4BFFF, 0, 4}); },
     "binding l references invalid tile memory"},
    {"slice ends at window end", [](Application& a) { binding(a.inputs, "e", {5, 0xE7FFC, 0, 4}); }, nullptr},
    {"slice past window", [](Application& a) { binding(a.inputs, "p", {5, 0xE7FFD, 0, 4}); },
     "binding p references invalid tile memory"},
    {"duplicate page index", [](Application& a) { a.host_exchange.pages = {{1, 4}, {1, 8}}; },
     "invalid host page table"},
    {"attach order names no page",
     [](Application& a) { pages(a); a.host_exchange.attach_order = {2, 3}; }, "invalid host page table"},
    {"attach order repeats and omits",
     [](Application& a) { pages(a); a.host_exchange.attach_order = {2, 2}; }, nullptr},
    {"no calls, command page missing", [](Application& a) { a.host_exchange.command_page = 42; }, nullptr},
    {"command word fills the page end",
     [](Application& a) { pages(a); call(a, {2, 0, 0, 4}); a.host_exchange.command_offset = 60; }, nullptr},
    {"command word past the page end",
     [](Application& a) { pages(a); call(a, {2, 0, 0, 4}); a.host_exchange.command_offset = 61; },
     "invalid host startup protocol"},
    {"command offset overflow",
     [](Application& a) { pages(a); call(a, {2, 0, 0, 4}); a.host_exchange.command_offset = UINT64_MAX - 1; },
     "invalid host startup protocol"},
    {"command page missing with calls",
     [](Application& a) { pages(a); call(a, {2, 0, 0, 4}); a.host_exchange.command_page = 3; },
     "invalid host startup protocol"},
    {"call slice on missing page", [](Application& a) { pages(a); call(a, {3, 0, 0, 4}); },
     "host call go references missing page"},
    {"call slice fills the page", [](Application& a) { pages(a); call(a, {2, 64, 0, 64}); }, nullptr},
    {"call slice past the page", [](Application& a) { pages(a); call(a, {2, 65, 0, 64}); },
     "host call go exceeds page bounds"},
    {"call slice offset overflow", [](Application& a) { pages(a); call(a, {2, 0xFFFFFFFFFFFFFFF0, 0, 0x20}); },
     "host call go exceeds page bounds"},
    {"output slice checked too",
     [](Application& a) {
       // The input slice is valid, so the error can only come from the output slice's page 9,
       // which does not exist.
       pages(a);
       call(a, {2, 0, 0, 4});
       a.host_exchange.calls[0].outputs.push_back({9, 0, 0, 4});
     },
     "host call go references missing page"},
};

class Validation : public ::testing::TestWithParam<Case> {};

TEST_P(Validation, ReportsTheFirstFailingRule) {
  const Case& test = GetParam();
  Application application = base();
  test.edit(application);
  // Validation is expected to leave the application unchanged, so it is copied first and compared
  // afterwards.
  Application before = application;
  auto result = application.validate();
  EXPECT_EQ(application, before);
  if (test.message == nullptr) {
    EXPECT_TRUE(result) << result.error().to_string();
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PackageError::Kind::Invalid);
    // Every rule's detail comes with the same "invalid package: " prefix.
    EXPECT_EQ(result.error().to_string(), std::string("invalid package: ") + test.message);
  }
}

// Test names may hold only letters, digits and underscores, so each other character becomes '_';
// for example, "config writes 8 and 12" becomes config_writes_8_and_12.
INSTANTIATE_TEST_SUITE_P(Rules, Validation, ::testing::ValuesIn(cases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Tile 5 is duplicated and config write 1 is misaligned; the config write message wins, so config
// writes are checked first.
TEST(Validation, RuleOrderPutsConfigWritesBeforeTiles) {
  Application application = base();
  application.tiles.push_back(TileImage{5, 0, 0, 0, {}});
  application.device_config_writes = {{1, 0}};
  EXPECT_EQ(application.validate().error().detail, "unaligned or duplicate device configuration write");
}

}  // namespace
}  // namespace dad_package
