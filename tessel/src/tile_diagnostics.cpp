// The timeout diagnostics of "run-diagnostic". Only contexts found stopped
// are inspected: reading a running context would stop it, and the point is
// to see where the application stands, not to move it.
#include "tile_diagnostics.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dad_common/result.hpp"
#include "dad_driver/tile_debug.hpp"

namespace tessel {

namespace {

// The number of contexts read per tile, which is also the number of rows in ContextStateCounts.
constexpr std::uint32_t contexts = 7;

// A state at or above the driver's stopped_state counts as stopped; anything lower is left unread.
bool stopped(std::uint32_t state) { return state >= dad_driver::tile_debug::stopped_state; }

}  // namespace

// For each tile of the application and each context 0 to 6, reads the context's state and adds one
// to that state's cell in the context's row. For example, 64 tiles all in state 0 give the row
// [64, 0, 0, 0] for every context.
dad_driver::Result<ContextStateCounts> count_context_states(const dad_driver::Device& device,
                                                            const dad_package::Application& application) {
  ContextStateCounts counts{};
  for (const auto& tile : application.tiles) {
    for (std::uint32_t context = 0; context < contexts; ++context) {
      DAD_TRY_ASSIGN(const std::uint32_t state,
                     device.tile_context_state(static_cast<std::uint16_t>(tile.physical_tile), context));
      ++counts[context][state];
    }
  }
  return counts;
}

// For each fixed diagnostic tile, a stopped context 0 is recorded with its program counter only. A
// stopped context 1 also gets its exception number and m registers 1 and 15. Contexts that are
// still running add nothing, so each tile yields zero, one or two records.
dad_driver::Result<std::vector<ContextDiagnostic>> inspect_diagnostic_tiles(const dad_driver::Device& device) {
  std::vector<ContextDiagnostic> records;
  for (std::uint16_t tile : diagnostic_tiles) {
    // The state is read before any register, so a context that is still running is never read.
    DAD_TRY_ASSIGN(const std::uint32_t coordinator, device.tile_context_state(tile, 0));
    if (stopped(coordinator)) {
      DAD_TRY_ASSIGN(const std::uint32_t pc, device.read_tile_program_counter(tile, 0));
      records.push_back({tile, 0, 0, pc, 0, 0});
    }
    DAD_TRY_ASSIGN(const std::uint32_t worker, device.tile_context_state(tile, 1));
    if (!stopped(worker)) continue;
    // The record starts with the tile and context 1 and zeros elsewhere; the reads below fill in
    // the rest.
    ContextDiagnostic record{tile, 1};
    DAD_TRY_ASSIGN(const std::uint32_t status, device.read_tile_worker_status(tile, 1));
    record.exception = dad_driver::TileException::from_status(status).number();
    DAD_TRY_ASSIGN(record.program_counter, device.read_tile_program_counter(tile, 1));
    DAD_TRY_ASSIGN(record.m1, device.read_tile_m_register(tile, 1, 1));
    DAD_TRY_ASSIGN(record.m15, device.read_tile_m_register(tile, 1, 15));
    records.push_back(record);
  }
  return records;
}

// Formats each row as a bracketed list of counts, then wraps the seven rows in one more list.
std::string states_text(const ContextStateCounts& states) {
  std::vector<std::string> rows;
  for (const auto& row : states) rows.push_back(fmt::format("[{}]", fmt::join(row, ", ")));
  return fmt::format("[{}]", fmt::join(rows, ", "));
}

// Each record becomes a tuple in field order: tile, context, exception, program counter, m1, m15.
// No records give "[]".
std::string context_diagnostics_text(const std::vector<ContextDiagnostic>& diagnostics) {
  std::vector<std::string> records;
  for (const auto& d : diagnostics)
    records.push_back(
        fmt::format("({}, {}, {}, {}, {}, {})", d.tile, d.context, d.exception, d.program_counter, d.m1, d.m15));
  return fmt::format("[{}]", fmt::join(records, ", "));
}

}  // namespace tessel
