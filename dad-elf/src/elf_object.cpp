// libelf reads the headers, the symbol table, the names and the REL/RELA
// entries once, when the object is parsed; section contents are read from
// the file bytes directly. Everything is checked against the file size
// before libelf is asked for data, so no header value can make us read or
// allocate beyond what the file holds.
#include "elf_object.hpp"

#include <fmt/format.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstring>

#include "crel.hpp"
#include "dad_common/text.hpp"
#include "section_compression.hpp"

namespace dad_elf {

namespace {

ReaderError libelf_error(std::string_view what) {
  const char* message = elf_errmsg(-1);
  return ReaderError{fmt::format("{}: {}", what, message != nullptr ? message : "unknown libelf error")};
}

bool libelf_ready() {
  static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
  return ready;
}

bool is_relocation_section(std::uint32_t type) {
  return type == SHT_REL || type == SHT_RELA || type == section_type_crel;
}

SymbolPlace place_of(std::uint16_t shndx, std::uint8_t type) {
  if (shndx == SHN_UNDEF) return SymbolPlace::Undefined;
  if (shndx == SHN_ABS) return type == STT_FILE ? SymbolPlace::None : SymbolPlace::Absolute;
  if (shndx == SHN_COMMON) return SymbolPlace::Common;
  if (shndx == SHN_XINDEX) return SymbolPlace::Section;  // resolved by the caller
  if (shndx >= SHN_LORESERVE) return SymbolPlace::None;
  return SymbolPlace::Section;
}

}  // namespace

ReadResult<ElfObject> ElfObject::parse(std::span<const std::uint8_t> bytes, std::pmr::memory_resource* memory) {
  if (!libelf_ready()) return std::unexpected(libelf_error("libelf initialisation"));
  ElfObject object(memory);
  object.bytes_ = bytes;
  // elf_memory takes a writable pointer but only writes when asked to
  // update the file; an empty file still needs a pointer.
  static char empty = 0;
  char* image = bytes.empty() ? &empty : reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data()));
  std::unique_ptr<Elf, int (*)(Elf*)> elf(elf_memory(image, bytes.size()), elf_end);
  if (!elf) return std::unexpected(libelf_error("cannot open ELF data"));
  if (auto loaded = object.load(elf.get()); !loaded) return std::unexpected(loaded.error());
  return object;
}

ReadResult<void> ElfObject::load(Elf* elf) {
  if (elf_kind(elf) != ELF_K_ELF) return std::unexpected(ReaderError{"not an ELF file"});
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
  if (count > 0 && elf_getshdrstrndx(elf, &section_names_) != 0) {
    return std::unexpected(libelf_error("cannot read section-name table index"));
  }
  sections_.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    Elf_Scn* scn = elf_getscn(elf, index);
    const Elf32_Shdr* in_file = scn != nullptr ? elf32_getshdr(scn) : nullptr;
    if (in_file == nullptr) return std::unexpected(libelf_error(fmt::format("cannot read section header {}", index)));
    // libelf points straight into the file, where a damaged e_shoff can
    // leave the table misaligned: copy the header out byte-wise.
    Elf32_Shdr header;
    std::memcpy(&header, in_file, sizeof header);
    sections_.push_back(SectionHeader{static_cast<std::uint32_t>(index), header.sh_name, header.sh_type,
                                      header.sh_flags, header.sh_offset, header.sh_size, header.sh_link,
                                      header.sh_info, header.sh_addralign});
    if (symbol_table_ == 0 && header.sh_type == SHT_SYMTAB && index != 0) symbol_table_ = index;
  }
  if (auto symbols = load_symbols(elf); !symbols) return symbols;
  load_names(elf);
  load_relocations(elf);
  return {};
}

// libelf hands out names from the string table as it lies in the file, so
// they are kept as views of the file bytes. A name libelf had to copy (from
// a compressed string table) would not outlive the handle: it counts as
// unreadable.
std::optional<std::string_view> ElfObject::find_name(Elf* elf, std::size_t string_section, std::uint32_t offset) const {
  if (string_section == 0 || string_section >= sections_.size()) return std::nullopt;
  const SectionHeader& strings = sections_[string_section];
  if (static_cast<std::uint64_t>(strings.offset) + strings.size > bytes_.size()) return std::nullopt;
  const char* name = elf_strptr(elf, string_section, offset);
  if (name == nullptr) return std::nullopt;
  const auto* first = reinterpret_cast<const char*>(bytes_.data());
  if (name < first || name >= first + bytes_.size()) return std::nullopt;
  const std::string_view text(name);
  if (dad_common::utf8_error(text)) return std::nullopt;
  return text;
}

