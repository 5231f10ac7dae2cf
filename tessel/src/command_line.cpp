// The command-line parser over the command table. Values are parsed as they
// are met, so the first faulty argument in command-line order is the one
// reported; missing required arguments are reported once everything has
// been read. Help and version end the parse at once. All text the parser
// prints is built here and handed back, never written, so that the program
// entry decides where it goes.
#include "tessel/command_line.hpp"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "dad_common/text.hpp"

namespace tessel {

namespace {

// Shared by the program help's "help" row and the help text of the "help" subcommand itself.
constexpr std::string_view help_about = "Print this message or the help of the given subcommand(s)";

// Text styling for one output stream. With colour off, every helper returns the text unchanged;
// with it on, the text is wrapped in ANSI escape codes and closed by the reset sequence.
struct Style {
  bool colour = false;

  std::string wrap(std::string_view codes, std::string_view text) const {
    if (!colour) return std::string(text);
    return std::string(codes) + std::string(text) + "\x1b[0m";
  }
  std::string header(std::string_view text) const { return wrap("\x1b[1m\x1b[4m", text); }
  std::string literal(std::string_view text) const { return wrap("\x1b[1m", text); }
  std::string error_label() const { return wrap("\x1b[1m\x1b[31m", "error:"); }
  std::string invalid(std::string_view text) const { return wrap("\x1b[33m", text); }
};

// Arguments may hold any bytes; messages show them as text.
std::string shown(std::string_view text) { return dad_common::lossy_utf8(text); }

// "BASE" becomes "<BASE>".
std::string placeholder(std::string_view value_name) { return "<" + std::string(value_name) + ">"; }

// The argument as messages name it: "--base <BASE>", "<OBJECTS>...", "--json".
std::string argument_display(const ArgumentSpec& argument) {
  // A repeatable positional named OBJECTS shows as "<OBJECTS>...", an option as "--base <BASE>",
  // and a trailing argument named ARGS as "[ARGS]...".
  switch (argument.form) {
    case ArgumentForm::Positional: return placeholder(argument.value_name) + (argument.repeatable ? "..." : "");
    case ArgumentForm::Option: return "--" + std::string(argument.long_name) + " " + placeholder(argument.value_name);
    case ArgumentForm::Flag: return "--" + std::string(argument.long_name);
    case ArgumentForm::Trailing: return "[" + std::string(argument.value_name) + "]...";
  }
  // Reached only for a value outside the four forms, and yields an empty name.
  return {};
}

bool is_positional(const ArgumentSpec& argument) { return argument.form == ArgumentForm::Positional; }
// Options and flags are found by name; positional and trailing arguments are found by position.
bool is_named(const ArgumentSpec& argument) {
  return argument.form == ArgumentForm::Option || argument.form == ArgumentForm::Flag;
}

// In order: the program and subcommand names, "[OPTIONS]", the required named arguments that are
// not hidden, then the positionals and the trailing part, each in table order. Only the "--name"
// of a required option is styled, not its placeholder.
std::string usage_line(const SubcommandSpec& subcommand, const Style& style) {
  std::string line = style.literal(std::string(program_name) + " " + std::string(subcommand.name)) + " [OPTIONS]";
  for (const auto& argument : subcommand.arguments) {
    if (is_named(argument) && argument.required && !argument.hidden) {
      line += " " + style.literal("--" + std::string(argument.long_name)) + " " + placeholder(argument.value_name);
    }
  }
  for (const auto& argument : subcommand.arguments) {
    if (is_positional(argument)) line += " " + argument_display(argument);
    if (argument.form == ArgumentForm::Trailing) {
      line += " [-- " + placeholder(argument.value_name) + "...]";
    }
  }
  return line;
}

std::string program_usage(const Style& style) {
  return style.literal(std::string(program_name)) + " [OPTIONS] <COMMAND>";
}

struct HelpRow {
  std::string left;  // plain text, for the column width
  bool literal = false;
  std::string right;
};

// The width is taken from the plain left texts, so escape codes in a styled left column do not
// skew the padding. With lefts "-h, --help" (10) and "-V, --version" (13), the width is 13 and the
// first row gets 13 - 10 + 2 = 5 spaces. A row with no right text gets no padding and so ends
// without trailing spaces.
std::string help_section(std::string_view title, const std::vector<HelpRow>& rows, const Style& style) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.left.size());
  std::string text = style.header(title) + "\n";
  for (const auto& row : rows) {
    text += "  " + (row.literal ? style.literal(row.left) : row.left);
    if (!row.right.empty()) text += std::string(width - row.left.size() + 2, ' ') + row.right;
    text += "\n";
  }
  return text;
}

