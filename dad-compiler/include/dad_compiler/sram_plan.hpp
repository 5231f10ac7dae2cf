// Tile SRAM planning: a home region for every tensor on each tile of its
// layout and a staging region for every exchange transfer on its
// destination tile, each with a lifetime in phase indices. Regions whose
// lifetimes do not overlap may share addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "dad_compiler/compile_error.hpp"
#include "dad_compiler/compiler_options.hpp"
#include "dad_compiler/graph.hpp"
#include "dad_compiler/phase.hpp"

namespace dad_compiler {

struct AllocationKind {
  struct Home {
    bool operator==(const Home&) const = default;
  };
  struct ExchangeStaging {
    std::size_t phase = 0;
    bool operator==(const ExchangeStaging&) const = default;
  };

  std::variant<Home, ExchangeStaging> value;

  bool is_home() const { return std::holds_alternative<Home>(value); }
  // The exchange phase of a staging region, or nullptr for a home region.
  const ExchangeStaging* staging() const { return std::get_if<ExchangeStaging>(&value); }
  bool operator==(const AllocationKind&) const = default;
};

struct Allocation {
  TensorId tensor;
  std::uint16_t tile = 0;
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  // Half-open lifetime [live_from, live_until) in phase indices.
  std::size_t live_from = 0;
  std::size_t live_until = 0;
  AllocationKind kind;
  bool operator==(const Allocation&) const = default;
};

// Each tile's regions in placement order, beside the result list.
using TileRegions = std::unordered_map<std::uint16_t, std::vector<Allocation>>;

// Looks up the allocations of one (tensor, tile) pair, in allocation order.
// Borrows the allocation list, which must outlive it.
class AllocationIndex {
 public:
  explicit AllocationIndex(const std::vector<Allocation>& allocations);
  const std::vector<const Allocation*>& at(TensorId tensor, std::uint16_t tile) const;

 private:
  struct KeyHash {
    std::size_t operator()(const std::pair<std::size_t, std::uint16_t>& key) const noexcept {
      return std::hash<std::size_t>{}(key.first * 65537 + key.second);
    }
  };
  std::unordered_map<std::pair<std::size_t, std::uint16_t>, std::vector<const Allocation*>, KeyHash> entries_;
};

[[nodiscard]] std::expected<std::vector<Allocation>, CompileError> plan_memory(const Graph& graph,
                                                                               const std::vector<Layout>& layouts,
                                                                               const std::vector<Phase>& phases,
                                                                               const CompilerOptions& options);

// First fit: places one region at the lowest aligned address of the first
// arena where it overlaps no region of the tile that is live at the same
// time, and appends it to both lists.
[[nodiscard]] std::expected<void, CompileError> allocate_region(std::vector<Allocation>& result, TileRegions& tiles,
                                                                TensorId tensor, std::uint16_t tile, std::uint32_t size,
                                                                std::size_t live_from, std::size_t live_until,
                                                                std::uint32_t alignment, AllocationKind kind,
                                                                const std::vector<MemoryArena>& arenas,
                                                                std::string_view label);

bool lifetimes_overlap(std::size_t a_start, std::size_t a_end, std::size_t b_start, std::size_t b_end);

// Smallest multiple of `alignment` not below `value`; "address overflow"
// when that multiple does not fit 32 bits. An alignment of 0 counts as 1.
[[nodiscard]] std::expected<std::uint32_t, CompileError> align_u32(std::uint32_t value, std::uint32_t alignment);

}  // namespace dad_compiler
