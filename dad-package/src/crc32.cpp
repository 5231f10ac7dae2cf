// CRC-32 (reflected, polynomial 0xEDB88320, initial and final inversion):
// zlib's implementation, which is several times faster than a byte table
// and matters when legacy images guard every full tile image.
#include "dad_package/crc32.hpp"

#include <algorithm>
#include <zlib.h>

namespace dad_package {

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt, so very large spans go in pieces.
  constexpr std::size_t piece = 1u << 30;
  for (std::size_t done = 0; done < bytes.size(); done += piece) {
    std::size_t length = std::min(piece, bytes.size() - done);
    crc = ::crc32(crc, bytes.data() + done, static_cast<uInt>(length));
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace dad_package
