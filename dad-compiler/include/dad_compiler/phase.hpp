// The pieces of a compiled schedule: where each tensor lives, the
// tile-to-tile copies of an exchange phase, and each tile's kernel command
// in a compute phase.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "dad_compiler/graph.hpp"

namespace dad_compiler {

enum class Sharding : std::uint8_t { Replicated = 0, Rows = 1, Columns = 2, Heads = 3 };

struct Layout {
  TensorId tensor;
  // Logical tiles, ascending; every layout starts at tile 0.
  std::vector<std::uint16_t> tiles;
  Sharding sharding = Sharding::Replicated;
  std::uint32_t alignment = 16;
  bool operator==(const Layout&) const = default;
};

// One copy of a tensor's local share from one tile to another.
struct Transfer {
  std::uint16_t source_tile = 0;
  std::uint16_t destination_tile = 0;
  TensorId tensor;
  std::uint32_t bytes = 0;
  bool operator==(const Transfer&) const = default;
};

struct SpecializationKey {
  std::string operation;
  Shape shape;
  std::uint8_t worker_count = 1;
  std::string role;  // "body" or "tail"
  std::uint32_t alignment = 16;
  bool operator==(const SpecializationKey&) const = default;
};

struct KernelCommand {
  std::uint16_t tile = 0;
  TensorId output;
  std::vector<TensorId> inputs;
  std::vector<std::uint32_t> arguments;
  SpecializationKey specialization;
  std::map<std::string, std::string> metadata;
  bool operator==(const KernelCommand&) const = default;
};

struct Phase {
  struct Exchange {
    std::vector<Transfer> transfers;
    bool operator==(const Exchange&) const = default;
  };
  struct Compute {
    OpId op;
    std::vector<KernelCommand> commands;
    bool operator==(const Compute&) const = default;
  };

  std::variant<Exchange, Compute> value;

  const Exchange* exchange() const { return std::get_if<Exchange>(&value); }
  const Compute* compute() const { return std::get_if<Compute>(&value); }
  bool operator==(const Phase&) const = default;
};

}  // namespace dad_compiler