// The help text, then the default, the possible values and the environment variable, in that
// order, each separated by one space. For example, help "Output format", default "text" and values
// text and json give "Output format [default: text] [possible values: text, json]". With none of
// these, the notes are empty.
std::string argument_notes(const ArgumentSpec& argument) {
  std::string notes(argument.help);
  auto add = [&notes](const std::string& note) { notes += (notes.empty() ? "" : " ") + note; };
  if (!argument.default_text.empty()) add("[default: " + std::string(argument.default_text) + "]");
  if (!argument.possible_values.empty()) {
    std::string values;
    for (auto value : argument.possible_values) values += (values.empty() ? "" : ", ") + std::string(value);
    add("[possible values: " + values + "]");
  }
  if (!argument.environment.empty()) add("[env: " + std::string(argument.environment) + "]");
  return notes;
}

// Four spaces stand in for a missing short name, so long names line up under "-x, ". Flags get no
// placeholder.
HelpRow option_row(const ArgumentSpec& argument) {
  std::string left = argument.short_name ? std::string("-") + argument.short_name + ", " : std::string("    ");
  left += "--" + std::string(argument.long_name);
  if (argument.form == ArgumentForm::Option) left += " " + placeholder(argument.value_name);
  return HelpRow{left, true, argument_notes(argument)};
}

// Hidden arguments are left out. Named arguments go under Options and the rest under Arguments,
// and "-h, --help" is always added last. The Arguments section is omitted when it is empty.
std::string subcommand_help_text(const SubcommandSpec& subcommand, const Style& style) {
  std::string text = style.header("Usage:") + " " + usage_line(subcommand, style) + "\n";
  std::vector<HelpRow> positionals;
  std::vector<HelpRow> options;
  for (const auto& argument : subcommand.arguments) {
    if (argument.hidden) continue;
    if (is_named(argument)) {
      options.push_back(option_row(argument));
    } else {
      positionals.push_back(HelpRow{argument_display(argument), false, argument_notes(argument)});
    }
  }
  options.push_back(HelpRow{"-h, --help", true, "Print help"});
  if (!positionals.empty()) text += "\n" + help_section("Arguments:", positionals, style);
  text += "\n" + help_section("Options:", options, style);
  return text;
}

std::string help_subcommand_help(const Style& style) {
  return std::string(help_about) + "\n\n" + style.header("Usage:") + " " +
         style.literal(std::string(program_name) + " help") + " [COMMAND]\n";
}

// Commands are listed by name only, with no description except "help".
std::string program_help_text(const Style& style) {
  std::string text = std::string(program_about) + "\n\n" + style.header("Usage:") + " " + program_usage(style) + "\n\n";
  std::vector<HelpRow> commands;
  for (const auto& subcommand : command_table()) commands.push_back(HelpRow{std::string(subcommand.name), true, ""});
  commands.push_back(HelpRow{"help", true, std::string(help_about)});
  text += help_section("Commands:", commands, style) + "\n";
  text +=
      help_section("Options:", {{"-h, --help", true, "Print help"}, {"-V, --version", true, "Print version"}}, style);
  return text;
}

// Styles for the two streams are decided separately: out_ for help and version text bound for
// standard output, err_ for refusals bound for standard error.
class Parser {
 public:
  explicit Parser(const ParserEnvironment& environment)
      : environment_(environment),
        out_{parser_colour(environment, environment.stdout_terminal)},
        err_{parser_colour(environment, environment.stderr_terminal)} {}

