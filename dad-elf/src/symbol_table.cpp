// Lookups are binary searches over the order; names compare as bytes, the
// order std::string gives them, so the table iterates exactly as an ordered
// map of the same names would.
#include "dad_elf/symbol_table.hpp"

#include <algorithm>

namespace dad_elf {

SymbolTable::const_iterator SymbolTable::find(std::string_view name) const {
  std::size_t low = 0, high = order_.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (at(middle).first < name) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low < order_.size() && at(low).first == name) return {this, low};
  return end();
}

bool SymbolTable::operator==(const SymbolTable& other) const { return std::ranges::equal(*this, other); }

bool SymbolTable::operator==(const std::map<std::string, std::uint32_t>& other) const {
  return std::ranges::equal(*this, other, [](const value_type& entry, const auto& pair) {
    return entry.first == pair.first && entry.second == pair.second;
  });
}

}  // namespace dad_elf
