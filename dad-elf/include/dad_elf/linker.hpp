// The tile linker: joins Videreva kernel objects into one flat tile image
// at a base address, keeping only what the entry symbol reaches.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "dad_elf/elf_error.hpp"
#include "dad_elf/symbol_table.hpp"

namespace dad_elf {

struct LinkOptions {
  std::uint32_t image_base = 0;
  std::string entry_symbol;
  // Further roots of reachability, kept with everything they reach.
  std::vector<std::string> retained_symbols;
  // Addresses given from outside; they override definitions in the table.
  std::map<std::string, std::uint32_t> externals;
};

struct LinkedImage {
  std::uint32_t base = 0;
  std::uint32_t entry = 0;
  // Byte i holds tile address base + i.
  std::vector<std::uint8_t> bytes;
  // Every resolved symbol with its address. The table iterates in the byte
  // order of the names, as an ordered map would: the "resolved linked
  // symbols" debug event lists it so, and callers may rely on it.
  SymbolTable symbols;
};

// The bytes of one whole object file.
using ObjectBytes = std::span<const std::uint8_t>;

// Objects are whole object files, linked in list order.
[[nodiscard]] std::expected<LinkedImage, ElfError> link(std::span<const ObjectBytes> objects,
                                                        const LinkOptions& options);
[[nodiscard]] std::expected<LinkedImage, ElfError> link(const std::vector<std::vector<std::uint8_t>>& objects,
                                                        const LinkOptions& options);

}  // namespace dad_elf
