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
  std::string_view default_text;  // empty: no default
  std::string_view help;
  std::string_view environment;  // variable read when the argument is absent
  std::span<const std::string_view> possible_values;
  bool required = false;
  bool repeatable = false;
  bool hidden = false;
  StoreValue store = nullptr;

  // Modifiers that keep the table declarative.
  constexpr ArgumentSpec with_default(std::string_view text) const {
    auto copy = *this;
    copy.default_text = text;
    return copy;
  }
  constexpr ArgumentSpec with_help(std::string_view text) const {
    auto copy = *this;
    copy.help = text;
    return copy;
  }
  constexpr ArgumentSpec with_environment(std::string_view name) const {
    auto copy = *this;
    copy.environment = name;
    return copy;
  }
  constexpr ArgumentSpec with_values(std::span<const std::string_view> values) const {
    auto copy = *this;
    copy.possible_values = values;
    return copy;
  }
  constexpr ArgumentSpec needed() const {
    auto copy = *this;
    copy.required = true;
    return copy;
  }
  constexpr ArgumentSpec many() const {
    auto copy = *this;
    copy.repeatable = true;
    return copy;
  }
  constexpr ArgumentSpec secret() const {
    auto copy = *this;
    copy.hidden = true;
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
