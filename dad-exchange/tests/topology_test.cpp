/*
 * Checks the D600 logical-to-physical tile numbering and the timing model's route functions. The
 * numbering is first spot-checked at chosen tiles through the free function. It is then checked as
 * a whole through Topology::d600(): its 1472 entries, once sorted, must equal 0 through 1471, so
 * each physical tile appears exactly once. The timing tests pin exact values of
 * route_displacement, time_to_mux and direction for a few tile pairs, then sweep every ordered
 * pair of distinct tiles for the range of each value.
 */
#include "dad_exchange/topology.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "dad_exchange/timing_model.hpp"

namespace dad_exchange {
namespace {

TEST(Topology, NumbersD600TilesAtTheCorners) {
  // Each pair is a logical tile and its expected physical tile; neighbouring logical numbers such
  // as 44 to 47 map to physical tiles out of order.
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {0, 0},       {1, 2},       {2, 64},      {44, 1408},   {45, 1410},   {46, 1409},
      {47, 1411},   {92, 4},      {1470, 61},   {1471, 63},   {1425, 1470}, {1426, 1469},
  };
  for (const auto& [logical, physical] : cases) EXPECT_EQ(d600_logical_to_physical(logical), physical) << logical;
}

TEST(Topology, D600IsAPermutationOfItsPhysicalTiles) {
  const Topology topology = Topology::d600();
  ASSERT_EQ(topology.tile_count(), 1472U);
  std::vector<std::uint16_t> sorted = topology.logical_to_physical;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
  // Topology::physical agrees with d600_logical_to_physical for the last logical tile.
  EXPECT_EQ(topology.physical(1471), 63);
}

TEST(Topology, RefusesLogicalTilesBeyondItsCount) {
  const Topology topology = Topology::d600();
  EXPECT_EQ(topology.physical(1472), std::unexpected(ExchangeError::tile(1472)));
  EXPECT_EQ(topology.physical(65535), std::unexpected(ExchangeError::tile(65535)));
  // A default Topology holds no tiles, so even tile 0 is out of range; the error carries the
  // requested number.
  EXPECT_EQ(Topology{}.physical(0), std::unexpected(ExchangeError::tile(0)));
  EXPECT_EQ(ExchangeError::tile(1472).to_string(), "logical tile 1472 is out of range");
}

TEST(TimingModel, NeighbouringTiles) {
  struct Case {
    std::uint32_t source, destination;
    std::int32_t displacement, mux;
    std::uint32_t direction;
  };
  // Routes are not symmetric: 0 to 2 gives displacement 2 but 2 to 0 gives 1, and 0 to 1408 gives
  // time_to_mux -73 while 1408 to 0 gives 15.
  const Case cases[] = {
      {0, 2, 2, -28, 1},
      {2, 0, 1, -29, 1},
      {0, 64, 1, -31, 1},
      {0, 63, 2, -28, 1},
      {0, 1408, 1, -73, 1},
      {1408, 0, 1, 15, 1},
      {4, 0, -5, -20, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(route_displacement(c.source, c.destination), c.displacement) << c.source << "->" << c.destination;
    EXPECT_EQ(time_to_mux(c.source, c.destination), c.mux) << c.source << "->" << c.destination;
    EXPECT_EQ(direction(c.source, c.destination), c.direction) << c.source << "->" << c.destination;
  }
}

TEST(TimingModel, StaysInRangeOverAllD600Pairs) {
  // The displacement bounds start at 0, so they only record extremes beyond zero; the time_to_mux
  // bounds start at 1000 and -1000, outside any value seen.
  std::int32_t min_displacement = 0, max_displacement = 0, min_mux = 1000, max_mux = -1000;
  bool both_directions = false;
  for (std::uint32_t s = 0; s < 1472; ++s) {
    for (std::uint32_t d = 0; d < 1472; ++d) {
      // A tile is never routed to itself here; the sweep covers 1472 * 1471 = 2,165,312 ordered
      // pairs.
      if (s == d) continue;
      const std::int32_t displacement = route_displacement(s, d);
      min_displacement = std::min(min_displacement, displacement);
      max_displacement = std::max(max_displacement, displacement);
      min_mux = std::min(min_mux, time_to_mux(s, d));
      max_mux = std::max(max_mux, time_to_mux(s, d));
      // Records whether any pair with displacement below 1 goes in direction 2, as 4 to 0 does
      // with -5.
      both_directions |= displacement < 1 && direction(s, d) == 2;
    }
  }
  EXPECT_EQ(min_displacement, -47);
  EXPECT_EQ(max_displacement, 47);
  EXPECT_EQ(min_mux, -78);
  EXPECT_EQ(max_mux, 112);
  EXPECT_TRUE(both_directions);
}

}  // namespace
}  // namespace dad_exchange
