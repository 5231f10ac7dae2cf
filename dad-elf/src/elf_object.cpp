// libelf checks the headers and hands out the symbol, extended index and
// REL/RELA tables once, when the object is parsed; from then on they are
// read where they lie. For the little-endian files we accept, libelf's
// tables are the file's own bytes unless it had to copy them to align them,
// and then we keep a copy too. Names are read from the string tables in the
// file under the rules libelf's elf_strptr applies (a table of type
// SHT_STRTAB inside the file, an offset inside the table, a NUL before its
// end), plus ours: the text is UTF-8 and the table is not compressed (libelf
// would inflate one into memory that closes with the handle). Section
// contents are read from the file bytes directly. Everything is checked
// against the file size before libelf is asked for data, so no header value
// can make us read or allocate beyond what the file holds.
#include "elf_object.hpp"

#include <fmt/format.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstddef>

#include "crel.hpp"
#include "dad_common/result.hpp"
#include "dad_common/text.hpp"
#include "elf_handle.hpp"
#include "section_compression.hpp"

namespace dad_elf {

namespace {

constexpr const char* not_elf = "not an ELF file";

ReaderError libelf_error(std::string_view what) {
  const char* message = elf_errmsg(-1);
  return ReaderError{fmt::format("{}: {}", what, message != nullptr ? message : "unknown libelf error")};
}

bool is_relocation_section(std::uint32_t type) {
  return type == SHT_REL || type == SHT_RELA || type == section_type_crel;
}

// Names are almost always plain ASCII, which needs no decoding.
bool is_utf8(std::string_view text) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, text.data() + i, sizeof chunk);
    high |= chunk;
  }
  for (; i < text.size(); ++i) high |= static_cast<std::uint8_t>(text[i]);
  return (high & 0x8080808080808080u) == 0 || !dad_common::utf8_error(text);
}

void prefetch_bytes(const void* data, std::size_t size) {
  constexpr std::size_t line = 64;
  const auto* bytes = static_cast<const char*>(data);
  for (std::size_t at = 0; at < size; at += line) __builtin_prefetch(bytes + at);
}

}  // namespace

std::optional<std::string_view> StringTable::find(std::uint32_t offset) const {
  if (offset >= size_) return std::nullopt;
  const char* start = data_ + offset;
  const void* end = std::memchr(start, 0, size_ - offset);
  if (end == nullptr) return std::nullopt;
  const std::string_view text(start, static_cast<std::size_t>(static_cast<const char*>(end) - start));
  if (!is_utf8(text)) return std::nullopt;
  return text;
}

ReadResult<ElfObject> ElfObject::parse(std::span<const std::uint8_t> bytes, std::pmr::memory_resource* memory) {
  // The header reads tables with these layouts and values without <elf.h>.
  static_assert(sizeof(Elf32_Shdr) == section_header_size && sizeof(Elf32_Sym) == symbol_entry_size);
  static_assert(offsetof(Elf32_Shdr, sh_offset) == 16 && offsetof(Elf32_Shdr, sh_addralign) == 32);
  static_assert(offsetof(Elf32_Sym, st_value) == 4 && offsetof(Elf32_Sym, st_info) == 12 &&
                offsetof(Elf32_Sym, st_shndx) == 14);
  static_assert(sizeof(Elf32_Rel) == 8 && sizeof(Elf32_Rela) == 12 && offsetof(Elf32_Rela, r_addend) == 8);
  static_assert(SHT_NOBITS == section_type_nobits && SHF_COMPRESSED == section_flag_compressed);
  static_assert(SHN_ABS == section_index_abs && SHN_COMMON == section_index_common &&
                SHN_XINDEX == section_index_xindex && SHN_LORESERVE == section_index_reserved &&
                STT_FILE == symbol_type_file);
  if (!libelf_ready()) return std::unexpected(libelf_error("libelf initialisation"));
  if (bytes.empty()) return std::unexpected(ReaderError{not_elf});
  ElfObject object(memory);
  object.bytes_ = bytes;
  const ElfHandle elf = open_memory(bytes);
  if (!elf) return std::unexpected(libelf_error("cannot open ELF data"));
  DAD_TRY(object.load(elf.get()));
  return object;
}

