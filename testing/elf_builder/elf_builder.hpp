// A small writer of ELF32 little-endian relocatable objects, for tests and
// benchmarks that need objects yaml2obj cannot describe (CREL sections) or
// need many of them. Layout: ELF header, section contents, then the section
// header table; the symbol table and the two string tables come last.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace elf_builder {

// These section type codes are written unchanged into sh_type.
inline constexpr std::uint32_t sht_progbits = 1, sht_symtab = 2, sht_strtab = 3, sht_rela = 4, sht_nobits = 8,
                               sht_rel = 9, sht_symtab_shndx = 18, sht_crel = 0x40000014;
inline constexpr std::uint32_t shf_write = 1, shf_alloc = 2, shf_execinstr = 4, shf_tls = 0x400, shf_compressed = 0x800;
inline constexpr std::uint8_t stt_notype = 0, stt_object = 1, stt_func = 2, stt_section = 3, stt_file = 4;
inline constexpr std::uint8_t stb_local = 0, stb_global = 1, stb_weak = 2;
inline constexpr std::uint16_t shn_undef = 0, shn_abs = 0xFFF1, shn_common = 0xFFF2, shn_xindex = 0xFFFF;

struct Relocation {
  std::uint32_t offset = 0;
  std::uint32_t symbol = 0;
  std::uint32_t type = 0;
  std::int32_t addend = 0;
};

enum class RelocationForm { Rel, Rela, Crel };

// Each byte carries 7 bits, low bits first, and the high bit means more bytes follow. 300 encodes
// as AC 02, and 0 still emits one byte.
inline void put_uleb(std::vector<std::uint8_t>& out, std::uint64_t value) {
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    out.push_back(byte | (value != 0 ? 0x80 : 0));
  } while (value != 0);
}

inline void put_sleb(std::vector<std::uint8_t>& out, std::int64_t value) {
  for (;;) {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    // Encoding stops once the remaining value is just the sign extension of bit 6. So -1 gives 7F,
    // while 64 needs C0 00 because its bit 6 would otherwise read as negative.
    bool done = (value == 0 && !(byte & 0x40)) || (value == -1 && (byte & 0x40));
    out.push_back(byte | (done ? 0 : 0x80));
    if (done) return;
  }
}

// The compact encoding: a header, then per entry a first byte with flags
// and the low offset-delta bits, then the remaining deltas.
inline std::vector<std::uint8_t> encode_crel(const std::vector<Relocation>& entries, bool addends) {
  std::vector<std::uint8_t> out;
  // The header holds the entry count shifted left by 3, with bit 2 marking addends. The two low
  // bits stay zero.
  put_uleb(out, static_cast<std::uint64_t>(entries.size()) << 3 | (addends ? 4 : 0));
  const unsigned flag_bits = addends ? 3 : 2;
  // Every delta is taken against the previous entry, and the first one is taken against zero.
  std::uint32_t offset = 0, symbol = 0, type = 0, addend = 0;
  for (const Relocation& entry : entries) {
    // The subtraction is unsigned, so an offset lower than the previous one wraps to a large
    // delta.
    const std::uint32_t delta = entry.offset - offset;
    unsigned flags = (entry.symbol != symbol ? 1 : 0) | (entry.type != type ? 2 : 0) |
                     (addends && static_cast<std::uint32_t>(entry.addend) != addend ? 4 : 0);
    const std::uint32_t rest = delta >> (7 - flag_bits);
    // The first byte holds the flags and the low 7-flag_bits delta bits, and bit 7 marks that more
    // delta bits follow. With addends, a delta of 36 and a symbol change give 36<<3|1 = 0x121,
    // masked to 0x21 and marked 0xA1, followed by uleb(36>>4 = 2), which is 02.
    out.push_back(static_cast<std::uint8_t>(((delta << flag_bits) | flags) & 0x7F) | (rest != 0 ? 0x80 : 0));
    if (rest != 0) put_uleb(out, rest);
    if (flags & 1) put_sleb(out, static_cast<std::int32_t>(entry.symbol - symbol));
    if (flags & 2) put_sleb(out, static_cast<std::int32_t>(entry.type - type));
    // The addend delta is computed modulo 2^32 and then read as signed, so wraparound between
    // far-apart addends still decodes back.
    if (flags & 4) put_sleb(out, static_cast<std::int32_t>(static_cast<std::uint32_t>(entry.addend) - addend));
    offset = entry.offset;
    symbol = entry.symbol;
    type = entry.type;
    addend = static_cast<std::uint32_t>(entry.addend);
  }
  return out;
}

