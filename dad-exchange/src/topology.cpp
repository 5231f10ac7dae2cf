// D600 tile numbering. Logical tiles go in pairs; 23 pairs fill one block
// of rows, and the blocks snake: even blocks run from row 0 up, odd blocks
// from row 22 down, so consecutive logical tiles stay physically close.
#include "dad_exchange/topology.hpp"

namespace dad_exchange {

namespace {

constexpr std::uint16_t d600_rows = 23;

}  // namespace

std::uint16_t d600_logical_to_physical(std::uint16_t logical) {
  const unsigned pair = logical / 2;
  const unsigned lane = logical & 1U;
  const unsigned block = pair / d600_rows;
  unsigned row = pair % d600_rows;
  if (block % 2 == 1) row = d600_rows - 1 - row;
  const unsigned column = (block / 2) * 4 + (block & 1U);
  return static_cast<std::uint16_t>(row * 64 + column + lane * 2);
}

Topology Topology::d600() {
  Topology topology;
  topology.logical_to_physical.reserve(d600_tile_count);
  for (std::size_t logical = 0; logical < d600_tile_count; ++logical) {
    topology.logical_to_physical.push_back(d600_logical_to_physical(static_cast<std::uint16_t>(logical)));
  }
  return topology;
}

std::expected<std::uint16_t, ExchangeError> Topology::physical(std::uint16_t logical) const {
  if (logical >= logical_to_physical.size()) return std::unexpected(ExchangeError::tile(logical));
  return logical_to_physical[logical];
}

}  // namespace dad_exchange
