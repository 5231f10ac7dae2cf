// The module's view of one ELF32 little-endian object: section headers,
// the symbol table (with the extended section index table resolved) and the
// relocations that apply to each section. Parsing goes through libelf;
// compact (CREL) relocation sections and compressed section contents are
// decoded by our own code, since libelf does not know the former and only
// inflates zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Elf;

namespace dad_elf {

// An error of the ELF reader; its text is what "object error: {}" shows.
struct ReaderError {
  std::string message;
};

template <typename T>
using ReadResult = std::expected<T, ReaderError>;

inline constexpr std::uint32_t section_type_crel = 0x40000014;

// The records below are kept small: a large link holds thousands of
// objects' worth of them and walks them several times.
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

struct Relocation {
  std::uint32_t offset = 0;
  std::uint32_t type = 0;
  std::uint32_t symbol = 0;  // 0: no symbol
  std::int32_t addend = 0;   // 0 for REL entries: implicit addends are never read
};

// Section contents: a view into the file, or decompressed bytes we own.
struct SectionData {
  std::vector<std::uint8_t> owned;
  std::span<const std::uint8_t> bytes;
};

class ElfObject {
 public:
  // Borrows the bytes, which must outlive the object. Everything but the
  // section contents is read here, after which the libelf handle is closed:
  // a link holds thousands of objects, and libelf's per-section state would
  // be most of its memory. The tables read are allocated from `memory`: a
  // link gives all its objects one arena, so that each object's tables lie
  // together and the objects follow one another in memory, which keeps its
  // passes over thousands of objects streaming instead of jumping.
  static ReadResult<ElfObject> parse(std::span<const std::uint8_t> bytes,
                                     std::pmr::memory_resource* memory = std::pmr::get_default_resource());

  // Number of section headers, the null section included.
  std::size_t section_count() const { return sections_.size(); }
  ReadResult<SectionHeader> section(std::size_t index) const;
  // For indices known to be below section_count().
  const SectionHeader& section_at(std::size_t index) const { return sections_[index]; }
  // The name from the section-name string table; an error when it cannot be
  // read or is not UTF-8. Names are views into the file bytes.
  ReadResult<std::string_view> section_name(const SectionHeader& section) const;
  // sh_size bytes at sh_offset, decompressed when SHF_COMPRESSED is set.
  ReadResult<SectionData> section_bytes(const SectionHeader& section) const;
  // The size a compressed section's header promises, when it can be read.
  std::optional<std::size_t> recorded_size(const SectionHeader& section) const;

  // Number of symbol-table entries, the null entry included (0 without a table).
  std::size_t symbol_count() const { return symbols_.size(); }
  ReadResult<Symbol> symbol(std::size_t index) const;
  // For indices known to be below symbol_count().
  const Symbol& symbol_at(std::size_t index) const { return symbols_[index]; }
  ReadResult<std::string_view> symbol_name(const Symbol& symbol) const;

  // The relocations that apply to a section: the REL, RELA and CREL sections
  // linked to the symbol table whose sh_info names it, in header order, each
  // in table order. A relocation section that cannot be read is passed over.
  std::span<const Relocation> relocations(std::size_t section_index) const;

 private:
  explicit ElfObject(std::pmr::memory_resource* memory)
      : sections_(memory),
        symbols_(memory),
        section_name_list_(memory),
        symbol_name_list_(memory),
        relocations_(memory),
        relocation_starts_(memory) {}
  ReadResult<void> load(Elf* elf);
  ReadResult<void> load_symbols(Elf* elf);
  void load_names(Elf* elf);
  void load_relocations(Elf* elf);
  void decode_relocation_section(Elf* elf, const SectionHeader& section);
  std::optional<std::string_view> find_name(Elf* elf, std::size_t string_section, std::uint32_t offset) const;

  std::span<const std::uint8_t> bytes_;
  std::pmr::vector<SectionHeader> sections_;
  std::size_t section_names_ = 0;  // index of the section-name string table
  std::pmr::vector<Symbol> symbols_;
  std::size_t symbol_table_ = 0;  // 0: none
  std::size_t symbol_names_ = 0;
  // Where a name lies, relative to its string table's file offset. A link
  // walks every name of thousands of objects, so this stays at two words
  // rather than a full optional view.
  struct NameRef {
    static constexpr std::uint32_t unreadable = UINT32_MAX;
    std::uint32_t start = 0;
    std::uint32_t length = unreadable;
  };
  NameRef name_ref(std::size_t string_section, std::optional<std::string_view> name) const;
  ReadResult<std::string_view> name_text(std::size_t string_section, NameRef ref, std::string_view what,
                                         std::size_t index) const;

  // Every section and symbol name, looked up once.
  std::pmr::vector<NameRef> section_name_list_;
  std::pmr::vector<NameRef> symbol_name_list_;
  // All relocations grouped by the section they apply to: those of section
  // i are relocations_[relocation_starts_[i] .. relocation_starts_[i + 1]).
  std::pmr::vector<Relocation> relocations_;
  std::pmr::vector<std::uint32_t> relocation_starts_;
};

}  // namespace dad_elf