// Sections and symbols are stored until `build` lays out the object. Returned indices count the
// null entry at 0, and the symbol table is placed after every added section.
class ObjectBuilder {
 public:
  struct Section {
    std::string name;
    std::uint32_t type = sht_progbits;
    std::uint32_t flags = 0;
    std::uint32_t addralign = 1;
    std::vector<std::uint8_t> bytes;
    std::uint32_t nobits_size = 0;
    std::uint32_t link = 0;
    std::uint32_t info = 0;
    std::uint32_t entsize = 0;
    bool link_to_symtab = false;
  };
  struct Symbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint16_t shndx = 0;
    std::uint8_t type = stt_notype;
    std::uint8_t binding = stb_global;
  };

  std::uint16_t machine = 0xF8;
  // Symbol names that end a longer name point into it, as assemblers and
  // yaml2obj lay out string tables: the names then add up to more bytes
  // than the table holds.
  bool share_name_tails = false;

  // Returns the section's header index.
  std::uint32_t add_section(Section section) {
    sections_.push_back(std::move(section));
    // The size after the push_back is the new section's header index, because index 0 is the null
    // header: the first section added gets 1.
    return static_cast<std::uint32_t>(sections_.size());
  }
  std::uint32_t add_code(const std::string& name, std::vector<std::uint8_t> bytes, std::uint32_t align = 4) {
    // Brace initialization follows member order: name, type, flags, addralign, bytes, then
    // nobits_size.
    return add_section({name, sht_progbits, shf_alloc | shf_execinstr, align, std::move(bytes)});
  }
  std::uint32_t add_bss(const std::string& name, std::uint32_t size, std::uint32_t align = 4) {
    return add_section({name, sht_nobits, shf_alloc | shf_write, align, {}, size});
  }
  // Returns the symbol's index (the null symbol is 0).
  std::uint32_t add_symbol(Symbol symbol) {
    symbols_.push_back(std::move(symbol));
    // The symbol index is counted the same way as section indices: the first symbol added is 1.
    return static_cast<std::uint32_t>(symbols_.size());
  }
  std::uint32_t add_relocations(std::uint32_t target, RelocationForm form, const std::vector<Relocation>& entries) {
    Section section;
    section.info = target;
    section.link_to_symtab = true;
    if (form == RelocationForm::Crel) {
      // The index is 1-based, hence target - 1. at() throws for a target of 0, which wraps, or for
      // one past the last section.
      section.name = ".crel" + sections_.at(target - 1).name;
      section.type = sht_crel;
      section.bytes = encode_crel(entries, true);
    } else {
      const bool rela = form == RelocationForm::Rela;
      section.name = (rela ? ".rela" : ".rel") + sections_.at(target - 1).name;
      section.type = rela ? sht_rela : sht_rel;
      // The entry size is 12 with addends and 8 without, matching the words written per entry
      // below.
      section.entsize = rela ? 12 : 8;
      section.addralign = 4;
      for (const Relocation& entry : entries) {
        put32(section.bytes, entry.offset);
        // r_info packs the symbol index above an 8-bit type. Type bits above 8 are dropped.
        put32(section.bytes, entry.symbol << 8 | (entry.type & 0xFF));
        if (rela) put32(section.bytes, static_cast<std::uint32_t>(entry.addend));
      }
    }
    return add_section(std::move(section));
  }
  // Index the symbol table will have.
  std::uint32_t symtab_index() const { return static_cast<std::uint32_t>(sections_.size() + 1); }

  std::vector<std::uint8_t> build() const {
    std::vector<Section> all = sections_;
    const std::uint32_t symtab = symtab_index();
    // The leading NUL makes string offset 0 the empty name, and the 16 zero bytes are the null
    // symbol.
    std::vector<std::uint8_t> strtab{0}, symbols(16, 0);
    std::vector<const Symbol*> longest_first;
    for (const Symbol& symbol : symbols_) longest_first.push_back(&symbol);
    if (share_name_tails) {
      // Sorting longest first puts each name's possible host into the table before the name itself
      // is searched for. With "xfoo" and "foo", "xfoo" lands at offset 1 and "foo" reuses offset
      // 2. stable_sort keeps names of equal length in the order they were added.
      std::stable_sort(longest_first.begin(), longest_first.end(),
                       [](const Symbol* a, const Symbol* b) { return a->name.size() > b->name.size(); });
    }
    // The map is keyed by pointer, so duplicate names still each get their own offset.
    std::map<const Symbol*, std::uint32_t> name_offsets;
    for (const Symbol* symbol : longest_first) {
      name_offsets[symbol] = share_name_tails ? add_shared_string(strtab, symbol->name) : add_string(strtab, symbol->name);
    }
    for (const Symbol& symbol : symbols_) {
      put32(symbols, name_offsets.at(&symbol));
      put32(symbols, symbol.value);
      put32(symbols, 0);
      // st_info holds the binding in the high nibble and the type in the low one. Each entry
      // totals 16 bytes, with size and st_other set to zero.
      symbols.push_back(static_cast<std::uint8_t>(symbol.binding << 4 | symbol.type));
      symbols.push_back(0);
      put16(symbols, symbol.shndx);
    }
    // sh_link is symtab + 1, which is the .strtab pushed just after it. sh_info of 1 counts only
    // the null symbol as local.
    all.push_back({".symtab", sht_symtab, 0, 4, symbols, 0, symtab + 1, 1, 16});
    all.push_back({".strtab", sht_strtab, 0, 1, strtab});
    std::vector<std::uint8_t> shstrtab{0};
    std::vector<std::uint32_t> names;
    for (const Section& section : all) names.push_back(add_string(shstrtab, section.name));
    // .shstrtab's own name is added before the section itself, so `names` stays parallel to `all`
    // once it is pushed.
    names.push_back(add_string(shstrtab, ".shstrtab"));
    all.push_back({".shstrtab", sht_strtab, 0, 1, shstrtab});

    // The 52-byte ELF header is reserved now and filled in last, because e_shoff is known only
    // after the section data is placed.
    std::vector<std::uint8_t> out(52, 0);
    std::vector<std::uint32_t> offsets;
    for (const Section& section : all) {
      while (out.size() % 4 != 0) out.push_back(0);
      offsets.push_back(static_cast<std::uint32_t>(out.size()));
      // NOBITS sections get a file offset but take no bytes in the file.
      if (section.type != sht_nobits) out.insert(out.end(), section.bytes.begin(), section.bytes.end());
    }
    while (out.size() % 4 != 0) out.push_back(0);
    const std::uint32_t shoff = static_cast<std::uint32_t>(out.size());
    // Header index 0 is 40 zero bytes, which is why every index counts from 1.
    out.resize(out.size() + 40, 0);  // null section header
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Section& section = all[i];
      put32(out, names[i]);
      put32(out, section.type);
      put32(out, section.flags);
      put32(out, 0);
      put32(out, offsets[i]);
      put32(out, section.type == sht_nobits ? section.nobits_size : static_cast<std::uint32_t>(section.bytes.size()));
      put32(out, section.link_to_symtab ? symtab : section.link);
      put32(out, section.info);
      put32(out, section.addralign);
      put32(out, section.entsize);
    }
    // EI_CLASS 1, EI_DATA 1 and EI_VERSION 1 mean 32-bit, little-endian, current version. The
    // remaining ident bytes stay zero.
    const std::uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(out.data(), ident, 16);
    set16(out, 16, 1);  // ET_REL
    set16(out, 18, machine);
    set32(out, 20, 1);
    set32(out, 32, shoff);
    set16(out, 40, 52);
    set16(out, 46, 40);
    // The section count includes the null header. .shstrtab, pushed last, has index all.size(),
    // which is what e_shstrndx is set to.
    set16(out, 48, static_cast<std::uint16_t>(all.size() + 1));
    set16(out, 50, static_cast<std::uint16_t>(all.size()));
    return out;
  }

 private:
  static void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(value & 0xFF);
    out.push_back(value >> 8);
  }
  static void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  static void set16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
    out[at] = value & 0xFF;
    out[at + 1] = value >> 8;
  }
  static void set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  static std::uint32_t add_string(std::vector<std::uint8_t>& table, const std::string& text) {
    // An empty name maps to the leading NUL at offset 0 and adds nothing to the table.
    if (text.empty()) return 0;
    const auto at = static_cast<std::uint32_t>(table.size());
    table.insert(table.end(), text.begin(), text.end());
    table.push_back(0);
    return at;
  }

  // The offset of a text already in the table with `text` at its end, or
  // of a new one.
  static std::uint32_t add_shared_string(std::vector<std::uint8_t>& table, const std::string& text) {
    if (text.empty()) return 0;
    const std::string ended = text + '\0';
    // Searching for the name with its terminating NUL only matches a tail of a stored string, and
    // an identical earlier name matches at its start, so duplicates are also shared.
    const auto found = std::search(table.begin(), table.end(), ended.begin(), ended.end());
    if (found != table.end()) return static_cast<std::uint32_t>(found - table.begin());
    return add_string(table, text);
  }

  std::vector<Section> sections_;
  std::vector<Symbol> symbols_;
};

}  // namespace elf_builder
