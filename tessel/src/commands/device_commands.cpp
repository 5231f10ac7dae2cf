// Commands whose subsystem is not built yet: each fails naming itself.
#include "commands/handlers.hpp"

namespace tessel {

Outcome run(const DeviceProbe&) { return std::unexpected(Error::text("device-probe is not built yet")); }
Outcome run(const Load&) { return std::unexpected(Error::text("load is not built yet")); }

}  // namespace tessel
