// The process entry: logging from the environment, the command line, then
// the handler inside the "command" span. A failed handler's error becomes
// the report on standard error and status 1; the parser's own exits carry
// their status (0 for help and version, 2 for refusals). A run that would
// end with 0 ends with 1 instead when its standard output could not be
// written.
#include "tessel/program.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "commands/handlers.hpp"
#include "dad_common/file_io.hpp"
#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "standard_output.hpp"
#include "tessel/command_line.hpp"

namespace tessel {

namespace {

// Writes all of `text` to standard error with as few system calls as it
// takes, so that a report reaches the stream in one piece. A stream that
// cannot take it leaves nowhere to say so; the exit status still tells.
void write_error_text(std::string_view text) {
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::ignore = dad_common::write_all(STDERR_FILENO, bytes);
}

// Log lines take the same checked road to standard output as result lines.
void configure_logging() {
  namespace log = dad_common::log;
  log::Settings settings = log::settings_from_process_environment();
  settings.write = write_standard_output;
  log::configure(std::move(settings));
}

// Does nothing: being caught is the point (see main_entry).
void on_broken_pipe(int) {}

// The end of a run that succeeded so far, and the one place where standard
// output is checked. Output that could not be written fails the run:
// status 1, with "write standard output" and the system's error as the
// report. A reader that has closed its pipe (EPIPE) gets the same status
// without a report: it stopped reading on purpose, and `tessel ... | head`
// should not print an error. Every run that would end with 0 ends through
// here, help and version included.
int end_run(int status) {
  const std::optional<dad_common::IoError> failure = standard_output_failure();
  if (!failure) return status;
  if (failure->code != EPIPE) write_error_text(error_report(Error(*failure).context("write standard output")));
  return 1;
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
  configure_logging();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  ParseOutcome parsed = parse_command_line(arguments, ParserEnvironment::of_process());
  if (auto* exit = std::get_if<ParserExit>(&parsed)) {
    write_standard_output(exit->standard_output);
    write_error_text(exit->standard_error);
    // A refusal has its own status already; it prints nothing on standard
    // output.
    return exit->status == 0 ? end_run(0) : exit->status;
  }
  Outcome outcome = run_command(std::get<Arguments>(parsed).command);
  if (outcome) return end_run(0);
  // The command's own failure is the report, whether or not its output got
  // out; what was printed before it comes first.
  std::fflush(stdout);
  write_error_text(error_report(outcome.error()));
  return 1;
}

}  // namespace

int main_entry(int argc, char** argv) {
  // Everything of ours reaches standard output through
  // write_standard_output; for what a library may print through the C
  // library's stream, line buffering keeps it whole and in order also when
  // it is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A reader that closes its pipe must not kill the run half-way: SIGPIPE
  // is caught by a handler that does nothing, so the write fails with EPIPE
  // and the run ends through end_run like any other. A caught signal goes
  // back to its default in the SDK tools the program starts; an ignored one
  // would stay ignored in them. The commands that block every signal get
  // EPIPE as well, so the rule is the same for all.
  struct sigaction pipe_action {};
  pipe_action.sa_handler = on_broken_pipe;
  sigemptyset(&pipe_action.sa_mask);
  // Cannot fail: the signal and the action are valid.
  std::ignore = ::sigaction(SIGPIPE, &pipe_action, nullptr);
  try {
    return run_program(argc, argv);
  } catch (const std::exception& fault) {
    std::fflush(stdout);
    write_error_text(std::string("tessel: internal error: ") + fault.what() + "\n");
  } catch (...) {
    std::fflush(stdout);
    write_error_text("tessel: internal error\n");
  }
  return 101;
}

}  // namespace tessel
