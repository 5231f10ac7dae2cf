// Decoding of compact relocation sections (SHT_CREL), which libelf does not
// know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "relocation_list.hpp"

namespace dad_elf {

// The most bytes one entry can take: the first byte and four numbers of at
// most ten bytes each.
inline constexpr std::size_t crel_entry_limit = 41;

// All entries of an ELF32 CREL section, or nothing when the encoding is
// malformed (truncated, an over-long number, more entries than bytes) or
// holds more than `max_entries` entries.
std::optional<std::vector<Relocation>> decode_crel(std::span<const std::uint8_t> bytes,
                                                   std::size_t max_entries = SIZE_MAX);

}  // namespace dad_elf
