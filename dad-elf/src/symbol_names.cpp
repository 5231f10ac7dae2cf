// A flat open-addressing table keeps the interning pass cache-friendly:
// a large link has tens of thousands of names, and node-based maps spend
// most of their time chasing pointers.
#include "symbol_names.hpp"

#include <bit>
#include <functional>

namespace dad_elf {

SymbolNames::SymbolNames(const std::vector<ElfObject>& objects) {
  std::size_t total = 0;
  for (const ElfObject& object : objects) total += object.symbol_count();
  // At most half full, so probes stay short.
  slots_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * total)), unreadable);
  ids_.reserve(total);
  object_starts_.reserve(objects.size());
  for (const ElfObject& object : objects) {
    object_starts_.push_back(ids_.size());
    for (std::size_t index = 0; index < object.symbol_count(); ++index) {
      auto name = object.symbol_name(object.symbol_at(index));
      ids_.push_back(name ? intern(*name) : unreadable);
    }
  }
}

std::uint32_t SymbolNames::intern(std::string_view name) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(name)&mask;; slot = (slot + 1) & mask) {
    if (slots_[slot] == unreadable) {
      slots_[slot] = static_cast<std::uint32_t>(names_.size());
      names_.push_back(name);
      return slots_[slot];
    }
    if (names_[slots_[slot]] == name) return slots_[slot];
  }
}

std::optional<std::uint32_t> SymbolNames::find(std::string_view name) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(name)&mask;; slot = (slot + 1) & mask) {
    if (slots_[slot] == unreadable) return std::nullopt;
    if (names_[slots_[slot]] == name) return slots_[slot];
  }
}

}  // namespace dad_elf
