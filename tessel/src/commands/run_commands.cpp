// Commands whose subsystem is not built yet: each fails naming itself.
#include "commands/handlers.hpp"

namespace tessel {

Outcome run(const RunDiagnostic&) { return std::unexpected(Error::text("run-diagnostic is not built yet")); }
Outcome run(const RunOutput&) { return std::unexpected(Error::text("run-output is not built yet")); }
Outcome run(const HostRun&) { return std::unexpected(Error::text("host-run is not built yet")); }

}  // namespace tessel