// find_name only returns names inside the file, and only for a string table
// that lies inside it, so a name's start relative to its table fits a word.
ElfObject::NameRef ElfObject::name_ref(std::size_t string_section, std::optional<std::string_view> name) const {
  if (!name) return {};
  const std::size_t start = static_cast<std::size_t>(name->data() - reinterpret_cast<const char*>(bytes_.data())) -
                            sections_[string_section].offset;
  if (start > UINT32_MAX || name->size() >= NameRef::unreadable) return {};
  return NameRef{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(name->size())};
}

ReadResult<std::string_view> ElfObject::name_text(std::size_t string_section, NameRef ref, std::string_view what,
                                                  std::size_t index) const {
  if (ref.length == NameRef::unreadable) {
    return std::unexpected(ReaderError{fmt::format("cannot read the name of {} {}", what, index)});
  }
  const std::size_t position = std::size_t{sections_[string_section].offset} + ref.start;
  return std::string_view(reinterpret_cast<const char*>(bytes_.data()) + position, ref.length);
}

void ElfObject::load_names(Elf* elf) {
  section_name_list_.reserve(sections_.size());
  for (const SectionHeader& section : sections_) {
    section_name_list_.push_back(name_ref(section_names_, find_name(elf, section_names_, section.name_offset)));
  }
  symbol_name_list_.reserve(symbols_.size());
  for (const Symbol& symbol : symbols_) {
    symbol_name_list_.push_back(name_ref(symbol_names_, find_name(elf, symbol_names_, symbol.name_offset)));
  }
}

// Every user walks the relocations of many sections, some twice, so they
// are decoded once here and kept grouped by the section they apply to.
void ElfObject::load_relocations(Elf* elf) {
  const std::size_t count = sections_.size();
  // Chains of relocation sections per target: walking backwards and
  // prepending leaves each chain in header order.
  std::vector<std::uint32_t> first(count, 0), next(count, 0);
  for (std::size_t index = count; symbol_table_ != 0 && index-- > 1;) {
    const SectionHeader& section = sections_[index];
    if (!is_relocation_section(section.type) || section.link != symbol_table_) continue;
    if (section.info == 0 || section.info >= count) continue;
    next[index] = first[section.info];
    first[section.info] = static_cast<std::uint32_t>(index);
  }
  // REL entries are the smallest fixed-size ones; CREL sections are
  // reserved for as they are decoded.
  std::size_t expected = 0;
  for (std::size_t index = 1; index < count; ++index) {
    if (sections_[index].type == SHT_REL || sections_[index].type == SHT_RELA) expected += sections_[index].size / 8;
  }
  relocations_.reserve(std::min<std::size_t>(expected, bytes_.size() / 8));
  relocation_starts_.assign(count + 1, 0);
  for (std::size_t target = 0; target < count; ++target) {
    relocation_starts_[target] = static_cast<std::uint32_t>(relocations_.size());
    for (std::size_t index = first[target]; index != 0; index = next[index]) {
      decode_relocation_section(elf, sections_[index]);
    }
  }
  relocation_starts_[count] = static_cast<std::uint32_t>(relocations_.size());
}

// Reads the whole symbol table once; symbols are small and every user walks
// all of them.
ReadResult<void> ElfObject::load_symbols(Elf* elf) {
  if (symbol_table_ == 0) return {};
  const SectionHeader& table = sections_[symbol_table_];
  symbol_names_ = table.link;
  if (static_cast<std::uint64_t>(table.offset) + table.size > bytes_.size()) {
    return std::unexpected(ReaderError{"symbol table lies outside the file"});
  }
  Elf_Data* data = elf_getdata(elf_getscn(elf, symbol_table_), nullptr);
  if (data == nullptr) return std::unexpected(libelf_error("cannot read symbol table"));

  // The extended section index table linked to this symbol table, if any.
  Elf_Data* extended = nullptr;
  for (const SectionHeader& section : sections_) {
    if (section.type != SHT_SYMTAB_SHNDX || section.link != symbol_table_) continue;
    if (static_cast<std::uint64_t>(section.offset) + section.size > bytes_.size()) {
      return std::unexpected(ReaderError{"extended section index table lies outside the file"});
    }
    extended = elf_getdata(elf_getscn(elf, section.index), nullptr);
    if (extended == nullptr) return std::unexpected(libelf_error("cannot read extended section index table"));
    break;
  }
  const std::size_t extended_count = extended != nullptr ? extended->d_size / sizeof(Elf32_Word) : 0;

  const std::size_t count = data->d_size / sizeof(Elf32_Sym);
  symbols_.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    GElf_Sym raw;
    if (gelf_getsym(data, static_cast<int>(index), &raw) == nullptr) {
      return std::unexpected(libelf_error(fmt::format("cannot read symbol {}", index)));
    }
    Symbol symbol;
    symbol.index = static_cast<std::uint32_t>(index);
    symbol.name_offset = raw.st_name;
    symbol.value = static_cast<std::uint32_t>(raw.st_value);
    symbol.shndx = raw.st_shndx;
    symbol.type = GELF_ST_TYPE(raw.st_info);
    symbol.binding = GELF_ST_BIND(raw.st_info);
    symbol.place = place_of(symbol.shndx, symbol.type);
    symbol.section = symbol.shndx;
    if (symbol.shndx == SHN_XINDEX) {
      if (index < extended_count) {
        Elf32_Word resolved;
        std::memcpy(&resolved, static_cast<const char*>(extended->d_buf) + index * sizeof resolved, sizeof resolved);
        symbol.section = resolved;
      } else {
        symbol.place = SymbolPlace::None;
      }
    }
    symbols_.push_back(symbol);
  }
  return {};
}

