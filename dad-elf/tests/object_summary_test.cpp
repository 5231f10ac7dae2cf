// Objects are built in memory; the header checks run over raw byte edits
// of one valid object.
#include "dad_elf/object_summary.hpp"

#include <gtest/gtest.h>

#include "dad_common/json.hpp"
#include "elf_builder.hpp"

namespace dad_elf {
namespace {

using namespace elf_builder;

// The baseline for the header tests: a built object whose only added section is four zero bytes of
// .text.
std::vector<std::uint8_t> small_object() {
  ObjectBuilder builder;
  builder.add_code(".text", {0, 0, 0, 0});
  return builder.build();
}

// Each case edits one byte of a fresh object, then truncates it unless keep is SIZE_MAX, and
// compares the whole error text.
TEST(InspectObject, RejectsFilesThatAreNotLittleEndianElf32ForVidereva) {
  // Short, bad-magic, wrong-class and wrong-encoding inputs all share this message; only a wrong
  // machine gets its own.
  const std::string not_elf32 = "link error: kernel object is not little-endian ELF32";
  const struct {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    std::size_t keep;  // bytes kept
    std::string error;
  } cases[] = {
      {"19 bytes", 0, 0x7F, 19, not_elf32},
      {"bad magic", 1, 'e', SIZE_MAX, not_elf32},
      {"64-bit class", 4, 2, SIZE_MAX, not_elf32},
      {"big-endian", 5, 2, SIZE_MAX, not_elf32},
      {"machine 3", 18, 3, SIZE_MAX, "link error: ELF machine 0x3 is not Videreva"},
      {"machine 0x28", 18, 0x28, SIZE_MAX, "link error: ELF machine 0x28 is not Videreva"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh object per case, so edits never accumulate.
    std::vector<std::uint8_t> bytes = small_object();
    // In the 19-byte case the byte written at 0 is the magic's own 0x7F, so only the truncation is
    // being tested.
    bytes[c.at] = c.value;
    if (c.keep < bytes.size()) bytes.resize(c.keep);
    auto result = inspect_object(bytes);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), c.error);
  }
  // Empty input gets the same message as the other header failures, not a reader error.
  auto empty = inspect_object({});
  EXPECT_EQ(empty.error().to_string(), not_elf32);
}

// A file that passes the header check but breaks the reader becomes an Object error whose single
// cause is the reader's text.
TEST(InspectObject, ReaderFailuresAreObjectErrors) {
  std::vector<std::uint8_t> bytes = small_object();
  bytes.resize(40);  // the header survives, the section table does not
  auto result = inspect_object(bytes);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ElfError::Kind::Object);
  ASSERT_EQ(result.error().causes().size(), 1u);
  // to_string is the fixed prefix followed by that one cause.
  EXPECT_EQ(result.error().to_string(), "object error: " + result.error().causes()[0]);
}

// The expected lists show the rule from outside: named symbols with a section index or shn_xindex
// count as defined, locals included, while the file, section, absolute, common, type 6, nameless
// and local $d symbols are left out.
TEST(InspectObject, ListsDefinitionsByTheSymbolRule) {
  ObjectBuilder builder;
  const auto text = builder.add_code(".text", {0, 0, 0, 0});
  const auto data = builder.add_section({".data", sht_progbits, shf_alloc | shf_write, 4, {1, 2, 3, 4}});
  // st_shndx is 16 bits, so section indices are narrowed to fit.
  const auto shndx = [](std::uint32_t index) { return static_cast<std::uint16_t>(index); };
  builder.add_symbol({"file.c", 0, shn_abs, stt_file, stb_local});
  builder.add_symbol({"$d", 0, shndx(data), stt_notype, stb_local});
  builder.add_symbol({"$x", 0, shndx(text), stt_notype, stb_global});
  builder.add_symbol({"local_label", 0, shndx(text), stt_notype, stb_local});
  builder.add_symbol({".text", 0, shndx(text), stt_section, stb_local});
  builder.add_symbol({"absolute", 4, shn_abs, stt_notype, stb_global});
  builder.add_symbol({"common", 4, shn_common, stt_object, stb_global});
  builder.add_symbol({"twice", 0, shndx(text), stt_func, stb_global});
  builder.add_symbol({"twice", 0, shndx(data), stt_object, stb_weak});
  builder.add_symbol({"extended", 0, shn_xindex, stt_object, stb_global});
  builder.add_symbol({"tls", 0, shndx(data), 6, stb_global});
  builder.add_symbol({"needed", 0, shn_undef, stt_notype, stb_global});
  builder.add_symbol({"needed", 0, shn_undef, stt_func, stb_weak});
  builder.add_symbol({"", 0, shndx(text), stt_func, stb_global});
  builder.add_symbol({"Zeta", 0, shndx(text), stt_func, stb_local});
  auto summary = inspect_object(builder.build());
  ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
  EXPECT_EQ(summary->architecture, "Videreva");
  // Sorted by bytes, so $x and Zeta come before lowercase names, and both definitions of twice are
  // kept.
  EXPECT_EQ(summary->defined_symbols,
            (std::vector<std::string>{"$x", "Zeta", "extended", "local_label", "twice", "twice"}));
  // Both undefined needed entries, global and weak, are listed.
  EXPECT_EQ(summary->undefined_symbols, (std::vector<std::string>{"needed", "needed"}));
  // Sections keep header order and include the three tables the builder adds; the null section 0
  // does not appear.
  EXPECT_EQ(summary->sections, (std::vector<std::string>{".text", ".data", ".symtab", ".strtab", ".shstrtab"}));
  EXPECT_TRUE(summary->relocation_types.empty());
}

