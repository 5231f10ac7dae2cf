// Import of legacy DADIMG files. Every image is made by the test writer
// from a sound description with one field changed, so each failure is shown
// at its boundary next to the accepted case.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <limits>

#include "dad_package/application.hpp"
#include "dadimg_extents.hpp"
#include "dadimg_writer.hpp"

namespace dad_package {
namespace {

using dadimg_testing::DadimgLayout;
using dadimg_testing::PatchEntry;
using dadimg_testing::TileLayout;
using Bytes = std::vector<std::uint8_t>;

Bytes ramp(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// A 64-byte template and three tiles: tile 1 is patched, 0 and 2 are not.
// Header, records and template take 152 bytes; tile 1's stream follows.
DadimgLayout sound() {
  DadimgLayout layout;
  layout.image = ramp(64);
  layout.tiles.resize(3);
  layout.tiles[1].entries.push_back({4, {0xAA, 0xBB}});
  return layout;
}

std::string import_error(const DadimgLayout& layout) {
  auto imported = Application::import_dadimg(dadimg_testing::write_dadimg(layout));
  if (imported) return "imported";
  EXPECT_EQ(imported.error().kind, PackageError::Kind::Invalid);
  return imported.error().detail;
}

struct ErrorCase {
  const char* name;
  std::function<void(DadimgLayout&)> change;
  std::string message;
};

constexpr auto max64 = std::numeric_limits<std::uint64_t>::max();

const ErrorCase error_cases[] = {
    // Header and dimensions.
    {"ShorterThanHeader", [](DadimgLayout& s) { s.truncate = 39; }, "invalid legacy DADIMG header"},
    {"WrongMagic", [](DadimgLayout& s) { s.magic[6] = '2'; }, "invalid legacy DADIMG header"},
    {"MagicWithoutNul", [](DadimgLayout& s) { s.magic[7] = ' '; }, "invalid legacy DADIMG header"},
    {"VersionTwo", [](DadimgLayout& s) { s.version = 2; }, "invalid legacy DADIMG header"},
    {"HeaderAlone", [](DadimgLayout& s) { s.truncate = 40; }, "truncated legacy DADIMG template"},
    {"HeaderAloneWithBadDimensions", [](DadimgLayout& s) { s.truncate = 40, s.image_size = 0; },
     "invalid legacy DADIMG dimensions"},
    {"NoTiles", [](DadimgLayout& s) { s.tile_count = 0; }, "invalid legacy DADIMG dimensions"},
    {"EmptyImage", [](DadimgLayout& s) { s.image_size = 0; }, "invalid legacy DADIMG dimensions"},
    {"TemplateTileAtCount", [](DadimgLayout& s) { s.template_tile = 3; }, "invalid legacy DADIMG dimensions"},
    {"ReservedWordSet", [](DadimgLayout& s) { s.reserved = 1; }, "invalid legacy DADIMG dimensions"},
    {"TemplateShortByOneByte", [](DadimgLayout& s) { s.truncate = 40 + 48 + 63; }, "truncated legacy DADIMG template"},
    {"RecordsBeyondFile", [](DadimgLayout& s) { s.tile_count = 0xFFFFFFFF; }, "truncated legacy DADIMG template"},
    {"ImageSizeBeyondFile", [](DadimgLayout& s) { s.image_size = 0xFFFFFFFF; }, "truncated legacy DADIMG template"},
    {"TemplateChecksum", [](DadimgLayout& s) { s.template_crc = dadimg_testing::reference_crc32(s.image) ^ 1; },
     "legacy DADIMG template checksum"},
    // Patch streams and their entries.
    {"StreamPastFileEnd", [](DadimgLayout& s) { s.tiles[2].patch_size = 1; }, "legacy DADIMG patch extent"},
    {"StreamEndOverflows", [](DadimgLayout& s) { s.tiles[0].patch_offset = max64, s.tiles[0].patch_size = 2; },
     "legacy DADIMG patch extent"},
    {"EmptyStreamBeyondFile", [](DadimgLayout& s) { s.tiles[0].patch_offset = 1000; }, "legacy DADIMG patch extent"},
    {"EntryHeaderCutByFileEnd", [](DadimgLayout& s) { s.tiles[2].extra = {0, 0, 0, 0}; }, "truncated legacy DADIMG"},
    {"EntryHeaderCutByStreamEnd",
     [](DadimgLayout& s) { s.tiles[2].extra = {0, 0, 0, 0}, s.trailer = {0, 0, 0, 0}; }, "legacy DADIMG patch data"},
    {"DataPastStreamEnd", [](DadimgLayout& s) { s.tiles[1].entries[0].size = 3, s.trailer = {0, 0}; },
     "legacy DADIMG patch data"},
    {"LargestDataSize", [](DadimgLayout& s) { s.tiles[1].entries[0].size = 0xFFFFFFFF; }, "legacy DADIMG patch data"},
    {"EntryPastImageEnd", [](DadimgLayout& s) { s.tiles[1].entries[0].offset = 63; }, "legacy DADIMG patch range"},
    {"EntryEndWrapsThirtyTwoBits", [](DadimgLayout& s) { s.tiles[1].entries[0].offset = 0xFFFFFFFF; },
     "legacy DADIMG patch range"},
    {"EmptyEntryPastImageEnd", [](DadimgLayout& s) { s.tiles[2].entries.push_back({65, {}}); },
     "legacy DADIMG patch range"},
    {"PatchedTileChecksum", [](DadimgLayout& s) { s.tiles[1].image_crc = 0; }, "legacy DADIMG tile 1 checksum"},
    {"UnpatchedLastTileChecksum", [](DadimgLayout& s) { s.tiles[2].image_crc = 1; }, "legacy DADIMG tile 2 checksum"},
    // The finished application's validation.
    {"BaseBelowTileMemory", [](DadimgLayout& s) { s.linked_base_address = 0x4BFFC; }, "invalid segment on tile 0"},
    {"ImagePastTileMemory", [](DadimgLayout& s) { s.linked_base_address = 0xE8000 - 63; }, "invalid segment on tile 0"},
    {"SegmentEndOverflows", [](DadimgLayout& s) { s.linked_base_address = 0xFFFFFFF0; }, "segment address overflow"},
    {"TileChecksumBeforeValidation", [](DadimgLayout& s) { s.linked_base_address = 0, s.tiles[2].image_crc = 1; },
     "legacy DADIMG tile 2 checksum"},
};

class DadimgImportErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(DadimgImportErrors, FailsWithMessage) {
  DadimgLayout layout = sound();
  ASSERT_EQ(import_error(layout), "imported");
  GetParam().change(layout);
  EXPECT_EQ(import_error(layout), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, DadimgImportErrors, testing::ValuesIn(error_cases),
                         [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(DadimgImport, TemplateOnlyTilesShareOneBlob) {
  DadimgLayout layout;
  layout.image = ramp(32);
  layout.linked_base_address = 0x4C100;
  layout.entry_point = 0x4C104;
  layout.template_tile = 1;
  layout.tiles.resize(2);  // the last empty stream's offset is the file length
  auto imported = Application::import_dadimg(dadimg_testing::write_dadimg(layout));
  ASSERT_TRUE(imported) << imported.error().to_string();

  Application expected;
  expected.add_blob(ramp(32));
  for (std::uint32_t tile : {0u, 1u}) expected.tiles.push_back({tile, 0x4C104, 0, 0, {{0x4C100, 32, 0, 0, 32, 7}}});
  EXPECT_EQ(*imported, expected);
  EXPECT_EQ(imported->compiler_version, "0.1.0");
}

TEST(DadimgImport, PatchStreamsBuildEachTileImage) {
  DadimgLayout layout;
  layout.image = ramp(64);
  layout.tiles.resize(5);
  // Overlapping entries: the later one wins.
  layout.tiles[1].entries = {{4, {0xAA, 0xBB, 0xCC}}, {5, {0xDD}}};
  // The same image by another stream shares its blob.
  layout.tiles[2].entries = {{4, {0xAA, 0xDD, 0xCC}}};
  // Rewriting template bytes with themselves gives the template's blob;
  // an empty entry may sit at the image's end.
  layout.tiles[3].entries = {{0, {0x00, 0x01}}, {64, {}}};
  // The last bytes of the image, in the stream at the very end of the file.
  layout.tiles[4].entries = {{62, {0xEE, 0xFF}}};
  auto imported = Application::import_dadimg(dadimg_testing::write_dadimg(layout));
  ASSERT_TRUE(imported) << imported.error().to_string();

  ASSERT_EQ(imported->tiles.size(), 5u);
  auto image_of = [&](std::size_t tile) { return imported->blobs.at(imported->tiles[tile].segments.at(0).blob).bytes; };
  Bytes patched = ramp(64);
  patched[4] = 0xAA, patched[5] = 0xDD, patched[6] = 0xCC;
  Bytes tail = ramp(64);
  tail[62] = 0xEE, tail[63] = 0xFF;
  EXPECT_EQ(image_of(0), ramp(64));
  EXPECT_EQ(image_of(1), patched);
  EXPECT_EQ(image_of(2), patched);
  EXPECT_EQ(image_of(3), ramp(64));
  EXPECT_EQ(image_of(4), tail);
  EXPECT_EQ(imported->blobs.size(), 3u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(imported->tiles[i].physical_tile, i);
}

TEST(DadimgImport, StreamsMayLieAnywhereAndOverlap) {
  DadimgLayout layout;
  // The template itself holds an entry: write 0x7F at offset 16.
  layout.image = {16, 0, 0, 0, 1, 0, 0, 0, 0x7F};
  layout.image.resize(32, 0x11);
  layout.tiles.resize(4);
  std::size_t records_end = 40 + 16 * 4;
  layout.tiles[0].patch_offset = records_end;
  layout.tiles[0].patch_size = 9;
  // Tiles 1 and 2 read one stream of two entries, tile 2 only its second;
  // tile 3 names tile 1's stream exactly.
  layout.tiles[1].entries = {{0, {0x22}}, {1, {0x33}}};
  layout.tiles[2].patch_offset = records_end + 32 + 9;
  layout.tiles[2].patch_size = 9;
  layout.tiles[3].patch_offset = records_end + 32;
  layout.tiles[3].patch_size = 18;
  Bytes image0 = layout.image, image1 = layout.image, image2 = layout.image;
  image0[16] = 0x7F;
  image1[0] = 0x22, image1[1] = 0x33;
  image2[1] = 0x33;
  layout.tiles[0].image_crc = dadimg_testing::reference_crc32(image0);
  layout.tiles[2].image_crc = dadimg_testing::reference_crc32(image2);
  layout.tiles[3].image_crc = dadimg_testing::reference_crc32(image1);
  auto imported = Application::import_dadimg(dadimg_testing::write_dadimg(layout));
  ASSERT_TRUE(imported) << imported.error().to_string();
  ASSERT_EQ(imported->blobs.size(), 3u);
  EXPECT_EQ(imported->blobs[0].bytes, image0);
  EXPECT_EQ(imported->blobs[1].bytes, image1);
  EXPECT_EQ(imported->blobs[2].bytes, image2);
  EXPECT_EQ(imported->tiles[3].segments[0].blob, 1u);

  // A record naming an already read stream is still held to its own CRC.
  layout.tiles[3].image_crc = dadimg_testing::reference_crc32(image2);
  auto refused = Application::import_dadimg(dadimg_testing::write_dadimg(layout));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail, "legacy DADIMG tile 3 checksum");
}

// Tiles reading suffixes of one run of empty entries that ends the file:
// each stream is sound, but together they could make the walk quadratic
// in the file size. Some overlap is imported; past a bound on the bytes
// walked per distinct stream the file is refused.
TEST(DadimgImport, OverlappingStreamsAreBounded) {
  struct {
    std::uint32_t tiles, entries;
    std::string expected;
  } cases[] = {
      {8, 8, "imported"},
      {4, 200, "imported"},
      {64, 1000, "legacy DADIMG patch streams too long"},
  };
  for (const auto& c : cases) {
    DadimgLayout layout;
    layout.image = ramp(64);
    layout.tiles.resize(c.tiles);
    layout.tiles[0].entries.assign(c.entries, PatchEntry{0, {}});
    std::size_t run = 40 + 16 * std::size_t{c.tiles} + 64;
    for (std::uint32_t i = 1; i < c.tiles; ++i) {
      layout.tiles[i].patch_offset = run + 8 * i;
      layout.tiles[i].patch_size = 8 * (c.entries - i);
    }
    EXPECT_EQ(import_error(layout), c.expected) << c.tiles << " tiles, " << c.entries << " entries";
  }
}

// Random overlapping writes, some of them rewriting template bytes with
// their own values, over a small image so that different streams often
// make equal images. A tile's image is found from its writes without
// building it (built once per distinct image, or not at all when the image
// cannot fit tile memory), so every image, blob count and CRC is compared
// with images built in full; a wrong CRC on a later tile is still found
// when only tile 0 is kept.
TEST(DadimgImport, RandomWritesGiveTheFullyBuiltImages) {
  std::mt19937 random(2024);
  for (int round = 0; round < 300; ++round) {
    DadimgLayout layout;
    layout.image = ramp(8);
    layout.tiles.resize(6);
    for (TileLayout& tile : layout.tiles) {
      for (int n = static_cast<int>(random() % 5); n > 0; --n) {
        std::uint32_t offset = random() % 9;
        Bytes data(random() % (9 - offset));
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = random() % 2 == 0 ? offset + i : random() % 3;
        tile.entries.push_back({offset, data});
      }
    }
    std::vector<Bytes> images;
    for (const TileLayout& tile : layout.tiles) images.push_back(dadimg_testing::patched_image(layout, tile));
    std::vector<Bytes> distinct;
    for (const Bytes& image : images) {
      if (std::ranges::find(distinct, image) == distinct.end()) distinct.push_back(image);
    }

    auto imported = Application::import_dadimg(dadimg_testing::write_dadimg(layout));
    ASSERT_TRUE(imported) << "round " << round << ": " << imported.error().to_string();
    ASSERT_EQ(imported->blobs.size(), distinct.size()) << "round " << round;
    for (std::size_t tile = 0; tile < images.size(); ++tile) {
      ASSERT_EQ(imported->blobs.at(imported->tiles.at(tile).segments.at(0).blob).bytes, images[tile])
          << "round " << round << " tile " << tile;
    }

    layout.linked_base_address = 0x1000;
    ASSERT_EQ(import_error(layout), "invalid segment on tile 0") << "round " << round;
    std::uint32_t wrong = 1 + random() % 5;
    layout.tiles[wrong].image_crc = dadimg_testing::reference_crc32(images[wrong]) ^ 0x80;
    ASSERT_EQ(import_error(layout), fmt::format("legacy DADIMG tile {} checksum", wrong)) << "round " << round;
  }
}

TEST(DadimgImport, AcceptsTheWholeTileMemory) {
  DadimgLayout layout;
  layout.image = Bytes(0x9C000, 0x5A);
  layout.tiles.resize(1);
  layout.tiles[0].entries = {{0x9C000 - 1, {0x01}}};
  auto imported = Application::import_dadimg(dadimg_testing::write_dadimg(layout));
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_EQ(imported->tiles[0].segments[0].memory_size, 0x9C000u);
}

// A 64-bit word cannot overflow here; a 32-bit one shows where each check
// trips.
TEST(DadimgImport, ExtentsThatDoNotFitTheWordFail) {
  struct {
    std::uint32_t tile_count, image_size;
    std::string expected;
  } cases[] = {
      {0x0FFFFFFD, 0, "records_end=4294967288 template_end=4294967288"},
      {0x0FFFFFFD, 7, "records_end=4294967288 template_end=4294967295"},
      {0x0FFFFFFD, 8, "legacy DADIMG template overflow"},
      {0x0FFFFFFE, 0, "legacy DADIMG record overflow"},
      {0x10000000, 0, "legacy DADIMG record overflow"},
      {1, 0xFFFFFFFF, "legacy DADIMG template overflow"},
  };
  for (const auto& c : cases) {
    auto extents = dadimg_extents<std::uint32_t>(c.tile_count, c.image_size);
    std::string got = extents ? "records_end=" + std::to_string(extents->records_end) +
                                    " template_end=" + std::to_string(extents->template_end)
                              : extents.error().detail;
    EXPECT_EQ(got, c.expected) << c.tile_count << " " << c.image_size;
  }
  auto wide = dadimg_extents<std::uint64_t>(0xFFFFFFFF, 0xFFFFFFFF);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->template_end, 40 + 16 * 0xFFFFFFFFull + 0xFFFFFFFF);
}

TEST(DadimgImport, EveryProperPrefixFails) {
  Bytes file = dadimg_testing::write_dadimg(sound());
  for (std::size_t length = 0; length < file.size(); ++length) {
    EXPECT_FALSE(Application::import_dadimg(std::span(file).first(length))) << length;
  }
}

// The description language of the command-line tests' image writer:
// numbers are decimal or 0x-hexadecimal (a leading zero is still decimal).
TEST(DadimgDescription, ReadsNumbersAndRefusesBadLines) {
  std::string error;
  auto layout = dadimg_testing::parse_description(
      "base 0x4C100 # comment\ntemplate ramp 010\ntile crc=0x10\npatch 08 aabb size=3\n", error);
  ASSERT_TRUE(layout) << error;
  EXPECT_EQ(layout->linked_base_address, 0x4C100u);
  EXPECT_EQ(layout->image, ramp(10));
  ASSERT_EQ(layout->tiles.size(), 1u);
  EXPECT_EQ(layout->tiles[0].image_crc, 16u);
  ASSERT_EQ(layout->tiles[0].entries.size(), 1u);
  EXPECT_EQ(layout->tiles[0].entries[0].offset, 8u);
  EXPECT_EQ(layout->tiles[0].entries[0].data, (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(layout->tiles[0].entries[0].size, 3u);

  for (const char* bad : {"base -1", "base +1", "base 0x", "base 4294967296", "version 1x", "patch 0 aa",
                          "tile size=1", "template hex abc"}) {
    EXPECT_FALSE(dadimg_testing::parse_description(std::string("\n") + bad + "\n", error)) << bad;
    EXPECT_EQ(error, std::string("bad description line 2: ") + bad);
  }
}

// Damaged files: random bytes overwritten with random values, most often in
// the header and records where offsets and sizes live. Each import ends
// with a value or an error, never a crash or an unbounded allocation.
TEST(DadimgImport, DamagedFilesNeverCrash) {
  DadimgLayout layout = sound();
  layout.tiles[2].entries = {{8, {1, 2, 3, 4}}, {0, {}}};
  const Bytes file = dadimg_testing::write_dadimg(layout);
  std::mt19937 random(12345);
  for (int round = 0; round < 5000; ++round) {
    Bytes damaged = file;
    for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) {
      std::size_t at = random() % 2 == 0 ? random() % 100 : random() % damaged.size();
      damaged[at] = static_cast<std::uint8_t>(random() % 3 == 0 ? 0xFF : random());
    }
    auto imported = Application::import_dadimg(damaged);
    if (imported) {
      EXPECT_EQ(imported->tiles.size(), 3u);
    }
  }
}

}  // namespace
}  // namespace dad_package
