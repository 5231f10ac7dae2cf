// The exchange module's log target: every event the module emits carries it.
#pragma once

#include <string_view>

namespace dad_exchange {

inline constexpr std::string_view log_target = "dad_exchange";

}  // namespace dad_exchange
