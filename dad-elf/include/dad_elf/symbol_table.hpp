// The symbol table of a linked image: every resolved name with its address,
// ordered by name (byte order), which is the order it iterates in, as an
// ordered map of the names would. The linker builds it once, already
// sorted, and callers only read it, so it is flat arrays: the name bytes,
// one record per symbol and the records' order by name. A large link has
// hundreds of thousands of symbols, and a tree of that many nodes costs
// more to build and free than the rest of the link. The name bytes and the
// records keep the order the linker met the names in; only the order, a
// number per symbol, follows the names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dad_elf {

class SymbolTable {
 public:
  using value_type = std::pair<std::string_view, std::uint32_t>;

  // Where one symbol's name lies in the table's name bytes, and its address.
  struct Record {
    std::size_t name_start = 0;
    std::uint32_t name_length = 0;
    std::uint32_t address = 0;
  };

  class const_iterator {
   public:
    // Entries are made on the fly, so they are values, not references.
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = SymbolTable::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    const_iterator() = default;
    const_iterator(const SymbolTable* table, std::size_t index) : table_(table), index_(index) {}
    value_type operator*() const { return table_->at(index_); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    const SymbolTable* table_ = nullptr;
    std::size_t index_ = 0;
  };
  using iterator = const_iterator;

  SymbolTable() = default;
  // Each of `records` names a range of `names`, and `order` gives, by
  // name, the records in the table; records and names may lie in any
  // order, and records not in `order` are not in the table.
  SymbolTable(std::string names, std::vector<Record> records, std::vector<std::uint32_t> order)
      : names_(std::move(names)), records_(std::move(records)), order_(std::move(order)) {}

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, order_.size()}; }
  const_iterator find(std::string_view name) const;
  std::size_t count(std::string_view name) const { return find(name) != end() ? 1 : 0; }

  // The same names with the same addresses, in the table or in a map.
  bool operator==(const SymbolTable& other) const;
  bool operator==(const std::map<std::string, std::uint32_t>& other) const;

 private:
  value_type at(std::size_t index) const {
    const Record& record = records_[order_[index]];
    return {std::string_view(names_).substr(record.name_start, record.name_length), record.address};
  }

  std::string names_;
  std::vector<Record> records_;
  std::vector<std::uint32_t> order_;
};

}  // namespace dad_elf
