// Commands whose subsystem is not built yet: each fails naming itself.
#include "commands/handlers.hpp"

namespace tessel {

Outcome run(const ProfileInspect&) { return std::unexpected(Error::text("profile-inspect is not built yet")); }
Outcome run(const ProfileQuery&) { return std::unexpected(Error::text("profile-query is not built yet")); }
Outcome run(const MemoryInspect&) { return std::unexpected(Error::text("memory-inspect is not built yet")); }

}  // namespace tessel
