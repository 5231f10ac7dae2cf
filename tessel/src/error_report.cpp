// The report of a failed command: the outermost message, then the causes,
// one per line, numbered when there are several. Continuation lines of a
// multi-line cause line up under the cause's text.
#include <fmt/format.h>

#include "tessel/error.hpp"

namespace tessel {

namespace {

std::string indent_continuations(std::string_view text, std::string_view indent) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

}  // namespace

std::string error_report(const Error& error) {
  std::string report = "Error: " + error.message;
  if (!error.causes.empty()) report += "\n\nCaused by:";
  if (error.causes.size() == 1) {
    report += "\n    " + indent_continuations(error.causes.front(), "    ");
  } else {
    for (std::size_t index = 0; index < error.causes.size(); ++index) {
      report += fmt::format("\n{:>5}: ", index) + indent_continuations(error.causes[index], "       ");
    }
  }
  return report + "\n";
}

}  // namespace tessel
