// The program's whole command line as data: every subcommand in help order
// and every argument with its form, names, value name, default, help text,
// flags and the value parser that stores it into the subcommand's record.
// The parser, the help and the usage lines all read this one table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tessel/command.hpp"

namespace tessel {

inline constexpr std::string_view program_name = "tessel";
inline constexpr std::string_view program_version = "0.1.0";
inline constexpr std::string_view program_about = "Independent DAD compiler and runtime";

enum class ArgumentForm : std::uint8_t {
  Positional,  // by position; `repeatable` takes one or more values
  Option,      // --long VALUE, --long=VALUE, -s VALUE
  Flag,        // --long, no value
  Trailing,    // every argument after "--"
};

// Parses one value text and stores it into the subcommand's field (appending
// to lists); returns the value parser's message on failure.
using StoreValue = std::optional<std::string> (*)(Command& command, std::string_view text);

struct ArgumentSpec {
  ArgumentForm form = ArgumentForm::Positional;
  char short_name = 0;
  std::string_view long_name;
  std::string_view value_name;
  std::string_view default_text;  // stored through `store` when absent; empty: none
  std::string_view help;
  std::string_view environment;  // variable read when the argument is absent
  std::span<const std::string_view> possible_values;
  bool required = false;
  bool repeatable = false;
  bool hidden = false;
  StoreValue store = nullptr;

  // Modifiers that keep the table declarative: each returns a copy with one
  // field set, named after that field.
  constexpr ArgumentSpec with_default(std::string_view text) const { return with(&ArgumentSpec::default_text, text); }
  constexpr ArgumentSpec with_help(std::string_view text) const { return with(&ArgumentSpec::help, text); }
  constexpr ArgumentSpec with_environment(std::string_view name) const {
    return with(&ArgumentSpec::environment, name);
  }
  constexpr ArgumentSpec with_values(std::span<const std::string_view> values) const {
    return with(&ArgumentSpec::possible_values, values);
  }
  constexpr ArgumentSpec as_required() const { return with(&ArgumentSpec::required, true); }
  constexpr ArgumentSpec as_repeatable() const { return with(&ArgumentSpec::repeatable, true); }
  constexpr ArgumentSpec as_hidden() const { return with(&ArgumentSpec::hidden, true); }

 private:
  template <typename Field, typename Value>
  constexpr ArgumentSpec with(Field ArgumentSpec::*field, Value value) const {
    ArgumentSpec copy = *this;
    copy.*field = value;
    return copy;
  }
};

struct SubcommandSpec {
  std::string_view name;
  std::span<const ArgumentSpec> arguments;
  Command (*make)();  // the record before any argument is stored
};

// The nineteen subcommands, in the order of `Command`'s variants.
std::span<const SubcommandSpec> command_table();
const SubcommandSpec* find_subcommand(std::string_view name);

}  // namespace tessel
