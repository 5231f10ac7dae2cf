// Compilation of a tensor graph into phases. Every layout starts at tile 0
// and spans one tile per KiB of the tensor, so an input only ever moves
// when its layout is narrower than its consumer's output (or sharded
// differently): it is then sent from tile i modulo its width to every tile
// i of the output beyond its own tiles.
#include "dad_compiler/schedule.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"

namespace dad_compiler {
namespace {

namespace log = dad_common::log;
// Every layout records this alignment, and `compute_phase` copies it into each specialization key.
constexpr std::uint32_t layout_alignment = 16;
// Sets the size of one tile's share when `choose_layout` decides how many tiles a tensor spans.
constexpr std::size_t share_bytes = 1024;

// Computes elements times dtype size, saturating at the largest `size_t` on overflow, as
// `elements` already does.
std::size_t tensor_bytes(const Tensor& tensor) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(tensor.elements(), size(tensor.dtype), &bytes)) return std::numeric_limits<std::size_t>::max();
  return bytes;
}

// The exchange window must be non-empty and lie inside [0x50000, 0x58000]. There must be at least
// one data arena, each arena must be a non-empty range starting at or above the exchange limit,
// and each must start at or after the end of the arena before it. An empty or zero-tile setup
// fails.
bool options_valid(const CompilerOptions& options) {
  if (options.tile_count == 0 || options.exchange_base < 0x50000 || options.exchange_limit > 0x58000 ||
      options.exchange_base >= options.exchange_limit || options.data_arenas.empty())
    return false;
  const MemoryArena* previous = nullptr;
  for (const MemoryArena& arena : options.data_arenas) {
    if (arena.base >= arena.limit || arena.base < options.exchange_limit) return false;
    if (previous != nullptr && (arena.base <= previous->base || arena.base < previous->limit)) return false;
    previous = &arena;
  }
  return true;
}

// The transfers that bring `input` onto the tiles of `output`.
void add_transfers(const Tensor& input, const Layout& from, const Layout& to, std::vector<Transfer>& transfers) {
  // Equal tile lists with equal sharding need no movement. Because every layout starts at tile 0,
  // equal lists with only the sharding changed would also give source equal to destination at each
  // position, so nothing is sent.
  if (from.tiles == to.tiles && from.sharding == to.sharding) return;
  // Returns early on an empty source layout, so the modulo below never divides by zero.
  if (from.tiles.empty()) return;
  // Each transfer carries the input's per-tile share under its own layout. `compile` has already
  // rejected shares that do not fit in 32 bits.
  auto bytes = static_cast<std::uint32_t>(local_bytes(input, from));
  // For a source on {0, 1} and a destination on {0, 1, 2, 3}, positions 0 and 1 map a tile to
  // itself and are skipped. Position 2 sends tile 0 to tile 2, and position 3 sends tile 1 to tile
  // 3.
  for (std::size_t position = 0; position < to.tiles.size(); ++position) {
    std::uint16_t source = from.tiles[position % from.tiles.size()];
    std::uint16_t destination = to.tiles[position];
    if (source != destination) transfers.push_back(Transfer{source, destination, input.id, bytes});
  }
}

// Emits one kernel command per tile of the output layout. The last tile gets the role "tail" and
// all others "body"; the key also holds the op name, output shape, worker count and alignment.
Phase compute_phase(const Graph& graph, const Op& op, const Layout& layout) {
  const Tensor& output = graph.tensors[op.output.value];
  Phase::Compute compute{op.id, {}};
  for (std::size_t position = 0; position < layout.tiles.size(); ++position) {
    bool last = position + 1 == layout.tiles.size();
    SpecializationKey key{std::string(operation_name(op.kind)), output.shape, worker_count(output),
                          last ? "tail" : "body", layout.alignment};
    compute.commands.push_back(KernelCommand{layout.tiles[position], op.output, op.inputs, {}, std::move(key), {}});
  }
  return Phase{std::move(compute)};
}

[[nodiscard]] std::expected<std::vector<Phase>, CompileError> build_phases(const Graph& graph,
                                                                           const std::vector<Layout>& layouts) {
  // For each op, in the order the graph holds them, any exchange phase that brings its inputs into
  // place comes directly before its compute phase.
  std::vector<Phase> phases;
  for (const Op& op : graph.ops) {
    const Layout& output = layouts[op.output.value];
    std::vector<Transfer> transfers;
    for (TensorId input : op.inputs) add_transfers(graph.tensors[input.value], layouts[input.value], output, transfers);
    if (!transfers.empty()) {
      // Checks each op's transfers as one group; on the first bad transfer, the whole build fails
      // with that error.
      DAD_TRY(validate_transfers(transfers));
      phases.push_back(Phase{Phase::Exchange{std::move(transfers)}});
    }
    phases.push_back(compute_phase(graph, op, output));
  }
  return phases;
}

// For each tile, finds the highest end address of its allocations, measured from the lower of the
// first arena base and the exchange base. With a base of 0x50000, an allocation at 0x50100 of 64
// bytes counts as 320 bytes used.
std::map<std::uint16_t, std::uint32_t> peak_sram(const std::vector<Allocation>& allocations,
                                                 const CompilerOptions& options) {
  const std::uint32_t managed_base = std::min(options.data_arenas.front().base, options.exchange_base);
  std::map<std::uint16_t, std::uint32_t> peaks;
  for (const Allocation& allocation : allocations) {
    std::uint32_t used = allocation.address + allocation.size - managed_base;
    auto [entry, inserted] = peaks.try_emplace(allocation.tile, used);
    if (!inserted) entry->second = std::max(entry->second, used);
  }
  return peaks;
}

}  // namespace

