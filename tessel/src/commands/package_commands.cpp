// Package commands that need no device: counts of a package, one tile's
// memory image, and a package built from a directory of per-tile ELF images.
#include <fmt/format.h>
#include <numeric>

#include "commands/handlers.hpp"
#include "dad_common/file_io.hpp"
#include "dad_common/result.hpp"
#include "dad_common/text.hpp"
#include "dad_exchange/topology.hpp"
#include "dad_package/application.hpp"
#include "elf_directory.hpp"
#include "command_files.hpp"
#include "standard_output.hpp"

namespace tessel {

Outcome run(const PackageInspect& command) {
  DAD_TRY_ASSIGN(const auto application, read_package(command.package));
  std::uint64_t uncompressed = 0;
  for (const dad_package::Blob& blob : application.blobs) uncompressed += blob.bytes.size();
  print_result(
      "compiler={} tiles={} blobs={} uncompressedBytes={} inputs={} outputs={} weights={} entries={} "
      "configWrites={}\n",
      application.compiler_version, application.tiles.size(), application.blobs.size(), uncompressed,
      application.inputs.size(), application.outputs.size(), application.weights.size(),
      application.entry_points.size(), application.device_config_writes.size());
  return {};
}

Outcome run(const PackageExtractTile& command) {
  DAD_TRY_ASSIGN(const auto application, read_package(command.package));
  DAD_TRY_ASSIGN(const auto image, application.tile_image(command.physical_tile));
  DAD_TRY(dad_common::write_file(command.output, image));
  print_result("physicalTile={} bytes={} output={}\n", command.physical_tile, image.size(),
               display_path(command.output));
  return {};
}

Outcome run(const PackageElfDirectory& command) {
  // Tile files are named by physical tile number; on the D600 these are
  // exactly 0 to tile_count - 1, so no logical numbering is involved.
  auto tile_count = static_cast<std::uint32_t>(dad_exchange::Topology::d600().tile_count());
  DAD_TRY_ASSIGN(const auto application,
                 application_from_elf_directory(command.directory, tile_count, command.external_syncs));
  DAD_TRY(write_package(application, command.output));
  print_result("tiles={} uniqueBlobs={} externalSyncs={} output={}\n", application.tiles.size(),
               application.blobs.size(), command.external_syncs, display_path(command.output));
  return {};
}

}  // namespace tessel
