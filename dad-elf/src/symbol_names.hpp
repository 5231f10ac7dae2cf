// Every readable symbol name of a link, interned once: each gets a dense
// number, so that definitions, duplicates and addresses can be kept in
// plain arrays instead of one hash table per question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dad_common/huge_pages.hpp"
#include "elf_object.hpp"

namespace dad_elf {

class SymbolNames {
 public:
  static constexpr std::uint32_t unreadable = UINT32_MAX;

  explicit SymbolNames(const std::vector<ElfObject>& objects);

  // The number of symbol `symbol` of object `object`, or `unreadable`.
  std::uint32_t id(std::size_t object, std::size_t symbol) const { return ids_[object_starts_[object] + symbol]; }
  std::optional<std::uint32_t> find(std::string_view name) const;
  std::string_view name(std::uint32_t id) const { return names_[id]; }
  std::size_t size() const { return names_.size(); }

 private:
  // The slot where the search for a hash starts, and the tag it leaves in
  // the control byte of the slot that takes it.
  std::size_t slot_of(std::uint64_t hash) const;
  static std::uint8_t tag_of(std::uint64_t hash);
  std::optional<std::uint32_t> lookup(std::string_view name, std::uint64_t hash) const;
  std::uint32_t intern(std::string_view name, std::uint64_t hash);
  void place(std::uint32_t id, std::uint64_t hash);
  void grow();

  dad_common::Table<std::string_view> names_;  // by number; views into the object files
  // The open-addressing table, in two arrays: a control byte per slot
  // (empty, or a tag from the name's hash) and the name number it holds.
  dad_common::Table<std::uint8_t> controls_;
  dad_common::Table<std::uint32_t> slots_;
  dad_common::Table<std::uint32_t> ids_;  // every object's symbols, one after another
  std::vector<std::size_t> object_starts_;
};

}  // namespace dad_elf
