// package-import-dadimg: a legacy DADIMG file plus a host manifest become
// one application package. Every input is read and converted before the
// output file is created, so a bad image or manifest leaves an existing
// output untouched; a package that the writer's validation then refuses
// leaves the output created and empty.
#include <fmt/format.h>

#include <string_view>

#include "commands/handlers.hpp"
#include "dad_common/file_io.hpp"
#include "dad_common/text.hpp"
#include "dad_package/application.hpp"
#include "command_files.hpp"
#include "tessel/host_manifest.hpp"

namespace tessel {

namespace {

std::expected<dad_package::HostExchange, Error> read_manifest(const Path& path) {
  auto bytes = dad_common::read_file(path);
  if (!bytes) return std::unexpected(Error::from(bytes.error()));
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (dad_common::utf8_error(text)) return std::unexpected(Error::text("stream did not contain valid UTF-8"));
  return parse_host_manifest(text);
}

// One entry point per host call, in call order; a call's phases become the
// entry's external synchronisations.
std::vector<dad_package::EntryPoint> entry_points_of(const dad_package::HostExchange& exchange) {
  std::vector<dad_package::EntryPoint> entries;
  for (const dad_package::HostCall& call : exchange.calls) entries.push_back({call.name, call.command, call.phases});
  return entries;
}

}  // namespace

Outcome run(const PackageImportDadimg& command) {
  auto image = dad_common::read_file(command.image);
  if (!image) return std::unexpected(Error::from(image.error()));
  auto application = dad_package::Application::import_dadimg(*image);
  if (!application) return std::unexpected(Error::from(application.error()));
  *image = {};  // the application holds its own copies of the tile images

  auto exchange = read_manifest(command.manifest);
  if (!exchange) return std::unexpected(std::move(exchange.error()));
  application->host_exchange = std::move(*exchange);
  application->entry_points = entry_points_of(application->host_exchange);

  if (auto written = write_package(*application, command.output); !written) return written;

  fmt::print("tiles={} blobs={} calls={} output={}\n", application->tiles.size(), application->blobs.size(),
             application->host_exchange.calls.size(), display_path(command.output));
  return {};
}

}  // namespace tessel
