// Commands whose subsystem is not built yet: each fails naming itself.
#include "commands/handlers.hpp"

namespace tessel {

Outcome run(const ProfileRender&) { return std::unexpected(Error::text("profile-render is not built yet")); }

}  // namespace tessel
