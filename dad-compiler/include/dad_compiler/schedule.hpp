// Graph compilation: one layout per tensor, exchange and compute phases in
// execution order, kernel commands, SRAM allocations and per-tile peak
// SRAM. The schedule is a plan only; its exchange phases are lowered into
// exchange rows by `Schedule::lower_exchanges`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string_view>
#include <vector>

#include "dad_compiler/compile_error.hpp"
#include "dad_compiler/compiler_options.hpp"
#include "dad_compiler/exchange_lowering.hpp"
#include "dad_compiler/graph.hpp"
#include "dad_compiler/phase.hpp"
#include "dad_compiler/sram_plan.hpp"
#include "dad_exchange/topology.hpp"

namespace dad_compiler {

struct Schedule {
  std::vector<Layout> layouts;  // position = TensorId
  std::vector<Phase> phases;
  std::vector<Allocation> allocations;
  std::uint16_t tile_count = 0;
  // Highest allocation end on each tile minus the managed base.
  std::map<std::uint16_t, std::uint32_t> peak_sram;

  // One lowered phase per exchange phase, in phase order.
  [[nodiscard]] std::expected<std::vector<LoweredExchangePhase>, CompileError> lower_exchanges(
      const dad_exchange::Topology& topology) const;
};

[[nodiscard]] std::expected<Schedule, CompileError> compile(const Graph& graph, const CompilerOptions& options);

Layout choose_layout(const Tensor& tensor, std::uint16_t tile_count);
// Bytes of the tensor held on each tile: ceil(elements x 4 / tiles).
std::size_t local_bytes(const Tensor& tensor, const Layout& layout);
std::uint8_t worker_count(const Tensor& tensor);
std::string_view operation_name(const OpKind& kind);
[[nodiscard]] std::expected<void, CompileError> validate_transfers(const std::vector<Transfer>& transfers);

}  // namespace dad_compiler