ReadResult<void> ElfObject::load(Elf* elf) {
  if (elf_kind(elf) != ELF_K_ELF) return std::unexpected(ReaderError{not_elf});
  const char* ident = elf_getident(elf, nullptr);
  if (ident == nullptr) return std::unexpected(libelf_error("cannot read ELF identification"));
  if (ident[EI_CLASS] != ELFCLASS32) return std::unexpected(ReaderError{"not a 32-bit ELF file"});
  if (ident[EI_DATA] != ELFDATA2LSB) return std::unexpected(ReaderError{"not a little-endian ELF file"});
  const Elf32_Ehdr* file_header = elf32_getehdr(elf);
  if (file_header == nullptr) return std::unexpected(libelf_error("cannot read ELF header"));
  Elf32_Ehdr header;
  std::memcpy(&header, file_header, sizeof header);

  std::size_t count = 0;
  if (elf_getshdrnum(elf, &count) != 0) return std::unexpected(libelf_error("cannot read section count"));
  // libelf reads a section header table that lies beyond the end of a
  // truncated file as no sections at all; that is a damaged file, not an
  // empty one.
  const std::uint64_t entries = std::max<std::uint64_t>({header.e_shnum, count, header.e_shoff != 0 ? 1u : 0u});
  if (header.e_shoff != 0 && header.e_shoff + entries * sizeof(Elf32_Shdr) > bytes_.size()) {
    return std::unexpected(ReaderError{"section header table lies outside the file"});
  }
  std::size_t section_names = 0;
  if (count > 0 && elf_getshdrstrndx(elf, &section_names) != 0) {
    return std::unexpected(libelf_error("cannot read section-name table index"));
  }
  section_count_ = static_cast<std::uint32_t>(count);
  DAD_TRY(load_section_headers(elf, header.e_shoff));
  for (std::uint32_t index = 1; index < section_count_ && symbol_table_ == 0; ++index) {
    if (section_at(index).type == SHT_SYMTAB) symbol_table_ = index;
  }
  DAD_TRY(load_symbols(elf));
  section_strings_ = string_table(section_names);
  load_relocations(elf);
  return {};
}

// libelf points straight into the file when it can, and then the whole
// table lies there, header after header; otherwise (a misaligned table) it
// has its own copy, and so do we.
ReadResult<void> ElfObject::load_section_headers(Elf* elf, std::uint32_t table_offset) {
  if (section_count_ == 0) return {};
  const std::uint8_t* in_file = bytes_.data() + table_offset;
  Elf_Scn* first = elf_getscn(elf, 0);
  const Elf32_Shdr* header = first != nullptr ? elf32_getshdr(first) : nullptr;
  if (header == nullptr) return std::unexpected(libelf_error("cannot read section header 0"));
  if (reinterpret_cast<const std::uint8_t*>(header) == in_file &&
      std::uint64_t{table_offset} + std::uint64_t{section_count_} * section_header_size <= bytes_.size()) {
    section_headers_ = in_file;
    return {};
  }
  auto& copy = copies_.emplace_back(std::size_t{section_count_} * section_header_size);
  for (std::size_t index = 0; index < section_count_; ++index) {
    Elf_Scn* scn = elf_getscn(elf, index);
    const Elf32_Shdr* in_libelf = scn != nullptr ? elf32_getshdr(scn) : nullptr;
    if (in_libelf == nullptr) {
      return std::unexpected(libelf_error(fmt::format("cannot read section header {}", index)));
    }
    std::memcpy(copy.data() + index * section_header_size, in_libelf, section_header_size);
  }
  section_headers_ = copy.data();
  return {};
}

const std::uint8_t* ElfObject::keep(const void* data, std::size_t size) {
  const auto* start = static_cast<const std::uint8_t*>(data);
  if (size == 0) return start;
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes_.data());
  const auto at = reinterpret_cast<std::uintptr_t>(start);
  if (at >= begin && at - begin <= bytes_.size() && bytes_.size() - (at - begin) >= size) return start;
  auto& copy = copies_.emplace_back(start, start + size);
  return copy.data();
}

// A string table is only read when it lies in the file, so its size fits a
// word and every name in it is a view of the file bytes.
StringTable ElfObject::string_table(std::size_t index) const {
  if (index == 0 || index >= section_count_) return {};
  const SectionHeader strings = section_at(index);
  if (!lies_in_file(strings) || strings.type != SHT_STRTAB || (strings.flags & SHF_COMPRESSED) != 0) return {};
  return StringTable(reinterpret_cast<const char*>(bytes_.data()) + strings.offset, strings.size);
}

