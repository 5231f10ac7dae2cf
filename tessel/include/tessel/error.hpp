// The front end's error value: one outermost message and a chain of causes,
// outermost first. Subsystem errors pass in unchanged; the front end adds a
// context in exactly two places ("read {}", "host output phase {}").
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dad_common/result.hpp"

namespace tessel {

struct Error {
  std::string message;
  std::vector<std::string> causes;

  explicit Error(std::string message, std::vector<std::string> causes = {})
      : message(std::move(message)), causes(std::move(causes)) {}
  // A subsystem error: its message, then the errors it wraps.
  template <dad_common::ReportableError SubsystemError>
  Error(const SubsystemError& error) : message(error.to_string()), causes(error.causes()) {}

  static Error text(std::string message) { return Error(std::move(message)); }

  // Puts a new outermost message in front; the former one becomes the first cause.
  Error context(std::string outer) && {
    causes.insert(causes.begin(), std::move(message));
    message = std::move(outer);
    return std::move(*this);
  }
};

// The report written to standard error for a failed command, final newline included.
std::string error_report(const Error& error);

}  // namespace tessel
