// One handler per subcommand. A handler prints its own result lines and
// returns its failure as an Error; it never prints an error itself.
#pragma once

#include <expected>

#include "tessel/command.hpp"
#include "tessel/error.hpp"

namespace tessel {

using Outcome = std::expected<void, Error>;

// kernel_commands.cpp
Outcome run(const KernelCompile& command);
Outcome run(const ObjectInspect& command);
Outcome run(const ObjectLink& command);
// exchange_commands.cpp
Outcome run(const ExchangePlan& command);
// encoder_commands.cpp
Outcome run(const EncoderPlan& command);
Outcome run(const EncoderReference& command);
// package_commands.cpp
Outcome run(const PackageInspect& command);
Outcome run(const PackageExtractTile& command);
Outcome run(const PackageElfDirectory& command);
// dadimg_commands.cpp
Outcome run(const PackageImportDadimg& command);
// profile_commands.cpp
Outcome run(const ProfileInspect& command);
Outcome run(const ProfileQuery& command);
Outcome run(const MemoryInspect& command);
// profile_render_command.cpp
Outcome run(const ProfileRender& command);
// device_commands.cpp
Outcome run(const DeviceProbe& command);
Outcome run(const Load& command);
// run_commands.cpp
Outcome run(const RunDiagnostic& command);
Outcome run(const RunOutput& command);
Outcome run(const HostRun& command);

}  // namespace tessel
