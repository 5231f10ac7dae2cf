// "exchange-plan": plans one point-to-point exchange between two logical
// tiles of a D600 and shows its two rows. The receiver row is printed
// unfinished, patch index word first, exactly as the planner returns it.
#include <span>
#include <string>

#include <fmt/format.h>

#include "commands/handlers.hpp"
#include "dad_common/file_io.hpp"
#include "dad_common/result.hpp"
#include "dad_common/text.hpp"
#include "dad_exchange/topology.hpp"
#include "standard_output.hpp"

namespace tessel {

namespace {

// " 0x{:08x}" for every word of the row, in order.
std::string format_plan_row(std::span<const std::uint32_t> row) {
  std::string text;
  for (std::uint32_t word : row) text += fmt::format(" 0x{:08x}", word);
  return text;
}

}  // namespace

Outcome run(const ExchangePlan& command) {
  const dad_exchange::Topology topology = dad_exchange::Topology::d600();
  DAD_TRY_ASSIGN(const auto plan, topology.point_to_point(command.sender, command.receiver, command.count));

  const std::string text = fmt::format("sender {}:{}\nreceiver {}:{}\n", command.sender, format_plan_row(plan.sender),
                                       command.receiver, format_plan_row(plan.receiver));
  if (!command.output) {
    write_standard_output(text);
    return {};
  }
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  DAD_TRY(dad_common::write_file(*command.output, bytes));
  print_result("sender={} receiver={} count={} output={}\n", command.sender, command.receiver, command.count,
               dad_common::lossy_utf8(command.output->native()));
  return {};
}

}  // namespace tessel
