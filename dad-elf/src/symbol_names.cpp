// The table is sized for half as many names as symbols (a name is mostly
// defined once and referred to from elsewhere), and grows when a link has
// more.
#include "symbol_names.hpp"

namespace dad_elf {

SymbolNames::SymbolNames(const std::vector<ElfObject>& objects) {
  std::size_t total = 0;
  for (const ElfObject& object : objects) total += object.symbol_count();
  names_ = dad_common::InternTable(total / 2);
  ids_.reserve(total);
  object_starts_.reserve(objects.size());
  for (std::size_t o = 0; o < objects.size(); ++o) {
    const ElfObject& object = objects[o];
    prefetch_ahead(objects, o, 1, {.symbols = true, .symbol_names = true});
    object_starts_.push_back(ids_.size());
    for (std::size_t index = 0; index < object.symbol_count(); ++index) {
      const auto name = object.symbol_name_at(index);
      ids_.push_back(name ? names_.intern(*name, dad_common::InternTable::hash(*name)) : unreadable);
    }
  }
}

}  // namespace dad_elf
