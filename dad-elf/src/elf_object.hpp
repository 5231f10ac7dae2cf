// The module's view of one ELF32 little-endian object: section headers,
// the symbol table (with the extended section index table resolved) and the
// relocations that apply to each section. Parsing goes through libelf;
// compact (CREL) relocation sections and compressed section contents are
// decoded by our own code, since libelf does not know the former and only
// inflates zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader_error.hpp"
#include "relocation_list.hpp"

struct Elf;

namespace dad_elf {

inline constexpr std::uint32_t section_type_crel = 0x40000014;
inline constexpr std::uint32_t section_type_nobits = 8;
inline constexpr std::uint32_t section_flag_compressed = 0x800;

struct SectionHeader {
  std::uint32_t index = 0;
  std::uint32_t name_offset = 0;
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t link = 0;
  std::uint32_t info = 0;
  std::uint32_t addralign = 0;
};

// Where a symbol lives, after SHN_XINDEX has been looked up.
enum class SymbolPlace : std::uint8_t {
  Undefined,  // SHN_UNDEF
  Absolute,   // SHN_ABS, any type but STT_FILE
  Common,     // SHN_COMMON
  Section,    // an ordinary section index (or one resolved through the extended table)
  None,       // file symbols, other reserved indices, unresolvable extended indices
};

struct Symbol {
  std::uint32_t index = 0;
  std::uint32_t name_offset = 0;
  std::uint32_t value = 0;
  std::uint16_t shndx = 0;  // as stored, before the extended table
  std::uint8_t type = 0;
  std::uint8_t binding = 0;
  SymbolPlace place = SymbolPlace::None;
  std::uint32_t section = 0;  // meaningful when place == Section
};

// Section contents: a view into the file, or decompressed bytes we own.
struct SectionData {
  std::vector<std::uint8_t> owned;
  std::span<const std::uint8_t> bytes;
};

// A string table the names can be read from: one that lies in the file, is
// of type SHT_STRTAB and is not compressed. Anything else reads no names.
class StringTable {
 public:
  StringTable() = default;
  StringTable(const char* data, std::uint32_t size) : data_(data), size_(size) {}
  // The NUL-terminated UTF-8 text at `offset`, ending inside the table.
  std::optional<std::string_view> find(std::uint32_t offset) const;
  std::span<const char> bytes() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::uint32_t size_ = 0;
};

class ElfObject {
 public:
  // Borrows the bytes, which must outlive the object. libelf checks the
  // headers and hands out the symbol and relocation tables; the handle is
  // then closed, and the tables are read where they lie in the file. A link
  // holds thousands of objects, so an object keeps little more than where
  // its tables are: copying them would double the memory a link walks.
  // What must be copied (tables libelf had to realign, decoded CREL entries)
  // is allocated from `memory`, which a link shares between all its objects.
  [[nodiscard]] static ReadResult<ElfObject> parse(
      std::span<const std::uint8_t> bytes, std::pmr::memory_resource* memory = std::pmr::get_default_resource());

  // Moving keeps the copies' buffers, and so the views into them; a copy
  // (or an assignment between memory resources) would not.
  ElfObject(ElfObject&&) = default;
  ElfObject(const ElfObject&) = delete;
  ElfObject& operator=(const ElfObject&) = delete;

  // Number of section headers, the null section included.
  std::size_t section_count() const { return section_count_; }
  [[nodiscard]] ReadResult<SectionHeader> section(std::size_t index) const;
  // For indices known to be below section_count().
  SectionHeader section_at(std::size_t index) const {
    const std::uint8_t* at = section_headers_ + index * section_header_size;
    using detail::word_at;
    return SectionHeader{static_cast<std::uint32_t>(index),
                         word_at(at),
                         word_at(at + 4),
                         word_at(at + 8),
                         word_at(at + 16),
                         word_at(at + 20),
                         word_at(at + 24),
                         word_at(at + 28),
                         word_at(at + 32)};
  }
  // The name from the section-name string table; an error when it cannot be
  // read or is not UTF-8. Names are views into the file bytes.
  [[nodiscard]] ReadResult<std::string_view> section_name(const SectionHeader& section) const;
  // sh_size bytes at sh_offset, decompressed when SHF_COMPRESSED is set.
  [[nodiscard]] ReadResult<SectionData> section_bytes(const SectionHeader& section) const;
  // The same bytes where they lie in the file, for a section that has
  // bytes, lies inside the file and is not compressed; else nothing, and
  // section_bytes tells why or inflates them. A link asks this of every
  // section it places.
  std::optional<std::span<const std::uint8_t>> stored_bytes(const SectionHeader& section) const {
    if (section.type == section_type_nobits || (section.flags & section_flag_compressed) != 0 ||
        !lies_in_file(section)) {
      return std::nullopt;
    }
    return bytes_.subspan(section.offset, section.size);
  }
  // The size a compressed section's header promises, when it can be read.
  std::optional<std::size_t> recorded_size(const SectionHeader& section) const;