  ParseOutcome parse(std::span<const std::string> arguments) {
    // An empty command line is an error with status 2, and the program help goes to standard
    // error.
    if (arguments.empty()) return ParserExit{2, "", program_help_text(err_)};
    const std::string& first = arguments[0];
    // Help and version are recognised only as the first argument; any other leading dash is
    // refused.
    if (first == "-h" || first == "--help") return ParserExit{0, program_help_text(out_), ""};
    if (first == "-V" || first == "--version") {
      return ParserExit{0, std::string(program_name) + " " + std::string(program_version) + "\n", ""};
    }
    if (first == "help") return help(arguments.subspan(1));
    if (first.starts_with("-"))
      return refuse("unexpected argument '" + err_.invalid(shown(first)) + "' found", nullptr);
    const SubcommandSpec* subcommand = find_subcommand(first);
    if (!subcommand) return refuse("unrecognized subcommand '" + err_.invalid(shown(first)) + "'", nullptr);
    return parse_subcommand(*subcommand, arguments.subspan(1));
  }

 private:
  // Every refusal has status 2 and only error text. It shows the subcommand's usage line when one
  // is known, otherwise the program's.
  ParserExit refuse(const std::string& message, const SubcommandSpec* subcommand) const {
    std::string usage = subcommand ? usage_line(*subcommand, err_) : program_usage(err_);
    return ParserExit{2, "",
                      err_.error_label() + " " + message + "\n\n" + err_.header("Usage:") + " " + usage +
                          "\n\nFor more information, try '" + err_.literal("--help") + "'.\n"};
  }

  // "help" with no name shows the program help. With more than one name, the second is reported.
  ParseOutcome help(std::span<const std::string> names) const {
    if (names.empty()) return ParserExit{0, program_help_text(out_), ""};
    if (names.size() > 1) return refuse("unexpected argument '" + err_.invalid(shown(names[1])) + "' found", nullptr);
    if (names[0] == "help" || names[0] == "-h" || names[0] == "--help") {
      return ParserExit{0, help_subcommand_help(out_), ""};
    }
    const SubcommandSpec* subcommand = find_subcommand(names[0]);
    if (!subcommand) return refuse("unrecognized subcommand '" + err_.invalid(shown(names[0])) + "'", nullptr);
    return ParserExit{0, subcommand_help_text(*subcommand, out_), ""};
  }

  // One subcommand's arguments; `given` counts the occurrences of each.
  struct State {
    const SubcommandSpec& subcommand;
    Command command;
    // One count per entry of the subcommand's argument table, indexed alike. Environment values
    // and defaults are counted too, because they pass through store.
    std::vector<std::size_t> given;
    // How many positional slots have been started; the next value goes to the slot at this index.
    std::size_t next_positional = 0;
  };

