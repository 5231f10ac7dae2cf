// The command-line parser: turns the process arguments into `Arguments`, or
// into the text and status with which the process ends (help, version, a
// refusal). It performs no I/O itself, so tests drive it in memory.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tessel/command.hpp"
#include "tessel/command_table.hpp"

namespace tessel {

// What the parser reads from outside the arguments: environment variables
// (the SDK fallback and the colour choice) and whether each output stream
// is a terminal.
struct ParserEnvironment {
  std::function<std::optional<std::string>(const char* name)> variable;
  bool stdout_terminal = false;
  bool stderr_terminal = false;

  static ParserEnvironment of_process();
};

// The process ends with `status` after writing the two texts.
struct ParserExit {
  int status = 0;
  std::string standard_output;
  std::string standard_error;
};

using ParseOutcome = std::variant<Arguments, ParserExit>;

// `arguments` excludes the program name.
[[nodiscard]] ParseOutcome parse_command_line(std::span<const std::string> arguments,
                                              const ParserEnvironment& environment);

// Whether the parser's output to a stream is coloured: NO_COLOR, then
// CLICOLOR_FORCE, then CLICOLOR=0, then a terminal with a capable TERM
// (or CLICOLOR or CI set).
bool parser_colour(const ParserEnvironment& environment, bool terminal);

std::string program_help(bool colour);
std::string subcommand_help(const SubcommandSpec& subcommand, bool colour);

}  // namespace tessel
