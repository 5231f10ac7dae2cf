// The relocations of one section as the ELF reader hands them out: REL
// and RELA entries read where they lie, entry by entry, and CREL entries
// decoded beforehand, behind one list that iterates them in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace dad_elf {

struct Relocation {
  std::uint32_t offset = 0;
  std::uint32_t type = 0;
  std::uint32_t symbol = 0;  // 0: no symbol
  std::int32_t addend = 0;   // 0 for REL entries: implicit addends are never read
};

namespace detail {

// A word of a table as libelf hands it out: in the host's byte order, not
// the file's, so not through dad_common's little-endian loads. (For the
// little-endian files we accept, on a little-endian host, the two agree,
// and libelf hands out the file's own bytes.) The caller keeps the word
// inside the table.
inline std::uint32_t word_at(const std::uint8_t* at) {
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

inline std::uint16_t half_at(const std::uint8_t* at) {
  std::uint16_t half;
  std::memcpy(&half, at, sizeof half);
  return half;
}

}  // namespace detail

// The entries of one relocation section. REL and RELA entries are read in
// place, from the file (or from a copy of libelf's, when it had to align
// them), one entry at a time; CREL entries are decoded once, when the object
// is parsed.
struct RelocationTable {
  enum class Form : std::uint8_t { Rel, Rela, Decoded };
  const std::uint8_t* entries = nullptr;
  std::uint32_t count = 0;   // never 0: empty tables are not kept
  std::uint32_t target = 0;  // the section the entries apply to
  Form form = Form::Rel;

  std::size_t entry_size() const { return form == Form::Rela ? 12 : form == Form::Rel ? 8 : sizeof(Relocation); }
  Relocation entry(std::size_t i) const {
    if (form == Form::Decoded) {
      Relocation decoded;
      std::memcpy(&decoded, entries + i * sizeof decoded, sizeof decoded);
      return decoded;
    }
    const std::uint8_t* at = entries + i * entry_size();
    const std::uint32_t info = detail::word_at(at + 4);
    const std::int32_t addend = form == Form::Rela ? static_cast<std::int32_t>(detail::word_at(at + 8)) : 0;
    return Relocation{detail::word_at(at), info & 0xFF, info >> 8, addend};
  }
};

// The relocations that apply to one section: the entries of its relocation
// tables, tables in header order and entries in table order.
class RelocationList {
 public:
  class Iterator {
   public:
    using value_type = Relocation;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const RelocationTable* table, std::size_t index) : table_(table), index_(index) {}
    Relocation operator*() const { return table_->entry(index_); }
    Iterator& operator++() {
      if (++index_ == table_->count) {
        ++table_;
        index_ = 0;
      }
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator&) const = default;

   private:
    const RelocationTable* table_ = nullptr;
    std::size_t index_ = 0;
  };

  RelocationList() = default;
  explicit RelocationList(std::span<const RelocationTable> tables) : tables_(tables) {}
  Iterator begin() const { return {tables_.data(), 0}; }
  Iterator end() const { return {tables_.data() + tables_.size(), 0}; }
  bool empty() const { return tables_.empty(); }
  std::size_t size() const;
  Relocation operator[](std::size_t index) const;

 private:
  std::span<const RelocationTable> tables_;
};

}  // namespace dad_elf
