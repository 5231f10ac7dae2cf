// The log target of the module whose code includes this: the target every
// event of the module carries, so that DAD_LOG can show or hide the module
// as one. The build sets it once per module (tessel_module in
// cmake/TesselModule.cmake) as DAD_LOG_TARGET, the module's name unless the
// module names another.
#pragma once

#include <string_view>

#ifndef DAD_LOG_TARGET
#error "DAD_LOG_TARGET is set by tessel_module for the sources of a module"
#endif

// In the global namespace, so that each module's code finds it from inside
// its own namespace. Being const, it is private to each translation unit:
// modules with different targets link into one program without a clash.
constexpr std::string_view log_target = DAD_LOG_TARGET;
