// The lowered form of a schedule's exchange phases: per phase one epoch of
// transfer groups with their encoded exchange rows, one finished exchange
// program per tile, and a cost estimate. Produced by
// `Schedule::lower_exchanges`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "dad_compiler/graph.hpp"
#include "dad_exchange/row.hpp"

namespace dad_compiler {

struct ExchangeCost {
  std::uint32_t launches = 0;          // 1 for a phase with at least one group
  std::uint64_t estimated_cycles = 0;  // the phase horizon
  std::uint64_t payload_words = 0;     // words sent by all groups
  bool operator==(const ExchangeCost&) const = default;
};

enum class ExchangeAddressing : std::uint8_t { Relative = 0, Absolute = 1 };

// One send from one source tile to one or more destination tiles.
struct LoweredExchangeGroup {
  std::uint16_t source_tile = 0;
  std::vector<std::uint16_t> destination_tiles;  // ascending, no repeats
  TensorId tensor;
  std::uint32_t bytes = 0;  // to each destination
  ExchangeAddressing addressing = ExchangeAddressing::Absolute;
  dad_exchange::Row sender{};
  std::vector<dad_exchange::Row> receivers;  // in destination order
  bool operator==(const LoweredExchangeGroup&) const = default;
};

struct LoweredExchangeEpoch {
  std::vector<LoweredExchangeGroup> groups;  // in lowering order
  std::map<std::uint16_t, std::vector<std::uint32_t>> tile_rows;
  ExchangeCost cost;
  bool operator==(const LoweredExchangeEpoch&) const = default;
};

struct LoweredExchangePhase {
  std::size_t phase = 0;                     // index in the schedule's phases
  std::vector<LoweredExchangeEpoch> epochs;  // one when the phase has groups
  ExchangeCost cost;
  bool operator==(const LoweredExchangePhase&) const = default;
};

// Two groups conflict when they share a tile in any role.
bool exchange_groups_conflict(std::uint16_t left_source, std::span<const std::uint16_t> left_destinations,
                              std::uint16_t right_source, std::span<const std::uint16_t> right_destinations);

}  // namespace dad_compiler
