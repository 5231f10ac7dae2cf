// Every sum here is checked: offsets and sizes come straight from object
// files, and a wrapped sum would place a section over another.
#include "link_layout.hpp"

#include <utility>

#include "dad_common/result.hpp"

namespace dad_elf {

std::expected<std::size_t, ElfError> align(std::size_t value, std::size_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    return std::unexpected(ElfError::link("non-power-of-two section alignment"));
  }
  std::size_t bumped = 0;
  if (__builtin_add_overflow(value, alignment - 1, &bumped))
    return std::unexpected(ElfError::link("alignment overflow"));
  return bumped & ~(alignment - 1);
}

std::expected<std::size_t, ElfError> align_image_offset(std::uint32_t base, std::size_t offset, std::size_t alignment) {
  const std::size_t start = base;
  std::size_t address = 0;
  if (__builtin_add_overflow(start, offset, &address)) return std::unexpected(ElfError::link("image address overflow"));
  DAD_TRY_ASSIGN(const std::size_t aligned, align(address, alignment));
  if (aligned < start) return std::unexpected(ElfError::link("aligned image address precedes base"));
  return aligned - start;
}

Placements::Placements(SectionNumbering sections, std::uint32_t image_base)
    : image_base_(image_base), sections_(std::move(sections)) {
  by_section_.assign(sections_.total(), 0);
}

}  // namespace dad_elf
