// The process entry: logging from the environment, the command line, then
// the handler inside the "command" span. A failed handler's error becomes
// the report on standard error and status 1; the parser's own exits carry
// their status (0 for help and version, 2 for refusals).
#include "tessel/program.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "commands/handlers.hpp"
#include "dad_common/file_io.hpp"
#include "dad_common/log.hpp"
#include "log_target.hpp"
#include "tessel/command_line.hpp"

namespace tessel {

namespace {

// Writes all of `text` with as few system calls as it takes, so that a
// report reaches the stream in one piece. A stream that cannot take it
// leaves nowhere to say so; the exit status still tells.
void write_text(int fd, std::string_view text) {
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  static_cast<void>(dad_common::write_all(fd, bytes));
}

[[nodiscard]] Outcome run_command(const Command& command) {
  namespace log = dad_common::log;
  log::Span span(log::Level::Info, log_target, "command", {{"command", log::text(command_name(command))}});
  log::info(log_target, "starting command");
  Outcome outcome = std::visit([](const auto& chosen) { return run(chosen); }, command);
  if (outcome) log::info(log_target, "command completed");
  return outcome;
}

int run_program(int argc, char** argv) {
  dad_common::log::configure_from_environment();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  ParseOutcome parsed = parse_command_line(arguments, ParserEnvironment::of_process());
  if (auto* exit = std::get_if<ParserExit>(&parsed)) {
    write_text(STDOUT_FILENO, exit->standard_output);
    write_text(STDERR_FILENO, exit->standard_error);
    return exit->status;
  }
  Outcome outcome = run_command(std::get<Arguments>(parsed).command);
  if (outcome) return 0;
  // Result lines printed before the failure come first.
  std::fflush(stdout);
  write_text(STDERR_FILENO, error_report(outcome.error()));
  return 1;
}

}  // namespace

int main_entry(int argc, char** argv) {
  // Log lines and result lines share standard output; line buffering keeps
  // them whole and in order also when it is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    int status = run_program(argc, argv);
    std::fflush(stdout);
    return status;
  } catch (const std::exception& fault) {
    std::fflush(stdout);
    write_text(STDERR_FILENO, std::string("tessel: internal error: ") + fault.what() + "\n");
  } catch (...) {
    std::fflush(stdout);
    write_text(STDERR_FILENO, "tessel: internal error\n");
  }
  return 101;
}

}  // namespace tessel
