// Commands whose subsystem is not built yet: each fails naming itself.
#include "commands/handlers.hpp"

namespace tessel {

Outcome run(const KernelCompile&) { return std::unexpected(Error::text("kernel-compile is not built yet")); }
Outcome run(const ObjectInspect&) { return std::unexpected(Error::text("object-inspect is not built yet")); }
Outcome run(const ObjectLink&) { return std::unexpected(Error::text("object-link is not built yet")); }

}  // namespace tessel
