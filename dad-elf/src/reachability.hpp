// Which sections the link keeps: everything reachable from the root
// symbols through relocations.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "dad_elf/elf_error.hpp"
#include "elf_object.hpp"
#include "section_numbering.hpp"
#include "symbol_names.hpp"

namespace dad_elf {

// The sections reached so far, by section number.
class ReachableSet {
 public:
  explicit ReachableSet(const std::vector<ElfObject>& objects);
  bool contains(std::size_t object_index, std::size_t section_index) const {
    return sections_.has(object_index, section_index) && marks_[sections_.number(object_index, section_index)];
  }
  // Number of (object, section) pairs, including those never placed.
  std::size_t size() const { return size_; }
  const SectionNumbering& sections() const { return sections_; }
  // False when the section was already in the set.
  bool add(std::size_t object_index, std::size_t section_index);

 private:
  SectionNumbering sections_;
  std::vector<bool> marks_;
  std::size_t size_ = 0;
};

// Fails "duplicate symbol {}" when two objects (or one) define a non-local
// name twice, "missing retained symbol {}" for a root nobody defines
// non-locally, Object when a reached section or symbol cannot be read.
[[nodiscard]] std::expected<ReachableSet, ElfError> reachable_sections(const std::vector<ElfObject>& objects,
                                                                       const SymbolNames& names,
                                                                       const std::vector<std::string>& root_symbols);

}  // namespace dad_elf
