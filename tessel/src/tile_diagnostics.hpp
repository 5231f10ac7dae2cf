// What a diagnostic run that never completed leaves behind: the run states
// of every context 0 to 6 over the package's tiles, and the registers of the
// stopped contexts of a few fixed tiles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "dad_driver/device.hpp"
#include "dad_package/application.hpp"

namespace tessel {

// Row c counts, for context c, how many tiles show each state 0 to 3.
using ContextStateCounts = std::array<std::array<std::size_t, 4>, 7>;

struct ContextDiagnostic {
  std::uint16_t tile = 0;
  std::int32_t context = 0;
  std::uint32_t exception = 0;
  std::uint32_t program_counter = 0;
  std::uint32_t m1 = 0;
  std::uint32_t m15 = 0;
  bool operator==(const ContextDiagnostic&) const = default;
};

// The tiles inspected after a timeout, whatever tiles the package has.
inline constexpr std::array<std::uint16_t, 5> diagnostic_tiles = {0, 2, 32, 53, 63};

[[nodiscard]] dad_driver::Result<ContextStateCounts> count_context_states(const dad_driver::Device& device,
                                                                          const dad_package::Application& application);
[[nodiscard]] dad_driver::Result<std::vector<ContextDiagnostic>> inspect_diagnostic_tiles(
    const dad_driver::Device& device);

// "[[64, 0, 0, 0], ...]" and "[(0, 0, 0, 123, 0, 0)]".
std::string states_text(const ContextStateCounts& states);
std::string context_diagnostics_text(const std::vector<ContextDiagnostic>& diagnostics);

}  // namespace tessel
