// The mapping from logical tile numbers (0 to N-1), which the rest of the
// system uses, to the physical tile numbers of the DAD, and the planner that
// turns one transfer into exchange rows on that topology.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "dad_exchange/exchange_error.hpp"
#include "dad_exchange/row.hpp"

namespace dad_exchange {

inline constexpr std::size_t d600_tile_count = 1472;

// The D600 physical tile of a logical tile: bit 0 the parity of its block,
// bit 1 its place in its logical pair, bits 2-5 the block number halved,
// bits 6-10 its row. Logical tiles below d600_tile_count map one to one.
std::uint16_t d600_logical_to_physical(std::uint16_t logical);

struct Topology {
  // Physical tile numbers, indexed by logical tile number.
  std::vector<std::uint16_t> logical_to_physical;

  // The 1472 tiles of a D600 DAD; a new list on every call.
  static Topology d600();

  std::size_t tile_count() const { return logical_to_physical.size(); }
  [[nodiscard]] std::expected<std::uint16_t, ExchangeError> physical(std::uint16_t logical) const;

  // Plans `count` words from one tile to another. The receiver row is left
  // unfinished (see Plan).
  [[nodiscard]] std::expected<Plan, ExchangeError> point_to_point(std::uint16_t sender_logical,
                                                                  std::uint16_t receiver_logical,
                                                                  std::uint32_t count) const;

  // Plans `count` words from one tile to every destination, the send issued
  // no earlier than `schedule_offset` cycles after its natural start.
  [[nodiscard]] std::expected<MulticastPlan, ExchangeError> multicast(std::uint16_t sender_logical,
                                                                      std::span<const std::uint16_t> receiver_logical,
                                                                      std::uint32_t count,
                                                                      std::uint32_t schedule_offset) const;
};

}  // namespace dad_exchange
