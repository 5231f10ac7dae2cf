// Placement arithmetic of the tile linker: sections are aligned on their
// absolute tile address, not on their offset in the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "dad_common/huge_pages.hpp"
#include "dad_elf/elf_error.hpp"
#include "section_numbering.hpp"

namespace dad_elf {

// Every field fits a word: addresses are 32-bit, so offsets and sizes in
// the image are too, and object numbers and section indices are bounded
// likewise. A large link places hundreds of thousands of sections, so the
// record is kept small: the address is the image base plus the offset, and
// is not kept.
struct PlacedSection {
  std::uint32_t object_index = 0;
  std::uint32_t section_index = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// `value` rounded up to a multiple of `alignment`, a power of two.
[[nodiscard]] std::expected<std::size_t, ElfError> align(std::size_t value, std::size_t alignment);

// The smallest offset >= `offset` whose address base + offset is a
// multiple of `alignment`.
[[nodiscard]] std::expected<std::size_t, ElfError> align_image_offset(std::uint32_t base, std::size_t offset,
                                                                      std::size_t alignment);

// Placements indexed by object and section, so that each lookup is constant
// time however many sections are placed.
class Placements {
 public:
  // Sections are placed at offsets from `image_base`, each address fitting
  // 32 bits.
  Placements(SectionNumbering sections, std::uint32_t image_base);
  void reserve(std::size_t placements) { list_.reserve(placements); }
  void add(const PlacedSection& placed) {
    list_.push_back(placed);
    auto& slot = by_section_[sections_.number(placed.object_index, placed.section_index)];
    // Each section is placed at most once; the first placement wins anyway.
    if (slot == 0) slot = static_cast<std::uint32_t>(list_.size());
  }
  const dad_common::Table<PlacedSection>& list() const { return list_; }
  std::uint32_t address(const PlacedSection& placed) const { return image_base_ + placed.offset; }
  // The placement of a section, or null.
  const PlacedSection* lookup(std::size_t object_index, std::size_t section_index) const {
    if (!sections_.has(object_index, section_index)) return nullptr;
    const std::uint32_t slot = by_section_[sections_.number(object_index, section_index)];
    return slot != 0 ? &list_[slot - 1] : nullptr;
  }
  // The placement of a section, or "symbol refers to discarded section".
  [[nodiscard]] std::expected<const PlacedSection*, ElfError> find(std::size_t object_index,
                                                                   std::size_t section_index) const {
    if (const PlacedSection* placed = lookup(object_index, section_index)) return placed;
    return std::unexpected(ElfError::link("symbol refers to discarded section"));
  }

 private:
  std::uint32_t image_base_ = 0;
  dad_common::Table<PlacedSection> list_;
  SectionNumbering sections_;
  // By section number: position in list_ + 1, or 0 when not placed. Every
  // placed section takes at least one byte of a 32-bit address space, so
  // positions fit a word.
  dad_common::Table<std::uint32_t> by_section_;
};

}  // namespace dad_elf