// Worked: Rela gives 14 and 5, Rel gives 5 and 0x301 counted as 1, CREL gives 300 and 9; sorted,
// with the repeated 5 once, that is {1, 5, 9, 14, 300}. The CREL type 300 stays whole while the
// Rel value is cut to 8 bits.
TEST(InspectObject, CollectsRelocationTypesOfEveryFormOnce) {
  ObjectBuilder builder;
  const auto text = builder.add_code(".text", std::vector<std::uint8_t>(16, 0));
  const auto other = builder.add_code(".other", std::vector<std::uint8_t>(16, 0));
  builder.add_symbol({"f", 0, static_cast<std::uint16_t>(text), stt_func});
  builder.add_relocations(text, RelocationForm::Rela, {{0, 1, 14, 0}, {4, 1, 5, 0}});
  builder.add_relocations(text, RelocationForm::Rel, {{0, 1, 5, 0}, {8, 1, 0x301, 0}});  // low 8 bits: 1
  builder.add_relocations(other, RelocationForm::Crel, {{0, 1, 300, -4}, {4, 0, 9, 8}});
  // Passed over: no target section, and a link to something else than the symbol table.
  auto unattached = builder.add_relocations(text, RelocationForm::Rela, {{0, 1, 77, 0}});
  (void)unattached;
  std::vector<std::uint8_t> bytes = builder.build();
  // Point the last relocation section's sh_info at 0 by hand.
  const std::uint32_t shoff = bytes[32] | bytes[33] << 8 | bytes[34] << 16 | bytes[35] << 24;
  // Section headers are 40 bytes with sh_info at 28; only its low byte is cleared, which is enough
  // while the target index is below 256, and type 77 then never appears.
  bytes[shoff + 40 * unattached + 28] = 0;
  auto summary = inspect_object(bytes);
  ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
  EXPECT_EQ(summary->relocation_types, (std::vector<std::uint32_t>{1, 5, 9, 14, 300}));
}

TEST(InspectObject, LeavesOutUnreadableSectionNamesButKeepsEmptyOnes) {
  ObjectBuilder builder;
  builder.add_code("", {0, 0, 0, 0});
  builder.add_code(".bad", {0, 0, 0, 0});
  std::vector<std::uint8_t> bytes = builder.build();
  // e_shoff, read little-endian from offset 32 of the ELF32 header.
  const std::uint32_t shoff = bytes[32] | bytes[33] << 8 | bytes[34] << 16 | bytes[35] << 24;
  // sh_name of section 2 far beyond the string table.
  bytes[shoff + 40 * 2 + 3] = 0x7F;
  auto summary = inspect_object(bytes);
  ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
  // Section 1's empty name stays; section 2, .bad, is dropped without failing the whole summary.
  EXPECT_EQ(summary->sections, (std::vector<std::string>{"", ".symtab", ".strtab", ".shstrtab"}));
}

// Dropped: a lone 0xFF, a three-byte sequence cut after two bytes, and 0xC0, which never starts a
// valid sequence; the two-byte é sequence is valid.
TEST(InspectObject, LeavesOutNamesThatAreNotUtf8) {
  ObjectBuilder builder;
  const auto text = builder.add_code(".text", {0, 0, 0, 0});
  builder.add_code(std::string(".bad\xff", 5), {0, 0, 0, 0});
  builder.add_symbol({std::string("f\xe2\x82", 3), 0, static_cast<std::uint16_t>(text), stt_func});
  builder.add_symbol({std::string("u\xc0", 2), 0, shn_undef, stt_notype});
  builder.add_symbol({"caf\xc3\xa9", 0, static_cast<std::uint16_t>(text), stt_func});
  auto summary = inspect_object(builder.build());
  ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
  EXPECT_EQ(summary->sections, (std::vector<std::string>{".text", ".symtab", ".strtab", ".shstrtab"}));
  EXPECT_EQ(summary->defined_symbols, std::vector<std::string>{"caf\xc3\xa9"});
  // The only undefined symbol had an invalid name, so none remain.
  EXPECT_TRUE(summary->undefined_symbols.empty());
}

TEST(InspectObject, JsonKeepsFieldOrder) {
  // The aggregate fills architecture, sections, defined, undefined and relocation types in the
  // same order the JSON keys must keep.
  ObjectSummary summary{"Videreva", {".text"}, {"main"}, {}, {1, 14}};
  EXPECT_EQ(dad_common::json::dump(to_json(summary), false),
            R"({"architecture":"Videreva","sections":[".text"],"defined_symbols":["main"],)"
            R"("undefined_symbols":[],"relocation_types":[1,14]})");
}

}  // namespace
}  // namespace dad_elf
