// The Videreva relocation writer: stores one resolved relocation value into
// a linked tile image as its type's bit field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "dad_elf/elf_error.hpp"

namespace dad_elf {

// Checks that `value` fits the field of relocation type `relocation` and
// stores it little-endian at `offset`; the image is unchanged on failure.
// `image_base` is the tile address of image byte 0 (types 6 and 9 store
// word indices relative to it).
[[nodiscard]] std::expected<void, ElfError> apply_relocation(std::span<std::uint8_t> image, std::size_t offset,
                                                             std::uint32_t relocation, std::uint64_t value,
                                                             std::uint32_t image_base);

}  // namespace dad_elf
