// The summary of one Videreva kernel object: its sections, the symbols it
// defines and needs, and the relocation types it uses.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "dad_elf/elf_error.hpp"

namespace dad_elf {

struct ObjectSummary {
  std::string architecture;
  std::vector<std::string> sections;
  std::vector<std::string> defined_symbols;
  std::vector<std::string> undefined_symbols;
  std::vector<std::uint32_t> relocation_types;
};

// Fails Link for anything but a little-endian ELF32 file of machine 0xF8,
// Object when the ELF reader rejects it.
[[nodiscard]] std::expected<ObjectSummary, ElfError> inspect_object(std::span<const std::uint8_t> bytes);

// The JSON record, keys in field order.
nlohmann::ordered_json to_json(const ObjectSummary& summary);

}  // namespace dad_elf
