// The graph compiler's log target: every event the compiler emits carries it.
#pragma once

#include <string_view>

namespace dad_compiler {

inline constexpr std::string_view log_target = "dad_compiler";

}  // namespace dad_compiler
