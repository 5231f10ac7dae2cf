// Commands whose subsystem is not built yet: each fails naming itself.
#include "commands/handlers.hpp"

namespace tessel {

Outcome run(const PackageInspect&) { return std::unexpected(Error::text("package-inspect is not built yet")); }
Outcome run(const PackageExtractTile&) { return std::unexpected(Error::text("package-extract-tile is not built yet")); }
Outcome run(const PackageElfDirectory&) { return std::unexpected(Error::text("package-elf-directory is not built yet")); }

}  // namespace tessel
