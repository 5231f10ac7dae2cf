// The graph compiler's error value: graph and option faults, SRAM placement
// failures, and exchange faults passed up from the exchange code generator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dad_exchange/exchange_error.hpp"

namespace dad_compiler {

struct CompileError {
  enum class Kind : std::uint8_t { Graph, Memory, Exchange };

  Kind kind = Kind::Graph;
  // Graph and Memory: the message.
  std::string text;
  // Exchange: the wrapped error.
  std::optional<dad_exchange::ExchangeError> exchange;

  CompileError(Kind kind, std::string text) : kind(kind), text(std::move(text)) {}
  // An exchange failure passed up from the exchange code generator.
  CompileError(dad_exchange::ExchangeError error) : kind(Kind::Exchange), exchange(error) {}

  static CompileError graph(std::string text) { return CompileError(Kind::Graph, std::move(text)); }
  static CompileError memory(std::string text) { return CompileError(Kind::Memory, std::move(text)); }

  // "invalid graph: {}", "SRAM allocation failed: {}", "exchange lowering
  // failed: {}" (the exchange error's own text in the placeholder).
  std::string to_string() const;
  // The errors this one wraps, outermost first.
  std::vector<std::string> causes() const;

  bool operator==(const CompileError&) const = default;
};

}  // namespace dad_compiler
