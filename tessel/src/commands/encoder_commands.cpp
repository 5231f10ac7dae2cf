// Commands whose subsystem is not built yet: each fails naming itself.
#include "commands/handlers.hpp"

namespace tessel {

Outcome run(const EncoderPlan&) { return std::unexpected(Error::text("encoder-plan is not built yet")); }
Outcome run(const EncoderReference&) { return std::unexpected(Error::text("encoder-reference is not built yet")); }

}  // namespace tessel