ReadResult<void> ElfObject::load_symbols(Elf* elf) {
  if (symbol_table_ == 0) return {};
  const SectionHeader table = section_at(symbol_table_);
  if (!lies_in_file(table)) return std::unexpected(ReaderError{"symbol table lies outside the file"});
  Elf_Data* data = elf_getdata(elf_getscn(elf, symbol_table_), nullptr);
  if (data == nullptr) return std::unexpected(libelf_error("cannot read symbol table"));

  // The extended section index table linked to this symbol table, if any.
  Elf_Data* extended = nullptr;
  for (std::uint32_t index = 0; index < section_count_; ++index) {
    const SectionHeader section = section_at(index);
    if (section.type != SHT_SYMTAB_SHNDX || section.link != symbol_table_) continue;
    if (!lies_in_file(section)) {
      return std::unexpected(ReaderError{"extended section index table lies outside the file"});
    }
    extended = elf_getdata(elf_getscn(elf, index), nullptr);
    if (extended == nullptr) return std::unexpected(libelf_error("cannot read extended section index table"));
    break;
  }

  const std::size_t count = data->d_size / sizeof(Elf32_Sym);
  // libelf hands out entries only from a table it took for symbols (not,
  // say, a compressed one); that holds for all entries or for none.
  GElf_Sym first;
  if (count > 0 && gelf_getsym(data, 0, &first) == nullptr) {
    return std::unexpected(libelf_error("cannot read symbol 0"));
  }
  symbol_entries_ = keep(data->d_buf, count * sizeof(Elf32_Sym));
  symbol_count_ = static_cast<std::uint32_t>(count);
  if (extended != nullptr) {
    extended_count_ = static_cast<std::uint32_t>(extended->d_size / sizeof(Elf32_Word));
    extended_indices_ = keep(extended->d_buf, std::size_t{extended_count_} * sizeof(Elf32_Word));
  }
  symbol_strings_ = string_table(table.link);
  return {};
}

// Relocation tables are kept ordered by the section they apply to, so that
// one section's tables are found by a binary search and are adjacent.
void ElfObject::load_relocations(Elf* elf) {
  if (symbol_table_ == 0) return;
  const auto applies = [this](const SectionHeader& section) {
    return is_relocation_section(section.type) && section.link == symbol_table_ && section.info != 0 &&
           section.info < section_count_;
  };
  // The arena never takes memory back, so the list is sized once.
  std::size_t tables = 0;
  for (std::uint32_t index = 1; index < section_count_; ++index) tables += applies(section_at(index)) ? 1 : 0;
  relocations_.reserve(tables);
  for (std::uint32_t index = 1; index < section_count_; ++index) {
    if (const SectionHeader section = section_at(index); applies(section)) add_relocation_table(elf, section);
  }
  if (!std::ranges::is_sorted(relocations_, {}, &RelocationTable::target)) {
    std::ranges::stable_sort(relocations_, {}, &RelocationTable::target);
  }
}

// Adds the entries of one relocation section, or nothing when any of them
// cannot be read.
void ElfObject::add_relocation_table(Elf* elf, const SectionHeader& section) {
  if (!lies_in_file(section)) return;
  if (section.type == section_type_crel) {
    // Entries take a byte at least, so an uncompressed section holds at most
    // one per byte of the file. A compressed one is held to the same count,
    // and is not even inflated when it claims more bytes than that many
    // entries could fill: a stream of a few kilobytes can claim gigabytes,
    // and each entry costs sixteen bytes once decoded.
    const std::size_t max_entries = bytes_.size();
    if (auto claimed = recorded_size(section); claimed && *claimed > (max_entries + 1) * crel_entry_limit) return;
    auto bytes = section_bytes(section);
    if (!bytes) return;
    auto entries = decode_crel(bytes->bytes, max_entries);
    if (!entries || entries->empty()) return;
    const auto* first = reinterpret_cast<const std::uint8_t*>(entries->data());
    auto& copy = copies_.emplace_back(first, first + entries->size() * sizeof(Relocation));
    relocations_.push_back(
        {copy.data(), static_cast<std::uint32_t>(entries->size()), section.info, RelocationTable::Form::Decoded});
    return;
  }
  Elf_Data* data = elf_getdata(elf_getscn(elf, section.index), nullptr);
  if (data == nullptr) return;
  const bool explicit_addends = section.type == SHT_RELA;
  const std::size_t entry_size = explicit_addends ? sizeof(Elf32_Rela) : sizeof(Elf32_Rel);
  const std::size_t count = data->d_size / entry_size;
  // libelf hands out entries only from a table it took for relocations of
  // this form (not, say, a compressed one).
  if (count == 0 || data->d_type != (explicit_addends ? ELF_T_RELA : ELF_T_REL)) return;
  relocations_.push_back({keep(data->d_buf, count * entry_size), static_cast<std::uint32_t>(count), section.info,
                          explicit_addends ? RelocationTable::Form::Rela : RelocationTable::Form::Rel});
}

