// Starting the SDK tools: posix_spawn with the program's own streams
// (standard output optionally redirected), environment and working
// directory, and a blocking wait with no time limit.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dad_elf/elf_error.hpp"

namespace dad_elf {

struct ChildCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // without the program name
  // Descriptor that becomes the child's standard output.
  std::optional<int> standard_output;
};

// The status text of a wait status that is not a success: "exit status: 3",
// "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)", "signal: 34".
std::string exit_status_text(int wait_status);

// Io when the program cannot be started; Tool "{name} exited with {status}"
// when it ends unsuccessfully.
[[nodiscard]] std::expected<void, ElfError> run(const ChildCommand& command, const std::string& name);

}  // namespace dad_elf
