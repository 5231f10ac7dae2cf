// posix_spawn reports a failed exec through its return value, which is the
// start error we show. Signal names come from our own table: strsignal's
// descriptions ("Killed") are not what we print.
#include "child_process.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <tuple>

#include "dad_common/file_io.hpp"

extern char** environ;

namespace dad_elf {

namespace {

constexpr std::array<std::string_view, 32> signal_names{
    "",     "HUP",  "INT",  "QUIT", "ILL",    "TRAP",   "ABRT",  "BUS",  "FPE",  "KILL", "USR1",
    "SEGV", "USR2", "PIPE", "ALRM", "TERM",   "STKFLT", "CHLD",  "CONT", "STOP", "TSTP", "TTIN",
    "TTOU", "URG",  "XCPU", "XFSZ", "VTALRM", "PROF",   "WINCH", "IO",   "PWR",  "SYS"};

// The file actions of one start, destroyed however the start ends.
struct FileActions {
  posix_spawn_file_actions_t actions;
  int init_error = posix_spawn_file_actions_init(&actions);
  ~FileActions() {
    // Destroying initialised actions cannot fail.
    if (init_error == 0) std::ignore = posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

std::string exit_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    std::string text = fmt::format("signal: {}", signal);
    if (signal > 0 && static_cast<std::size_t>(signal) < signal_names.size()) {
      text += fmt::format(" (SIG{})", signal_names[signal]);
    }
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  return fmt::format("unrecognized wait status: {} ({:#x})", wait_status, wait_status);
}

std::expected<void, ElfError> run(const ChildCommand& command, const std::string& name) {
  std::vector<std::string> storage;
  storage.reserve(command.arguments.size() + 1);
  storage.push_back(command.program.string());
  storage.insert(storage.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // A redirection that cannot be set up fails the start: the child must not
  // write to our standard output instead.
  FileActions actions;
  if (actions.init_error != 0) return std::unexpected(dad_common::io_error_from_errno(actions.init_error));
  if (command.standard_output) {
    if (int error = posix_spawn_file_actions_adddup2(&actions.actions, *command.standard_output, 1); error != 0) {
      return std::unexpected(dad_common::io_error_from_errno(error));
    }
  }
  // The child writes to our standard output too; what we buffered goes first.
  std::fflush(stdout);
  pid_t child = 0;
  if (int error = posix_spawn(&child, storage[0].c_str(), &actions.actions, nullptr, argv.data(), environ);
      error != 0) {
    return std::unexpected(dad_common::io_error_from_errno(error));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(dad_common::io_error_from_errno(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return std::unexpected(ElfError::tool(fmt::format("{} exited with {}", name, exit_status_text(status))));
}

}  // namespace dad_elf