ReaderError ElfObject::section_index_error(std::size_t index) {
  return ReaderError{fmt::format("section index {} is out of range", index)};
}

ReaderError ElfObject::symbol_index_error(std::size_t index) {
  return ReaderError{fmt::format("symbol index {} is out of range", index)};
}

ReaderError ElfObject::symbol_name_error(std::size_t index) {
  return ReaderError{fmt::format("cannot read the name of symbol {}", index)};
}

ReadResult<SectionHeader> ElfObject::section(std::size_t index) const {
  if (index >= section_count_) return std::unexpected(section_index_error(index));
  return section_at(index);
}

ReadResult<std::string_view> ElfObject::section_name(const SectionHeader& section) const {
  auto name = section_strings_.find(section.name_offset);
  if (!name) return std::unexpected(ReaderError{fmt::format("cannot read the name of section {}", section.index)});
  return *name;
}

ReadResult<SectionData> ElfObject::section_bytes(const SectionHeader& section) const {
  if (auto stored = stored_bytes(section)) return SectionData{{}, *stored};
  if (section.type == SHT_NOBITS) return SectionData{};
  if (!lies_in_file(section)) {
    return std::unexpected(ReaderError{fmt::format("section {} lies outside the file", section.index)});
  }
  // What is left is compressed.
  DAD_TRY_ASSIGN(std::vector<std::uint8_t> inflated,
                 decompress_section(bytes_.subspan(section.offset, section.size), section.index));
  SectionData data{std::move(inflated), {}};
  data.bytes = data.owned;
  return data;
}

std::optional<std::size_t> ElfObject::recorded_size(const SectionHeader& section) const {
  if ((section.flags & SHF_COMPRESSED) == 0 || section.type == SHT_NOBITS) return std::nullopt;
  if (!lies_in_file(section)) return std::nullopt;
  return dad_elf::recorded_size(bytes_.subspan(section.offset, section.size));
}

ReadResult<Symbol> ElfObject::symbol(std::size_t index) const {
  if (index >= symbol_count_) return std::unexpected(symbol_index_error(index));
  return symbol_at(index);
}

ReadResult<std::string_view> ElfObject::symbol_name(const Symbol& symbol) const {
  auto name = symbol_strings_.find(symbol.name_offset);
  if (!name) return std::unexpected(symbol_name_error(symbol.index));
  return *name;
}

void ElfObject::prefetch(Tables tables) const {
  if (tables.symbols) prefetch_bytes(symbol_entries_, std::size_t{symbol_count_} * symbol_entry_size);
  if (tables.symbol_names) prefetch_bytes(symbol_strings_.bytes().data(), symbol_strings_.bytes().size());
  if (tables.relocations) {
    for (const RelocationTable& table : relocations_) {
      prefetch_bytes(table.entries, std::size_t{table.count} * table.entry_size());
    }
  }
}

// The tables are ordered by the section they apply to: a binary search
// finds a section's first, and the rest follow it.
RelocationList ElfObject::relocations(std::size_t section_index) const {
  const auto first = std::ranges::partition_point(
      relocations_, [section_index](const RelocationTable& table) { return table.target < section_index; });
  auto last = first;
  while (last != relocations_.end() && last->target == section_index) ++last;
  return RelocationList(std::span<const RelocationTable>(first, last));
}

}  // namespace dad_elf