  // After "--", every argument is positional. A bare "-" and any argument without a leading dash
  // are positional too. Help before "--" wins over missing required arguments and over later
  // faults, but not over a faulty argument before it. take_named may advance i past a value it
  // consumes.
  ParseOutcome parse_subcommand(const SubcommandSpec& subcommand, std::span<const std::string> arguments) const {
    State state{subcommand, subcommand.make(), std::vector<std::size_t>(subcommand.arguments.size()), 0};
    bool after_separator = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const std::string& argument = arguments[i];
      std::optional<ParserExit> exit;
      if (after_separator || argument == "-" || !argument.starts_with("-")) {
        exit = take_positional(state, argument, after_separator);
      } else if (argument == "--") {
        after_separator = true;
      } else if (argument == "-h" || argument == "--help") {
        return ParserExit{0, subcommand_help_text(subcommand, out_), ""};
      } else {
        exit = take_named(state, arguments, i);
      }
      if (exit) return *exit;
    }
    if (auto exit = finish(state)) return *exit;
    return Arguments{std::move(state.command)};
  }

  std::optional<ParserExit> store(State& state, std::size_t index, std::string_view value) const {
    const ArgumentSpec& argument = state.subcommand.arguments[index];
    // Counted before the value is parsed, so a second use of a single-value option is refused
    // without looking at its value.
    ++state.given[index];
    if (argument.form == ArgumentForm::Option && !argument.repeatable && state.given[index] > 1) {
      return refuse("the argument '" + err_.literal(argument_display(argument)) + "' cannot be used multiple times",
                    &state.subcommand);
    }
    auto fault = argument.store(state.command, value);
    if (!fault) return std::nullopt;
    std::string message =
        "invalid value '" + err_.invalid(shown(value)) + "' for '" + err_.literal(argument_display(argument)) + "'";
    // When the argument has possible values, their list replaces the value parser's own message.
    if (!argument.possible_values.empty()) {
      std::string values;
      for (auto name : argument.possible_values) values += (values.empty() ? "" : ", ") + err_.literal(name);
      message += "\n  [possible values: " + values + "]";
    } else {
      message += ": " + *fault;
    }
    return refuse(message, &state.subcommand);
  }

  std::optional<ParserExit> take_positional(State& state, std::string_view value, bool after_separator) const {
    const auto& arguments = state.subcommand.arguments;
    // After "--", values go to the first trailing argument. Without one, they fall through to the
    // ordinary positional slots.
    if (after_separator) {
      for (std::size_t index = 0; index < arguments.size(); ++index) {
        if (arguments[index].form == ArgumentForm::Trailing) return store(state, index, value);
      }
    }
    std::vector<std::size_t> positionals;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
      if (is_positional(arguments[index])) positionals.push_back(index);
    }
    // A positional of one or more values takes every later one.
    std::size_t started = state.next_positional;
    // With positionals A (single) and B (repeatable), values x y z go x to A, y to B, and z to B
    // again, because the last slot started is repeatable. A value beyond a last slot that is not
    // repeatable is refused.
    if (started > 0 && arguments[positionals[started - 1]].repeatable) {
      return store(state, positionals[started - 1], value);
    }
    if (started < positionals.size()) {
      ++state.next_positional;
      return store(state, positionals[started], value);
    }
    return refuse("unexpected argument '" + err_.invalid(shown(value)) + "' found", &state.subcommand);
  }

  // A long or short named argument at arguments[i]; takes its value from
  // after "=" (or the rest of a short one) or from the next argument.
  std::optional<ParserExit> take_named(State& state, std::span<const std::string> arguments, std::size_t& i) const {
    std::string_view text = arguments[i];
    bool is_long = text.starts_with("--");
    std::string_view name;
    std::optional<std::string_view> inline_value;
    // "--base=0x10" gives name "base" with value "0x10". "-b0x10" and "-b=0x10" both give name "b"
    // with value "0x10". Short letters never combine, so in "-bc" the "c" is taken as a value.
    if (is_long) {
      name = text.substr(2);
      if (auto equals = name.find('='); equals != std::string_view::npos) {
        inline_value = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
    } else {
      name = text.substr(1, 1);
      if (text.size() > 2) inline_value = text[2] == '=' ? text.substr(3) : text.substr(2);
    }
    const auto& specs = state.subcommand.arguments;
    for (std::size_t index = 0; index < specs.size(); ++index) {
      const ArgumentSpec& spec = specs[index];
      if (!is_named(spec)) continue;
      bool matches =
          is_long ? spec.long_name == name : (spec.short_name != 0 && name.size() == 1 && spec.short_name == name[0]);
      if (!matches) continue;
      // A flag accepts no value and no repeat. It is stored with empty text.
      if (spec.form == ArgumentForm::Flag) {
        if (inline_value) {
          return refuse("unexpected value '" + err_.invalid(shown(*inline_value)) + "' for '" +
                            err_.literal(argument_display(spec)) + "' found; no more were expected",
                        &state.subcommand);
        }
        if (state.given[index] > 0) {
          return refuse("the argument '" + err_.literal(argument_display(spec)) + "' cannot be used multiple times",
                        &state.subcommand);
        }
        return store(state, index, "");
      }
      if (inline_value) return store(state, index, *inline_value);
      // The next argument is the value unless it is missing or looks like
      // another option.
      if (i + 1 >= arguments.size() || (arguments[i + 1].size() > 1 && arguments[i + 1].starts_with("-"))) {
        return refuse("a value is required for '" + err_.literal(argument_display(spec)) + "' but none was supplied",
                      &state.subcommand);
      }
      ++i;
      return store(state, index, arguments[i]);
    }
    // A long name is reported without its "=value", so "--bogus=1" shows as "--bogus"; a short one
    // is reported whole.
    std::string_view unknown = is_long ? text.substr(0, 2 + name.size()) : text;
    return refuse("unexpected argument '" + err_.invalid(shown(unknown)) + "' found", &state.subcommand);
  }

  // Environment fallbacks, then the missing required arguments, then the
  // defaults of absent arguments.
  std::optional<ParserExit> finish(State& state) const {
    const auto& specs = state.subcommand.arguments;
    std::vector<std::string> missing;
    for (std::size_t index = 0; index < specs.size(); ++index) {
      const ArgumentSpec& spec = specs[index];
      if (state.given[index] > 0) continue;
      // Environment variables are consulted only for arguments never given and only when a lookup
      // function exists. A faulty value from the environment is refused like a typed one.
      if (!spec.environment.empty() && environment_.variable) {
        std::string name(spec.environment);
        // An empty value counts as absent.
        if (auto value = environment_.variable(name.c_str()); value && !value->empty()) {
          if (auto exit = store(state, index, *value)) return exit;
          continue;
        }
      }
      // All missing arguments are collected in table order and reported together. A default does
      // not satisfy a required argument, since defaults are applied only after this check.
      if (spec.required) missing.push_back(argument_display(spec));
    }
    if (!missing.empty()) {
      std::string message = "the following required arguments were not provided:";
      for (const auto& display : missing) message += "\n  " + err_.literal(display);
      return refuse(message, &state.subcommand);
    }
    for (std::size_t index = 0; index < specs.size(); ++index) {
      const ArgumentSpec& spec = specs[index];
      if (state.given[index] > 0 || spec.default_text.empty()) continue;
      // Defaults go through the same value parser as typed text.
      if (auto exit = store(state, index, spec.default_text)) return exit;
    }
    return std::nullopt;
  }

  // Held by reference: the environment must outlive the parser, which parse_command_line
  // guarantees by making a temporary parser.
  const ParserEnvironment& environment_;
  Style out_;
  Style err_;
};

