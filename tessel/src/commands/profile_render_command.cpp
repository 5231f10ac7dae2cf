// "profile-render": reads a cycle profile, renders the self-contained HTML
// report and writes it to the output file (created or truncated).
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <span>

#include "commands/handlers.hpp"
#include "dad_package/profile_report.hpp"
#include "tessel/profile_report_html.hpp"

namespace tessel {

namespace {

// A file that cannot be opened is reported by the system's error alone,
// without the path; the descriptor is closed on every path.
std::expected<dad_package::ProfileReport, Error> read_cycle_profile(const Path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::from(dad_common::io_error_from_errno(errno)));
  auto report = dad_package::ProfileReport::read(fd);
  ::close(fd);
  if (!report) return std::unexpected(Error::from(report.error()));
  return std::move(*report);
}

}  // namespace

Outcome run(const ProfileRender& command) {
  auto report = read_cycle_profile(command.profile);
  if (!report) return std::unexpected(std::move(report.error()));
  auto page = render_profile_html(*report);
  if (!page) return std::unexpected(std::move(page.error()));
  auto bytes = std::as_bytes(std::span(*page));
  auto written = dad_common::write_file(
      command.output, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!written) return std::unexpected(Error::from(written.error()));
  fmt::print("profile={} tiles={} output={}\n", command.profile.string(), report->tiles.size(),
             command.output.string());
  return {};
}

}  // namespace tessel
