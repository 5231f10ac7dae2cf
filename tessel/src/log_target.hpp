// The front end's log target: every event the front end emits carries it.
#pragma once

#include <string_view>

namespace tessel {

inline constexpr std::string_view log_target = "tessel";

}  // namespace tessel
