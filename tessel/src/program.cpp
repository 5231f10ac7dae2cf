// Placeholder entry until the command table lands: prints the version.
#include "tessel/program.hpp"

#include <cstdio>
#include <string_view>

#include "commands/handlers.hpp"

namespace tessel {

std::string_view command_name(const Command&) { return ""; }

std::string error_report(const Error& error) { return "Error: " + error.message + "\n"; }

int main_entry(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "-V" || std::string_view(argv[1]) == "--version")) {
    std::puts("tessel 0.1.0");
    return 0;
  }
  std::fputs("tessel: the command line is not built yet\n", stderr);
  return 2;
}

}  // namespace tessel
