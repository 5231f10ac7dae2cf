// "profile-render": reads a cycle profile, renders the self-contained HTML
// report and writes it to the output file (created or truncated).
#include <fmt/format.h>

#include <span>

#include "commands/handlers.hpp"
#include "dad_common/result.hpp"
#include "dad_package/profile_report.hpp"
#include "command_files.hpp"
#include "tessel/profile_report_html.hpp"
#include "standard_output.hpp"

namespace tessel {

Outcome run(const ProfileRender& command) {
  DAD_TRY_ASSIGN(const auto report, read_profile<dad_package::ProfileReport>(command.profile));
  DAD_TRY_ASSIGN(const auto page, render_profile_html(report));
  auto bytes = std::as_bytes(std::span(page));
  DAD_TRY(dad_common::write_file(command.output, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  print_result("profile={} tiles={} output={}\n", display_path(command.profile), report.tiles.size(),
               display_path(command.output));
  return {};
}

}  // namespace tessel
