// The reader's refusals, one damaged field at a time. Section header
// fields are patched in a valid object built in memory.
#include "elf_object.hpp"

#include <gtest/gtest.h>

#include "elf_builder.hpp"

namespace dad_elf {
namespace {

using namespace elf_builder;

// Symbols are 0 (null), 1 "main" in .text and 2 "wide" with SHN_XINDEX, so the extended table
// holds three 4-byte entries, twelve bytes in all.
struct Fixture {
  std::vector<std::uint8_t> bytes;
  std::uint32_t text = 0, rel = 0, shndx = 0, symtab = 0;

  Fixture() {
    ObjectBuilder builder;
    text = builder.add_code(".text", std::vector<std::uint8_t>(8, 0));
    builder.add_symbol({"main", 0, static_cast<std::uint16_t>(text), stt_func});
    builder.add_symbol({"wide", 0, shn_xindex, stt_func});
    // Entries read as offset, symbol, type and addend; the second, at offset 4, points at "wide"
    // with type 5, which the first test checks.
    rel = builder.add_relocations(text, RelocationForm::Rel, {{0, 1, 4, 0}, {4, 2, 5, 0}});
    ObjectBuilder::Section table{".symtab_shndx", sht_symtab_shndx, 0, 4, std::vector<std::uint8_t>(12, 0)};
    // Byte 8 starts the entry for symbol 2, and only its low byte is set, so this holds only while
    // .text's index is below 256.
    table.bytes[8] = static_cast<std::uint8_t>(text);
    table.link_to_symtab = true;
    shndx = builder.add_section(table);
    symtab = builder.symtab_index();
    bytes = builder.build();
  }
  std::uint32_t word(std::size_t at) const {
    // Little-endian read; the top byte is widened before its shift, because a promoted int shifted
    // by 24 could overflow its sign bit.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  }
  void set_word(std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  // Field at byte `field` of section header `index`.
  void set_header(std::uint32_t index, std::size_t field, std::uint32_t value) {
    // Byte 32 of an ELF32 header is e_shoff, and each section header is 40 bytes: index 3, field
    // 20 patches e_shoff + 140.
    set_word(word(32) + 40 * index + field, value);
  }
};

// Offsets of sh_offset, sh_size and sh_info within an ELF32 section header.
constexpr std::size_t sh_offset = 16, sh_size = 20, sh_info = 28;

TEST(ElfObject, ReadsSymbolsExtendedIndicesAndRelocations) {
  Fixture fixture;
  auto object = ElfObject::parse(fixture.bytes);
  ASSERT_TRUE(object.has_value()) << object.error().message;
  ASSERT_EQ(object->symbol_count(), 3u);
  EXPECT_EQ(object->symbol(2)->place, SymbolPlace::Section);
  // "wide" resolves to .text through the extended table, not its raw SHN_XINDEX.
  EXPECT_EQ(object->symbol(2)->section, fixture.text);
  EXPECT_EQ(*object->symbol_name(*object->symbol(2)), "wide");
  ASSERT_EQ(object->relocations(fixture.text).size(), 2u);
  EXPECT_EQ(object->relocations(fixture.text)[1].type, 5u);
  EXPECT_EQ(object->relocations(fixture.text)[1].symbol, 2u);
  // A section with no relocations, even one that does not exist, yields an empty list, while
  // section(99) reports an error.
  EXPECT_TRUE(object->relocations(99).empty());
  EXPECT_EQ(object->section(99).error().message, "section index 99 is out of range");
  EXPECT_EQ(object->symbol(3).error().message, "symbol index 3 is out of range");
}

TEST(ElfObject, RefusesDamagedTables) {
  const struct {
    const char* what;
    void (*damage)(Fixture&);
    // An empty prefix matches any message, so the 64-bit case only requires that parsing fails.
    const char* message;  // a prefix of the error
  } cases[] = {
      {"section headers beyond the file", [](Fixture& f) { f.set_word(32, 0x100000); },
       "section header table lies outside the file"},
      {"section headers cut short", [](Fixture& f) { f.bytes.resize(f.bytes.size() - 1); },
       "section header table lies outside the file"},
      {"symbol table beyond the file", [](Fixture& f) { f.set_header(f.symtab, sh_size, 0x100000); },
       "symbol table lies outside the file"},
      {"extended index table beyond the file", [](Fixture& f) { f.set_header(f.shndx, sh_offset, 0x100000); },
       "extended section index table lies outside the file"},
      {"not ELF", [](Fixture& f) { f.bytes[0] = 0; }, "not an ELF file"},
      {"64-bit", [](Fixture& f) { f.bytes[4] = 2; }, ""},
      {"big-endian", [](Fixture& f) { f.bytes[5] = 2; }, "not a little-endian ELF file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fixture;
    c.damage(fixture);
    auto object = ElfObject::parse(fixture.bytes);
    ASSERT_FALSE(object.has_value());
    EXPECT_TRUE(object.error().message.starts_with(c.message)) << object.error().message;
  }
}

// A relocation section that cannot be read is dropped: parsing succeeds and .text reports no
// relocations at all.
TEST(ElfObject, PassesOverRelocationSectionsItCannotRead) {
  const struct {
    const char* what;
    void (*damage)(Fixture&);
  } cases[] = {
      {"entries beyond the file", [](Fixture& f) { f.set_header(f.rel, sh_size, 0x100000); }},
      {"targets no section", [](Fixture& f) { f.set_header(f.rel, sh_info, 0); }},
      {"targets a section beyond the headers", [](Fixture& f) { f.set_header(f.rel, sh_info, 1000); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fixture;
    c.damage(fixture);
    auto object = ElfObject::parse(fixture.bytes);
    ASSERT_TRUE(object.has_value()) << object.error().message;
    EXPECT_TRUE(object->relocations(fixture.text).empty());
  }
}

TEST(ElfObject, UnresolvableExtendedIndicesAndNamesAreReportedPerSymbol) {
  Fixture fixture;
  fixture.set_header(fixture.shndx, sh_size, 8);       // no entry for symbol 2
  // symtab + 1 assumes the builder puts the string table right after the symbol table.
  fixture.set_header(fixture.symtab + 1, sh_size, 3);  // the string table loses "main" and "wide"
  auto object = ElfObject::parse(fixture.bytes);
  ASSERT_TRUE(object.has_value()) << object.error().message;
  // The missing extended entry leaves only that symbol without a place; the object as a whole
  // still parses.
  EXPECT_EQ(object->symbol(2)->place, SymbolPlace::None);
  EXPECT_EQ(object->symbol_name(*object->symbol(2)).error().message, "cannot read the name of symbol 2");
}

}  // namespace
}  // namespace dad_elf
