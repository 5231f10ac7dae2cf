// Display texts of the compiler's errors, one line per variant.
#include "dad_compiler/compile_error.hpp"

#include "dad_common/result.hpp"

namespace dad_compiler {

// An Exchange error shows the wrapped error's own text, and falls back to `text` when no wrapped
// error is held.
std::string CompileError::to_string() const {
  switch (kind) {
    case Kind::Graph:
      return "invalid graph: " + text;
    case Kind::Memory:
      return "SRAM allocation failed: " + text;
    case Kind::Exchange:
      return "exchange lowering failed: " + (exchange ? exchange->to_string() : text);
  }
  return text;
}

// Graph and Memory errors wrap nothing, so only an Exchange error that holds a wrapped value
// yields a chain.
std::vector<std::string> CompileError::causes() const {
  if (kind != Kind::Exchange || !exchange) return {};
  return dad_common::cause_chain(*exchange);
}

}  // namespace dad_compiler
