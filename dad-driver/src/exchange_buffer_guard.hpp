// What the exchange-block guard says when its release cannot put the
// registers back. Kept apart from the guard so that tests can show the
// warning: register writes to the guard's fixed offsets do not fail today.
#pragma once

#include "dad_driver/driver_error.hpp"

namespace dad_driver {

// Logs a warning that carries the error. A release cannot fail in turn, and
// a device left with parked exchange blocks must not go unnoticed.
void warn_exchange_blocks_not_restored(const DriverError& error);

}  // namespace dad_driver