ReadResult<SectionHeader> ElfObject::section(std::size_t index) const {
  if (index >= sections_.size())
    return std::unexpected(ReaderError{fmt::format("section index {} is out of range", index)});
  return sections_[index];
}

ReadResult<std::string_view> ElfObject::section_name(const SectionHeader& section) const {
  const NameRef ref = section.index < section_name_list_.size() ? section_name_list_[section.index] : NameRef{};
  return name_text(section_names_, ref, "section", section.index);
}

ReadResult<SectionData> ElfObject::section_bytes(const SectionHeader& section) const {
  if (section.type == SHT_NOBITS) return SectionData{};
  if (static_cast<std::uint64_t>(section.offset) + section.size > bytes_.size()) {
    return std::unexpected(ReaderError{fmt::format("section {} lies outside the file", section.index)});
  }
  std::span<const std::uint8_t> raw(bytes_.data() + section.offset, section.size);
  if ((section.flags & SHF_COMPRESSED) == 0) return SectionData{{}, raw};
  auto inflated = decompress_section(raw, section.index);
  if (!inflated) return std::unexpected(inflated.error());
  SectionData data{std::move(*inflated), {}};
  data.bytes = data.owned;
  return data;
}

std::optional<std::size_t> ElfObject::recorded_size(const SectionHeader& section) const {
  if ((section.flags & SHF_COMPRESSED) == 0 || section.type == SHT_NOBITS) return std::nullopt;
  if (static_cast<std::uint64_t>(section.offset) + section.size > bytes_.size()) return std::nullopt;
  return dad_elf::recorded_size(bytes_.subspan(section.offset, section.size));
}

ReadResult<Symbol> ElfObject::symbol(std::size_t index) const {
  if (index >= symbols_.size())
    return std::unexpected(ReaderError{fmt::format("symbol index {} is out of range", index)});
  return symbols_[index];
}

ReadResult<std::string_view> ElfObject::symbol_name(const Symbol& symbol) const {
  const NameRef ref = symbol.index < symbol_name_list_.size() ? symbol_name_list_[symbol.index] : NameRef{};
  return name_text(symbol_names_, ref, "symbol", symbol.index);
}

// Appends the entries of one relocation section, or nothing when any of
// them cannot be read.
void ElfObject::decode_relocation_section(Elf* elf, const SectionHeader& section) {
  if (static_cast<std::uint64_t>(section.offset) + section.size > bytes_.size()) return;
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
    if (auto entries = decode_crel(bytes->bytes, max_entries)) {
      relocations_.insert(relocations_.end(), entries->begin(), entries->end());
    }
    return;
  }
  Elf_Data* data = elf_getdata(elf_getscn(elf, section.index), nullptr);
  if (data == nullptr) return;
  const bool explicit_addends = section.type == SHT_RELA;
  const std::size_t count = data->d_size / (explicit_addends ? sizeof(Elf32_Rela) : sizeof(Elf32_Rel));
  const std::size_t start = relocations_.size();
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Rela entry{};
    if (explicit_addends) {
      if (gelf_getrela(data, static_cast<int>(i), &entry) == nullptr) return relocations_.resize(start);
    } else {
      GElf_Rel rel;
      if (gelf_getrel(data, static_cast<int>(i), &rel) == nullptr) return relocations_.resize(start);
      entry.r_offset = rel.r_offset;
      entry.r_info = rel.r_info;
    }
    relocations_.push_back(Relocation{
        static_cast<std::uint32_t>(entry.r_offset), static_cast<std::uint32_t>(GELF_R_TYPE(entry.r_info)) & 0xFF,
        static_cast<std::uint32_t>(GELF_R_SYM(entry.r_info)), static_cast<std::int32_t>(entry.r_addend)});
  }
}

std::span<const Relocation> ElfObject::relocations(std::size_t section_index) const {
  if (section_index + 1 >= relocation_starts_.size()) return {};
  const std::size_t begin = relocation_starts_[section_index], end = relocation_starts_[section_index + 1];
  return std::span<const Relocation>(relocations_).subspan(begin, end - begin);
}

}  // namespace dad_elf
