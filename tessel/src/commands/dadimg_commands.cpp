// package-import-dadimg: a legacy DADIMG file plus a host manifest become
// one application package. Every input is read and converted before the
// output file is created, so a bad image or manifest leaves an existing
// output untouched; a package that the writer's validation then refuses
// leaves the output created and empty.
#include <fmt/format.h>

#include <string_view>

#include "commands/handlers.hpp"
#include "dad_common/file_io.hpp"
#include "dad_common/result.hpp"
#include "dad_common/text.hpp"
#include "dad_package/application.hpp"
#include "command_files.hpp"
#include "tessel/host_manifest.hpp"
#include "standard_output.hpp"

namespace tessel {

namespace {

[[nodiscard]] std::expected<dad_package::HostExchange, Error> read_manifest(const Path& path) {
  DAD_TRY_ASSIGN(const auto bytes, dad_common::read_file(path));
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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
  DAD_TRY_ASSIGN(auto image, dad_common::read_file(command.image));
  DAD_TRY_ASSIGN(auto application, dad_package::Application::import_dadimg(image));
  image = {};  // the application holds its own copies of the tile images

  DAD_TRY_ASSIGN(application.host_exchange, read_manifest(command.manifest));
  application.entry_points = entry_points_of(application.host_exchange);

  DAD_TRY(write_package(application, command.output));

  print_result("tiles={} blobs={} calls={} output={}\n", application.tiles.size(), application.blobs.size(),
               application.host_exchange.calls.size(), display_path(command.output));
  return {};
}

}  // namespace tessel