// Uses one tile per started KiB, clamped to between 1 and `tile_count`, with a count of 0 treated
// as 1. So 2500 bytes spans tiles {0, 1, 2}, and a saturated byte count takes every tile. Sharding
// is Columns for a rank-2 weight, Heads above rank 2, Rows for any other rank-2 tensor, and
// Replicated otherwise.
Layout choose_layout(const Tensor& tensor, std::uint16_t tile_count) {
  std::size_t bytes = tensor_bytes(tensor);
  std::size_t count = bytes / share_bytes + (bytes % share_bytes != 0 ? 1 : 0);
  count = std::clamp<std::size_t>(count, 1, std::max<std::size_t>(tile_count, 1));
  Layout layout{tensor.id, {}, Sharding::Replicated, layout_alignment};
  for (std::size_t tile = 0; tile < count; ++tile) layout.tiles.push_back(static_cast<std::uint16_t>(tile));
  const std::size_t rank = tensor.shape.size();
  if (tensor.kind == TensorKind::Weight && rank == 2)
    layout.sharding = Sharding::Columns;
  else if (rank > 2)
    layout.sharding = Sharding::Heads;
  else if (rank == 2)
    layout.sharding = Sharding::Rows;
  return layout;
}

// Rounds the share up: 2500 bytes over 3 tiles gives 834. An empty tile list counts as one tile.
std::size_t local_bytes(const Tensor& tensor, const Layout& layout) {
  std::size_t bytes = tensor_bytes(tensor);
  std::size_t tiles = std::max<std::size_t>(layout.tiles.size(), 1);
  return bytes / tiles + (bytes % tiles != 0 ? 1 : 0);
}

// Tensors with at least 96 elements get 6 workers; all smaller ones get 1.
std::uint8_t worker_count(const Tensor& tensor) { return tensor.elements() >= 96 ? 6 : 1; }

// Indexes by the variant's alternative index, so these names must follow `OpKind`'s alternatives
// in order.
std::string_view operation_name(const OpKind& kind) {
  static constexpr std::string_view names[] = {"matmul",    "add",        "mul",     "reshape",
                                               "transpose", "layer_norm", "softmax", "gelu"};
  return names[kind.value.index()];
}

// Rejects a transfer from a tile to itself, a transfer of zero bytes, and a second transfer of the
// same tensor to the same destination tile in the list.
std::expected<void, CompileError> validate_transfers(const std::vector<Transfer>& transfers) {
  std::set<std::pair<std::uint16_t, std::size_t>> targets;
  for (const Transfer& transfer : transfers) {
    if (transfer.source_tile == transfer.destination_tile || transfer.bytes == 0)
      return std::unexpected(CompileError::graph("invalid exchange transfer"));
    if (!targets.emplace(transfer.destination_tile, transfer.tensor.value).second)
      return std::unexpected(CompileError::graph("multiple sends target one tensor region in an epoch"));
  }
  return {};
}

std::expected<Schedule, CompileError> compile(const Graph& graph, const CompilerOptions& options) {
  log::info(log_target, "compiling graph",
            {{"operations", graph.ops.size()}, {"tensors", graph.tensors.size()}, {"tiles", options.tile_count}});
  // The graph is checked before the options, so a graph error is reported first.
  DAD_TRY(graph.validate());
  if (!options_valid(options)) return std::unexpected(CompileError::graph("invalid compiler options"));

  std::vector<Layout> layouts;
  // Layouts are indexed by tensor id, which holds because `validate` has just checked that each id
  // equals its position.
  layouts.reserve(graph.tensors.size());
  for (const Tensor& tensor : graph.tensors) {
    layouts.push_back(choose_layout(tensor, options.tile_count));
    // A share beyond 32 bits can be neither transferred nor allocated.
    if (local_bytes(tensor, layouts.back()) > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(CompileError::memory("address overflow"));
  }
  // Phases need every layout, and memory planning needs the phases, so these two steps must run in
  // this order; either one can end the compile with its error.
  DAD_TRY_ASSIGN(std::vector<Phase> phases, build_phases(graph, layouts));
  DAD_TRY_ASSIGN(std::vector<Allocation> allocations, plan_memory(graph, layouts, phases, options));

  auto peaks = peak_sram(allocations, options);
  std::uint32_t peak_bytes = 0;
  // The logged peak is the largest per-tile peak, or 0 when there are no allocations.
  for (const auto& [tile, bytes] : peaks) peak_bytes = std::max(peak_bytes, bytes);
  log::debug_event(log_target, "planned tile SRAM", {{"peak_bytes", peak_bytes}});
  log::info(log_target, "graph compilation completed",
            {{"phases", phases.size()}, {"allocations", allocations.size()}, {"peak_bytes", peak_bytes}});
  return Schedule{std::move(layouts), std::move(phases), std::move(allocations), options.tile_count, std::move(peaks)};
}

}  // namespace dad_compiler
