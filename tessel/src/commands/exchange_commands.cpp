// Commands whose subsystem is not built yet: each fails naming itself.
#include "commands/handlers.hpp"

namespace tessel {

Outcome run(const ExchangePlan&) { return std::unexpected(Error::text("exchange-plan is not built yet")); }

}  // namespace tessel
