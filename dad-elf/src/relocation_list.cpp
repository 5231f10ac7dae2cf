// Indexing walks the section's tables: a section has one relocation table,
// or none, far more often than more.
#include "relocation_list.hpp"

namespace dad_elf {

std::size_t RelocationList::size() const {
  std::size_t total = 0;
  for (const RelocationTable& table : tables_) total += table.count;
  return total;
}

Relocation RelocationList::operator[](std::size_t index) const {
  for (const RelocationTable& table : tables_) {
    if (index < table.count) return table.entry(index);
    index -= table.count;
  }
  return {};
}

}  // namespace dad_elf
