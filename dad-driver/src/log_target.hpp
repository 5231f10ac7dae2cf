// The target of every event the device runtime logs, so that DAD_LOG can
// show or hide the module as one.
#pragma once

#include <string_view>

namespace dad_driver {

inline constexpr std::string_view log_target = "dad_driver";

}  // namespace dad_driver
