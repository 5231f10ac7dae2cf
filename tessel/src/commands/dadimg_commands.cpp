// Commands whose subsystem is not built yet: each fails naming itself.
#include "commands/handlers.hpp"

namespace tessel {

Outcome run(const PackageImportDadimg&) { return std::unexpected(Error::text("package-import-dadimg is not built yet")); }

}  // namespace tessel