  // Number of symbol-table entries, the null entry included (0 without a table).
  std::size_t symbol_count() const { return symbol_count_; }
  [[nodiscard]] ReadResult<Symbol> symbol(std::size_t index) const;
  // For indices known to be below symbol_count().
  Symbol symbol_at(std::size_t index) const {
    const std::uint8_t* at = symbol_entries_ + index * symbol_entry_size;
    Symbol symbol;
    symbol.index = static_cast<std::uint32_t>(index);
    symbol.name_offset = detail::word_at(at);
    symbol.value = detail::word_at(at + 4);
    symbol.type = at[12] & 0xF;
    symbol.binding = at[12] >> 4;
    symbol.shndx = detail::half_at(at + 14);
    symbol.place = place_of(symbol.shndx, symbol.type);
    symbol.section = symbol.shndx;
    if (symbol.shndx == section_index_xindex) {
      if (index < extended_count_) {
        symbol.section = detail::word_at(extended_indices_ + index * sizeof(std::uint32_t));
      } else {
        symbol.place = SymbolPlace::None;
      }
    }
    return symbol;
  }
  [[nodiscard]] ReadResult<std::string_view> symbol_name(const Symbol& symbol) const;
  // The size of the table symbol names are read from. It bounds no sum of
  // name lengths: a name that ends another may be kept inside it.
  std::size_t symbol_name_bytes() const { return symbol_strings_.bytes().size(); }
  // The name of symbol `index`, or nothing when it cannot be read.
  std::optional<std::string_view> symbol_name_at(std::size_t index) const {
    return symbol_strings_.find(detail::word_at(symbol_entries_ + index * symbol_entry_size));
  }

  // The errors of section(), symbol() and symbol_name(), for callers that
  // test the index or read the name without them.
  static ReaderError section_index_error(std::size_t index);
  static ReaderError symbol_index_error(std::size_t index);
  static ReaderError symbol_name_error(std::size_t index);

  // The relocations that apply to a section: the REL, RELA and CREL sections
  // linked to the symbol table whose sh_info names it, in header order, each
  // in table order. A relocation section that cannot be read is passed over.
  RelocationList relocations(std::size_t section_index) const;
  // Every relocation table, ordered by the section it applies to (then by
  // header order), for walks over all sections in order.
  std::span<const RelocationTable> relocation_tables() const { return relocations_; }

  // Tables a pass over every object of a link reads.
  struct Tables {
    bool symbols = false;
    bool symbol_names = false;
    bool relocations = false;
  };
  // Hints that a pass is about to read these tables (see prefetch_ahead).
  // Out of line on purpose: GCC takes a function that only prefetches, when
  // it sees its body, for one without effects, and drops calls to it.
  void prefetch(Tables tables) const;

 private:
  static constexpr std::size_t section_header_size = 40;
  static constexpr std::size_t symbol_entry_size = 16;
  static constexpr std::uint16_t section_index_abs = 0xFFF1;
  static constexpr std::uint16_t section_index_common = 0xFFF2;
  static constexpr std::uint16_t section_index_xindex = 0xFFFF;
  static constexpr std::uint16_t section_index_reserved = 0xFF00;
  static constexpr std::uint8_t symbol_type_file = 4;

  // The place the stored section index gives; SHN_XINDEX is resolved by
  // the caller.
  static constexpr SymbolPlace place_of(std::uint16_t shndx, std::uint8_t type) {
    if (shndx == 0) return SymbolPlace::Undefined;
    if (shndx == section_index_abs) return type == symbol_type_file ? SymbolPlace::None : SymbolPlace::Absolute;
    if (shndx == section_index_common) return SymbolPlace::Common;
    if (shndx == section_index_xindex) return SymbolPlace::Section;
    if (shndx >= section_index_reserved) return SymbolPlace::None;
    return SymbolPlace::Section;
  }

  // Whether the section's sh_size bytes at sh_offset lie inside the file.
  bool lies_in_file(const SectionHeader& section) const {
    return std::uint64_t{section.offset} + section.size <= bytes_.size();
  }

  explicit ElfObject(std::pmr::memory_resource* memory) : relocations_(memory), copies_(memory) {}
  [[nodiscard]] ReadResult<void> load(Elf* elf);
  [[nodiscard]] ReadResult<void> load_section_headers(Elf* elf, std::uint32_t table_offset);
  [[nodiscard]] ReadResult<void> load_symbols(Elf* elf);
  void load_relocations(Elf* elf);
  void add_relocation_table(Elf* elf, const SectionHeader& section);
  StringTable string_table(std::size_t index) const;
  // `size` bytes at `data`, which libelf handed out: where they lie in the
  // file when they do, else a copy of them owned by this object.
  const std::uint8_t* keep(const void* data, std::size_t size);

  std::span<const std::uint8_t> bytes_;
  const std::uint8_t* section_headers_ = nullptr;
  std::uint32_t section_count_ = 0;
  const std::uint8_t* symbol_entries_ = nullptr;
  std::uint32_t symbol_count_ = 0;
  const std::uint8_t* extended_indices_ = nullptr;
  std::uint32_t extended_count_ = 0;
  std::uint32_t symbol_table_ = 0;  // 0: none
  StringTable section_strings_;
  StringTable symbol_strings_;
  // Ordered by the section they apply to, then by header order.
  std::pmr::vector<RelocationTable> relocations_;
  std::pmr::vector<std::pmr::vector<std::uint8_t>> copies_;
};

// Asks for the tables of object `o + ahead`, when there is one. A link's
// passes each walk thousands of objects' tables, which lie apart in memory
// where no hardware prefetcher follows them; asking for the next object's
// while working on one hides much of the wait for memory.
inline void prefetch_ahead(std::span<const ElfObject> objects, std::size_t o, std::size_t ahead,
                           ElfObject::Tables tables) {
  if (o + ahead < objects.size()) objects[o + ahead].prefetch(tables);
}

}  // namespace dad_elf
