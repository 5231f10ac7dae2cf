// The graph compiler's error value: graph and option faults, SRAM placement
// failures, and exchange faults passed up from the exchange code generator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dad_compiler {

struct CompileError {
  enum class Kind : std::uint8_t { Graph, Memory };

  Kind kind = Kind::Graph;
  std::string text;

  static CompileError graph(std::string text) { return CompileError{Kind::Graph, std::move(text)}; }
  static CompileError memory(std::string text) { return CompileError{Kind::Memory, std::move(text)}; }

  // "invalid graph: {}", "SRAM allocation failed: {}".
  std::string to_string() const;
  // The errors this one wraps, outermost first.
  std::vector<std::string> causes() const;

  bool operator==(const CompileError&) const = default;
};

}  // namespace dad_compiler
