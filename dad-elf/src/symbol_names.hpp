// Every readable symbol name of a link, interned once: each gets a dense
// number, so that definitions, duplicates and addresses can be kept in
// plain arrays rather than one hash table per question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dad_common/huge_pages.hpp"
#include "dad_common/intern_table.hpp"
#include "elf_object.hpp"

namespace dad_elf {

class SymbolNames {
 public:
  static constexpr std::uint32_t unreadable = UINT32_MAX;

  // Borrows the objects' names, which must outlive the table.
  explicit SymbolNames(const std::vector<ElfObject>& objects);

  // The number of symbol `symbol` of object `object`, or `unreadable`.
  std::uint32_t id(std::size_t object, std::size_t symbol) const { return ids_[object_starts_[object] + symbol]; }
  std::optional<std::uint32_t> find(std::string_view name) const { return names_.find(name); }
  std::string_view name(std::uint32_t id) const { return names_.key(id); }
  std::size_t size() const { return names_.size(); }

 private:
  dad_common::InternTable names_;
  dad_common::Table<std::uint32_t> ids_;  // every object's symbols, one after another
  std::vector<std::size_t> object_starts_;
};

}  // namespace dad_elf
