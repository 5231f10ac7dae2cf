// One handler per subcommand. A handler prints its own result lines, only
// through write_standard_output (standard_output.hpp), and returns its
// failure as an Error; it never prints an error itself.
#pragma once

#include <expected>

#include "tessel/command.hpp"
#include "tessel/error.hpp"

namespace tessel {

using Outcome = std::expected<void, Error>;

// kernel_commands.cpp
[[nodiscard]] Outcome run(const KernelCompile& command);
[[nodiscard]] Outcome run(const ObjectInspect& command);
[[nodiscard]] Outcome run(const ObjectLink& command);
// exchange_commands.cpp
[[nodiscard]] Outcome run(const ExchangePlan& command);
// encoder_commands.cpp
[[nodiscard]] Outcome run(const EncoderPlan& command);
[[nodiscard]] Outcome run(const EncoderReference& command);
// package_commands.cpp
[[nodiscard]] Outcome run(const PackageInspect& command);
[[nodiscard]] Outcome run(const PackageExtractTile& command);
[[nodiscard]] Outcome run(const PackageElfDirectory& command);
// dadimg_commands.cpp
[[nodiscard]] Outcome run(const PackageImportDadimg& command);
// profile_commands.cpp
[[nodiscard]] Outcome run(const ProfileInspect& command);
[[nodiscard]] Outcome run(const ProfileQuery& command);
[[nodiscard]] Outcome run(const MemoryInspect& command);
// profile_render_command.cpp
[[nodiscard]] Outcome run(const ProfileRender& command);
// device_commands.cpp
[[nodiscard]] Outcome run(const DeviceProbe& command);
[[nodiscard]] Outcome run(const Load& command);
// run_commands.cpp
[[nodiscard]] Outcome run(const RunDiagnostic& command);
[[nodiscard]] Outcome run(const RunOutput& command);
[[nodiscard]] Outcome run(const HostRun& command);

}  // namespace tessel
