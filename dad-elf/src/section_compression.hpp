// Contents of SHF_COMPRESSED sections: an ELF32 compression header
// (ch_type, ch_size, ch_addralign) and a zlib or zstd stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "reader_error.hpp"

namespace dad_elf {

inline constexpr std::uint32_t compression_zlib = 1;
inline constexpr std::uint32_t compression_zstd = 2;

// ch_size of a compressed section's header, when the header is complete.
std::optional<std::uint32_t> recorded_size(std::span<const std::uint8_t> raw);

// Exactly ch_size bytes, or an error when the header is short, the type is
// unknown or the stream does not decode to exactly ch_size bytes. Memory
// grows with what the stream really produces, never beyond ch_size.
[[nodiscard]] ReadResult<std::vector<std::uint8_t>> decompress_section(std::span<const std::uint8_t> raw,
                                                                       std::size_t section_index);

}  // namespace dad_elf
