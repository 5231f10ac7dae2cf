// The target of every event the front end logs.
#pragma once

#include <string_view>

namespace tessel {

inline constexpr std::string_view log_target = "tessel";

}  // namespace tessel
