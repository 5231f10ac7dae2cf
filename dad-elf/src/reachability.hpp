// Which sections the link keeps: everything reachable from the root
// symbols through relocations.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "dad_elf/elf_error.hpp"
#include "elf_object.hpp"

namespace dad_elf {

class ReachableSet {
 public:
  explicit ReachableSet(const std::vector<ElfObject>& objects);
  bool contains(std::size_t object_index, std::size_t section_index) const {
    return section_index < marks_[object_index].size() && marks_[object_index][section_index];
  }
  // Marks a pair; false when it was already marked.
  bool insert(std::size_t object_index, std::size_t section_index);
  // Number of (object, section) pairs, including those never placed.
  std::size_t size() const { return size_; }

 private:
  std::vector<std::vector<bool>> marks_;
  std::size_t size_ = 0;
};

// Fails "duplicate symbol {}" when two objects (or one) define a non-local
// name twice, "missing retained symbol {}" for a root nobody defines
// non-locally, Object when a reached section or symbol cannot be read.
std::expected<ReachableSet, ElfError> reachable_sections(const std::vector<ElfObject>& objects,
                                                         const std::vector<std::string>& root_symbols);

}  // namespace dad_elf
