// Decoding of compact relocation sections (SHT_CREL), which libelf does not
// know.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "elf_object.hpp"

namespace dad_elf {

// All entries of an ELF32 CREL section, or nothing when the encoding is
// malformed (truncated, an over-long number, more entries than bytes).
std::optional<std::vector<Relocation>> decode_crel(std::span<const std::uint8_t> bytes);

}  // namespace dad_elf
