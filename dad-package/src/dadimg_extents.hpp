// Where the tile records and the template of a legacy DADIMG file end. The
// machine word is a parameter so that the overflow checks, which a 64-bit
// word never trips, can be exercised with a narrower one.
#pragma once

#include <cstdint>
#include <expected>

#include "dad_package/package_error.hpp"

namespace dad_package {

template <typename Word>
struct DadimgExtents {
  Word records_end = 0;   // 40 + 16 * tile_count
  Word template_end = 0;  // records_end + image_size
};

template <typename Word>
[[nodiscard]] std::expected<DadimgExtents<Word>, PackageError> dadimg_extents(std::uint32_t tile_count,
                                                                              std::uint32_t image_size) {
  DadimgExtents<Word> extents;
  if (__builtin_mul_overflow(tile_count, Word{16}, &extents.records_end) ||
      __builtin_add_overflow(extents.records_end, Word{40}, &extents.records_end)) {
    return std::unexpected(PackageError::invalid("legacy DADIMG record overflow"));
  }
  if (__builtin_add_overflow(extents.records_end, image_size, &extents.template_end)) {
    return std::unexpected(PackageError::invalid("legacy DADIMG template overflow"));
  }
  return extents;
}

}  // namespace dad_package
