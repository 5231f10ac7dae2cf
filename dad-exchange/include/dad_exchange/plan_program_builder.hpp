// One tile's exchange program for one exchange phase, joined from the rows
// the tile takes part in. Rows come in time order and carry absolute phase
// times; the builder keeps them on one timeline.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "dad_exchange/exchange_error.hpp"
#include "dad_exchange/instruction.hpp"
#include "dad_exchange/row.hpp"

namespace dad_exchange {

struct PlanProgramBuilder {
  // The program so far; always begins with the row entry word.
  std::vector<std::uint32_t> words{row_entry_word};
  // The advance sum of `words`: the cycle at which the last timed event ends.
  std::uint32_t event_cycles = 0;

  // Appends the row's body, shortening its first timed word so that the
  // row's events keep their absolute times after the program's last event.
  [[nodiscard]] std::expected<void, ExchangeError> append_scheduled_row(const Row& row);

  // Closes the program at `horizon`: a delay word for any gap, then the
  // row return word.
  [[nodiscard]] std::expected<std::vector<std::uint32_t>, ExchangeError> finish(std::uint32_t horizon) &&;
};

}  // namespace dad_exchange
