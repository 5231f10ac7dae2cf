/*
 * Tests Application on its own, without files. It checks blob deduplication by content, and how
 * tile images are rebuilt: the base is the lowest segment address, gaps are zeros, and segments
 * are copied in list order. It also covers the errors for unknown or empty tiles, the trace event,
 * and the CRC-32 helper.
 */
#include "dad_package/application.hpp"

#include <gtest/gtest.h>

#include "application_fixtures.hpp"
#include "captured_log.hpp"

namespace dad_package {
namespace {

using testing::bytes_of;

// Equal bytes give back the first index and add no blob, so only two blobs exist.
TEST(AddBlob, DeduplicatesByContent) {
  Application application;
  EXPECT_EQ(application.add_blob(bytes_of(8, 1)), 0u);
  EXPECT_EQ(application.add_blob(bytes_of(8, 2)), 1u);
  EXPECT_EQ(application.add_blob(bytes_of(8, 1)), 0u);
  ASSERT_EQ(application.blobs.size(), 2u);
  EXPECT_EQ(application.blobs[1].digest, sha256(bytes_of(8, 2)));
}

// The segments span 0x4C010..0x4C110, giving 0x100 bytes. Only the first segment's 0x10 file bytes
// come from the blob.
TEST(TileImage, FillsGapsWithZerosFromTheLowestAddress) {
  Application application;
  std::size_t blob = application.add_blob(bytes_of(0x10, 0xAB));
  application.tiles.push_back(
      TileImage{4, 0, 0, 0, {Segment{0x4C100, 0x10, blob, 0, 0, 7}, Segment{0x4C010, 0x20, blob, 0, 0x10, 7}}});
  auto image = application.tile_image(4);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->size(), 0x100u);
  for (std::size_t i = 0; i < image->size(); ++i) EXPECT_EQ((*image)[i], i < 0x10 ? 0xAB : 0) << i;
}

// The zero-size segment at 0x4C000 lowers the base, so the image spans 0x4C000..0x4D004 (0x1004
// bytes), and blob bytes start at 0x1000. A tile with only a zero-size segment yields an empty
// image, not an error.
TEST(TileImage, ZeroSizeSegmentsCountForTheBase) {
  Application application;
  std::size_t blob = application.add_blob(bytes_of(4, 0x11));
  application.tiles.push_back(
      TileImage{0, 0, 0, 0, {Segment{0x4D000, 4, blob, 0, 4, 7}, Segment{0x4C000, 0, blob, 0, 0, 7}}});
  application.tiles.push_back(TileImage{1, 0, 0, 0, {Segment{0x4C000, 0, blob, 0, 0, 7}}});
  auto image = application.tile_image(0);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), 0x1004u);
  EXPECT_EQ((*image)[0x1000], 0x11);
  EXPECT_EQ(application.tile_image(1).value().size(), 0u);
}

// Segments listed out of address order, overlapping or not (an unvalidated
// tile), are copied in list order: a later segment overwrites an earlier one.
TEST(TileImage, CopiesSegmentsInListOrder) {
  Application application;
  std::size_t a = application.add_blob(bytes_of(0x10, 0xA1));
  std::size_t b = application.add_blob(bytes_of(0x28, 0xB2));
  application.tiles.push_back(
      TileImage{1, 0, 0, 0, {Segment{0x4C100, 0x10, a, 0, 0x10, 7}, Segment{0x4C010, 0x10, b, 0, 0x10, 7}}});
  application.tiles.push_back(
      TileImage{2, 0, 0, 0, {Segment{0x4C030, 0x10, a, 0, 0x10, 7}, Segment{0x4C010, 0x30, b, 0, 0x28, 7}}});
  std::vector<std::uint8_t> apart(0x100, 0);
  std::fill_n(apart.begin(), 0x10, 0xB2);
  std::fill_n(apart.begin() + 0xF0, 0x10, 0xA1);
  std::vector<std::uint8_t> overlapping(0x30, 0xA1);
  std::fill_n(overlapping.begin(), 0x28, 0xB2);
  EXPECT_EQ(application.tile_image(1).value(), apart);
  EXPECT_EQ(application.tile_image(2).value(), overlapping);
  EXPECT_FALSE(application.tile_image_layout(2).value().ascending());
}

// A tile with no segments at all is an error, unlike the zero-size-only tile above.
TEST(TileImage, ReportsUnknownTilesAndTilesWithoutSegments) {
  Application application = testing::minimal_application();
  EXPECT_EQ(application.tile_image(9).error().to_string(), "invalid package: unknown tile 9");
  EXPECT_EQ(application.tile_image(0).error().to_string(), "invalid package: tile has no loadable segments");
}

// The load base is a text field: quoted like every text the event carries.
TEST(TileImage, LogsTheReconstructionAtTraceLevel) {
  // image_bytes is the memory size, 0x20, not the 4 file bytes.
  const log_capture::CapturedLog log("trace");
  Application application;
  std::size_t blob = application.add_blob(bytes_of(4, 1));
  application.tiles.push_back(TileImage{3, 0, 0, 0, {Segment{0x4C010, 0x20, blob, 0, 4, 7}}});
  (void)application.tile_image(3);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "T TRACE reconstructing tile image physical_tile=3 load_base=\"0x4c010\" image_bytes=32\n");
}

// The input "123456789" gives the well-known CRC-32 check value, and empty input gives 0.
TEST(Crc32, MatchesTheStandardCheckValue) {
  std::string_view check = "123456789";
  EXPECT_EQ(crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xCBF43926u);
  EXPECT_EQ(crc32({}), 0u);
}

}  // namespace
}  // namespace dad_package
