// Display texts of the compiler's errors, one line per variant.
#include "dad_compiler/compile_error.hpp"

namespace dad_compiler {

std::string CompileError::to_string() const {
  switch (kind) {
    case Kind::Graph:
      return "invalid graph: " + text;
    case Kind::Memory:
      return "SRAM allocation failed: " + text;
  }
  return text;
}

std::vector<std::string> CompileError::causes() const { return {}; }

}  // namespace dad_compiler
