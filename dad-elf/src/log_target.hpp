// The log target of every event the module reports.
#pragma once

#include <string_view>

namespace dad_elf {

inline constexpr std::string_view log_target = "dad_elf";

}  // namespace dad_elf