// An unset variable and an empty one count alike as not set.
bool set_and_not_empty(const ParserEnvironment& environment, const char* name) {
  auto value = environment.variable ? environment.variable(name) : std::nullopt;
  return value && !value->empty();
}

}  // namespace

// Variables are read through getenv. The two terminal flags come from isatty on standard output
// and standard error.
ParserEnvironment ParserEnvironment::of_process() {
  ParserEnvironment environment;
  environment.variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
  environment.stdout_terminal = ::isatty(STDOUT_FILENO) == 1;
  environment.stderr_terminal = ::isatty(STDERR_FILENO) == 1;
  return environment;
}

// Checks are made in order. NO_COLOR, when non-empty, turns colour off. CLICOLOR_FORCE, when
// non-empty, turns it on even away from a terminal. CLICOLOR equal to "0" turns it off. Otherwise
// a terminal is needed, together with a TERM other than "dumb", or CLICOLOR set to any other
// value, even empty, or CI set. On a terminal, TERM=dumb with neither CLICOLOR nor CI gives no
// colour.
bool parser_colour(const ParserEnvironment& environment, bool terminal) {
  auto variable = [&environment](const char* name) {
    return environment.variable ? environment.variable(name) : std::nullopt;
  };
  if (set_and_not_empty(environment, "NO_COLOR")) return false;
  if (set_and_not_empty(environment, "CLICOLOR_FORCE")) return true;
  auto clicolor = variable("CLICOLOR");
  if (clicolor && *clicolor == "0") return false;
  if (!terminal) return false;
  auto term = variable("TERM");
  return (term && *term != "dumb") || clicolor.has_value() || variable("CI").has_value();
}

// A fresh parser per call; nothing is printed, and the outcome carries any text.
ParseOutcome parse_command_line(std::span<const std::string> arguments, const ParserEnvironment& environment) {
  return Parser(environment).parse(arguments);
}

// The same help texts the parser builds, with colour chosen by the caller rather than by the
// environment.
std::string program_help(bool colour) { return program_help_text(Style{colour}); }

std::string subcommand_help(const SubcommandSpec& subcommand, bool colour) {
  return subcommand_help_text(subcommand, Style{colour});
}

}  // namespace tessel
