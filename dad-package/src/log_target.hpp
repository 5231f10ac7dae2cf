// The target of every log event the package module emits.
#pragma once

#include <string_view>

namespace dad_package {

inline constexpr std::string_view log_target = "dad_package";

}  // namespace dad_package
