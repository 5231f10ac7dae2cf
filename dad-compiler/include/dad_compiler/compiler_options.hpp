// What a compilation may use of each tile: how many tiles, the exchange
// staging window and the data arenas for the tensors' home regions.
#pragma once

#include <cstdint>
#include <vector>

namespace dad_compiler {

// One window of tile memory; `limit` is exclusive.
struct MemoryArena {
  std::uint32_t base = 0;
  std::uint32_t limit = 0;
  bool operator==(const MemoryArena&) const = default;
};

struct CompilerOptions {
  std::uint16_t tile_count = 64;
  std::uint32_t exchange_base = 0x50000;
  std::uint32_t exchange_limit = 0x58000;
  // Searched in this order.
  std::vector<MemoryArena> data_arenas{{0x58000, 0x80000}, {0x88000, 0xE0000}};

  static CompilerOptions defaults() { return {}; }
};

}  // namespace dad_compiler
