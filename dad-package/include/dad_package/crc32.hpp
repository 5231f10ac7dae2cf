// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, final complement), as guarded legacy tile images use it.
#pragma once

#include <cstdint>
#include <span>

namespace dad_package {

std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace dad_package
