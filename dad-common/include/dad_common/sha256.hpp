// SHA-256, the hash that identifies blobs, whole applications and compiled
// kernel objects, and its 64-character text form.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace dad_common {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of a byte string.
Digest sha256(std::span<const std::uint8_t> bytes);

// Lower-case hexadecimal, two characters per byte, no separators.
std::string hex_digest(const Digest& digest);

}  // namespace dad_common
