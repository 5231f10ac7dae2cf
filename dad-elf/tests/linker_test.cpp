// Linker behaviour the command line cannot reach (retained symbols, the
// extended section index table, sums that only overflow on paper) and the
// robustness of the reader against damaged objects.
#include "dad_elf/linker.hpp"

#include <gtest/gtest.h>

#include <random>

#include <zlib.h>

#include "dad_elf/object_summary.hpp"
#include "elf_builder.hpp"
#include "link_layout.hpp"

namespace dad_elf {
namespace {

using namespace elf_builder;

std::uint16_t index16(std::uint32_t index) { return static_cast<std::uint16_t>(index); }

std::string link_error(const std::vector<std::vector<std::uint8_t>>& objects, const LinkOptions& options) {
  auto linked = link(objects, options);
  return linked ? "" : linked.error().to_string();
}

TEST(LinkLayout, AlignsOnTheAbsoluteAddressAndChecksEverySum) {
  EXPECT_EQ(*align(13, 8), 16u);
  EXPECT_EQ(*align(16, 8), 16u);
  EXPECT_EQ(*align(0, 1), 0u);
  EXPECT_EQ(align(5, 12).error().to_string(), "link error: non-power-of-two section alignment");
  EXPECT_EQ(align(5, 0).error().to_string(), "link error: non-power-of-two section alignment");
  EXPECT_EQ(align(SIZE_MAX - 2, 8).error().to_string(), "link error: alignment overflow");
  EXPECT_EQ(*align_image_offset(0x4C004, 0, 16), 12u);
  EXPECT_EQ(*align_image_offset(0x4C000, 6, 8), 8u);
  EXPECT_EQ(align_image_offset(0xFFFFFFFF, SIZE_MAX, 1).error().to_string(), "link error: image address overflow");
  EXPECT_EQ(align_image_offset(0, SIZE_MAX - 2, 8).error().to_string(), "link error: alignment overflow");
}

TEST(LinkLayout, PlacementLookupFindsOnlyPlacedSections) {
  Placements placements(SectionNumbering(std::vector<std::size_t>{3, 2}), 0x100);
  placements.add({1, 1, 8, 4});
  EXPECT_EQ(placements.address(**placements.find(1, 1)), 0x108u);
  for (auto [o, s] : {std::pair<std::size_t, std::size_t>{0, 1}, {1, 0}, {1, 5}, {7, 1}}) {
    EXPECT_EQ(placements.find(o, s).error().to_string(), "link error: symbol refers to discarded section");
  }
}

// A root reaching sections that are never placed: their symbols stay out.
TEST(Link, RetainedSymbolsReachSectionsThatAreNotPlaced) {
  ObjectBuilder builder;
  const auto text = builder.add_code(".text", {1, 2, 3, 4});
  const auto empty = builder.add_code(".empty", {});
  const auto note = builder.add_section({".note", 7, shf_alloc, 4, {0, 0, 0, 0}});
  const auto comment = builder.add_section({".comment", sht_progbits, 0, 1, {0, 0, 0, 0}});
  const auto tdata = builder.add_section({".tdata", sht_progbits, shf_alloc | shf_write | shf_tls, 4, {0, 0, 0, 0}});
  const auto tbss = builder.add_section({".tbss", sht_nobits, shf_alloc | shf_write | shf_tls, 4, {}, 4});
  const auto bss = builder.add_section({".bss", sht_nobits, shf_write, 8, {}, 8});  // no SHF_ALLOC: still placed
  const std::pair<const char*, std::uint32_t> definitions[] = {
      {"main", text}, {"e", empty}, {"n", note}, {"c", comment}, {"td", tdata}, {"tb", tbss}, {"b", bss}};
  for (const auto& [name, section] : definitions) builder.add_symbol({name, 0, index16(section), stt_object});
  LinkOptions options{0x1000, "main", {"e", "n", "c", "td", "tb", "b"}, {}};
  auto linked = link({builder.build()}, options);
  ASSERT_TRUE(linked.has_value()) << linked.error().to_string();
  EXPECT_EQ(linked->symbols, (std::map<std::string, std::uint32_t>{{"b", 0x1008}, {"main", 0x1000}}));
  EXPECT_EQ(linked->bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  options.retained_symbols = {"e", "missing"};
  EXPECT_EQ(link_error({builder.build()}, options), "link error: missing retained symbol missing");
}

// The real section of a symbol with SHN_XINDEX is in the extended table;
// without an entry there the symbol has no section.
TEST(Link, ResolvesExtendedSectionIndices) {
  ObjectBuilder builder;
  const auto text = builder.add_code(".text", std::vector<std::uint8_t>(8, 0));
  builder.add_symbol({"main", 0, shn_xindex, stt_func});
  builder.add_symbol({"orphan", 0, shn_xindex, stt_func, stb_local});
  builder.add_relocations(text, RelocationForm::Rela, {{0, 1, 4, 4}, {4, 2, [] { return 4u; }(), 0}});
  // Entries for the null symbol and main only.
  std::vector<std::uint8_t> table{0, 0, 0, 0, static_cast<std::uint8_t>(text), 0, 0, 0};
  ObjectBuilder::Section shndx{".symtab_shndx", sht_symtab_shndx, 0, 4, table};
  shndx.link_to_symtab = true;
  shndx.entsize = 4;
  builder.add_section(shndx);
  LinkOptions options{0x2000, "main", {}, {}};
  EXPECT_EQ(link_error({builder.build()}, options), "link error: relocation symbol has no section");

  ObjectBuilder plain;
  const auto plain_text = plain.add_code(".text", std::vector<std::uint8_t>(8, 0));
  plain.add_symbol({"main", 0, shn_xindex, stt_func});
  plain.add_relocations(plain_text, RelocationForm::Rela, {{0, 1, 4, 4}});
  ObjectBuilder::Section plain_shndx{
      ".symtab_shndx", sht_symtab_shndx, 0, 4, {0, 0, 0, 0, static_cast<std::uint8_t>(plain_text), 0, 0, 0}};
  plain_shndx.link_to_symtab = true;
  plain.add_section(plain_shndx);
  auto linked = link({plain.build()}, options);
  ASSERT_TRUE(linked.has_value()) << linked.error().to_string();
  EXPECT_EQ(linked->entry, 0x2000u);
  EXPECT_EQ(linked->bytes[0], 0x04);
  EXPECT_EQ(linked->bytes[1], 0x20);
}

TEST(Link, ReaderSkipsUnreadableNamesButFailsOnUnreadableReferences) {
  ObjectBuilder builder;
  const auto text = builder.add_code(".text", std::vector<std::uint8_t>(4, 0));
  builder.add_symbol({"main", 0, index16(text), stt_func});
  builder.add_symbol({std::string("bad\xff", 4), 0, index16(text), stt_func});  // not UTF-8: skipped
  auto linked = link({builder.build()}, {0, "main", {}, {}});
  ASSERT_TRUE(linked.has_value()) << linked.error().to_string();
  EXPECT_EQ(linked->symbols.size(), 1u);

  ObjectBuilder undefined;
  const auto code = undefined.add_code(".text", std::vector<std::uint8_t>(4, 0));
  undefined.add_symbol({"main", 0, index16(code), stt_func});
  undefined.add_symbol({std::string("\xc0", 1), 0, shn_undef, stt_notype});
  undefined.add_relocations(code, RelocationForm::Rela, {{0, 2, 4, 0}});
  const std::string error = link_error({undefined.build()}, {0, "main", {}, {}});
  EXPECT_EQ(error, "object error: cannot read the name of symbol 2");
}

// The search takes the section it put on its work list last, and reports
// the first unreadable relocation it meets in that order: .text.c, reached
// after .text.b, is searched first. (Taking sections in the order they
// were put on the list, or by section number, meets .text.b's first.)
TEST(Link, ReportsTheUnreadableRelocationTheSearchMeetsFirst) {
  ObjectBuilder builder;
  const auto a = builder.add_code(".text.a", std::vector<std::uint8_t>(8, 0));
  const auto b = builder.add_code(".text.b", std::vector<std::uint8_t>(4, 0));
  const auto c = builder.add_code(".text.c", std::vector<std::uint8_t>(4, 0));
  builder.add_symbol({"main", 0, index16(a), stt_func});
  const auto to_b = builder.add_symbol({"b", 0, index16(b), stt_func, stb_local});
  const auto to_c = builder.add_symbol({"c", 0, index16(c), stt_func, stb_local});
  builder.add_relocations(a, RelocationForm::Rela, {{0, to_b, 4, 0}, {4, to_c, 4, 0}});
  builder.add_relocations(b, RelocationForm::Rela, {{0, 98, 4, 0}});
  builder.add_relocations(c, RelocationForm::Rela, {{0, 99, 4, 0}});
  EXPECT_EQ(link_error({builder.build()}, {0x1000, "main", {}, {}}), "object error: symbol index 99 is out of range");
}

// A field may run past its section: over the next section's contents, as
// if every section were copied before the first field is patched, or into
// the alignment gap before it, over zeros. Type 0 only makes .text.b
// reachable.
TEST(Link, FieldsPastTheirSectionPatchWhatFollows) {
  struct Case {
    std::uint32_t second_alignment;
    Relocation field;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      // The 20-bit field at offset 2 spans the last two bytes of .text.a and
      // the first two of .text.b.
      {1, {2, 1, 3, 0}, {1, 2, 0x00, 0x10, 0xA0, 0xBB, 0xCC, 0xDD}},
      // The word at offset 12 lies in the gap before .text.b at offset 32.
      {32, {12, 1, 4, 0}, {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}},
  };
  for (const Case& c : cases) {
    ObjectBuilder builder;
    const auto first = builder.add_code(".text.a", {1, 2, 3, 4}, 1);
    const auto second = builder.add_code(".text.b", {0xAA, 0xBB, 0xCC, 0xDD}, c.second_alignment);
    builder.add_symbol({"main", 0, index16(first), stt_func});
    builder.add_symbol({"b", 0, index16(second), stt_func});
    builder.add_relocations(first, RelocationForm::Rela, {{0, 2, 0, 0}, c.field});
    auto linked = link({builder.build()}, {0x1000, "main", {}, {}});
    ASSERT_TRUE(linked.has_value()) << linked.error().to_string();
    EXPECT_EQ(linked->bytes, c.bytes) << "field at offset " << c.field.offset;
  }
}

// Sections are placed and their contents checked in one walk; still, every
// placement failure is reported before any contents failure, even one met
// in a section placed earlier.
TEST(Link, PlacementFailuresComeBeforeContentsFailures) {
  for (const auto& [late_alignment, expected] :
       {std::pair<std::uint32_t, const char*>{12, "link error: non-power-of-two section alignment"},
        {4, "link error: section data size mismatch"}}) {
    ObjectBuilder builder;
    // A compressed section whose header promises 99 bytes, placed first.
    std::vector<std::uint8_t> packed{1, 0, 0, 0, 99, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    const auto early = builder.add_section({".zdata", sht_progbits, shf_alloc | shf_compressed, 4, packed});
    const auto late = builder.add_code(".text", std::vector<std::uint8_t>(4, 0), late_alignment);
    builder.add_symbol({"main", 0, index16(early), stt_object});
    builder.add_symbol({"late", 0, index16(late), stt_func});
    EXPECT_EQ(link_error({builder.build()}, {0x1000, "main", {"late"}, {}}), expected) << late_alignment;
  }
}

// The table is sorted by its own means; it must come out in the byte order
// of the names, as an ordered map of them would: names shorter and longer
// than eight bytes, names that begin others, long shared beginnings and
// bytes above 0x7F. Externals merge in among them, new names and a defined
// one replaced, their names far longer than the objects' string tables.
// A link of a few thousand names and one of 140,000.
TEST(Link, SymbolTableIsInByteOrderOfTheNames) {
  const std::vector<std::string> stems{"a", "ab", "b", "kernel_entry", "kernel_entr", "kernel_entry_point",
                                       "_Z3fooi", "Z", "caf\xc3\xa9", "caf", "\xc3\xa9t\xc3\xa9", "x_"};
  struct Case {
    std::size_t names;
    std::size_t most_digits;
  };
  for (const Case& size : {Case{3000, 3}, Case{140000, 6}}) {
    ObjectBuilder builder;
    const auto text = builder.add_code(".text", std::vector<std::uint8_t>(4, 0));
    std::map<std::string, std::uint32_t> expected{{"a", 0x1000}};
    builder.add_symbol({"a", 0, index16(text), stt_func});
    std::mt19937 random(99);
    for (std::uint32_t i = 1; expected.size() < size.names; ++i) {
      std::string name = stems[random() % stems.size()];
      for (std::size_t digits = random() % (size.most_digits + 1); digits > 0; --digits) {
        name += static_cast<char>('0' + random() % 10);
      }
      if (!expected.emplace(name, 0x1000 + i).second) continue;
      builder.add_symbol({name, i, index16(text), stt_func});
    }
    std::map<std::string, std::uint32_t> externals{{"a", 7}};
    for (char first : {'a', 'k', 'z'}) externals.emplace(std::string(1, first) + std::string(5000, '_'), first);
    for (const auto& [name, address] : externals) expected[name] = address;
    auto linked = link({builder.build()}, {0x1000, "a", {}, externals});
    ASSERT_TRUE(linked.has_value()) << linked.error().to_string();
    EXPECT_EQ(linked->symbols, expected) << size.names << " names";
  }
}

// A name that ends another shares its bytes in the string table, so the
// defined names add up to more bytes than the objects' tables hold. Long
// and short externals merge in among them: before, between and after the
// defined names, and in place of one.
TEST(Link, ExternalsMergeAmongNamesThatShareBytes) {
  const std::string entry = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl";
  ObjectBuilder builder;
  builder.share_name_tails = true;
  const auto text = builder.add_code(".text", std::vector<std::uint8_t>(4, 0));
  std::map<std::string, std::uint32_t> defined;
  for (std::uint32_t tail = 0; tail < 40; ++tail) {
    builder.add_symbol({entry.substr(tail), tail, index16(text), stt_func});
    defined[entry.substr(tail)] = 0x1000 + tail;
  }
  const std::vector<std::map<std::string, std::uint32_t>> rows = {
      {{std::string(600, 'a'), 1}, {"b", 2}},
      {{std::string(2000, 'a'), 1}, {"b", 2}},
      {{"a", 1}, {std::string(3000, 'n'), 2}, {"z", 3}},
      {{entry.substr(20), 1}, {std::string(5000, 'b'), 2}, {"ua", 3}},
  };
  for (const auto& externals : rows) {
    std::map<std::string, std::uint32_t> expected = defined;
    for (const auto& [name, address] : externals) expected[name] = address;
    auto linked = link({builder.build()}, {0x1000, entry, {}, externals});
    ASSERT_TRUE(linked.has_value()) << linked.error().to_string();
    EXPECT_EQ(linked->symbols, expected) << externals.size() << " externals, the first " << externals.begin()->first.size()
                                         << " bytes long";
  }
}

// Damaged copies of a valid object: every byte flipped in turn, truncated
// at every length, and random edits. Nothing may crash, hang or allocate
// without bound; errors are fine. (A section size beyond the file once made
// the linker allocate the image before noticing; that made this test slow.)
// The object's names share bytes, and the links take turns with externals
// of several lengths, some of them names the object defines.
TEST(Link, SurvivesDamagedObjects) {
  ObjectBuilder builder;
  builder.share_name_tails = true;
  const auto text = builder.add_code(".text", std::vector<std::uint8_t>(16, 0x11));
  const auto data = builder.add_section({".data", sht_progbits, shf_alloc | shf_write, 8, {1, 2, 3, 4, 5, 6, 7, 8}});
  builder.add_bss(".bss", 16);
  builder.add_symbol({"main", 0, index16(text), stt_func});
  builder.add_symbol({"table", 4, index16(data), stt_object});
  builder.add_symbol({"other", 0, shn_undef, stt_notype});
  builder.add_relocations(text, RelocationForm::Rela, {{0, 2, 4, 0}, {4, 1, 7, 0}});
  builder.add_relocations(data, RelocationForm::Crel, {{0, 1, 4, 0}});
  builder.add_relocations(text, RelocationForm::Rel, {{8, 2, 5, 0}});
  // A zlib-compressed section that inflates to its own size (zero padding
  // follows the stream), reached through a symbol with an extended index.
  std::vector<std::uint8_t> packed{1, 0, 0, 0, 64, 0, 0, 0, 1, 0, 0, 0};
  std::vector<std::uint8_t> stream(128);
  uLongf length = stream.size();
  const std::vector<std::uint8_t> plain(64, 0x42);
  ASSERT_EQ(compress(stream.data(), &length, plain.data(), plain.size()), Z_OK);
  packed.insert(packed.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
  packed.resize(64, 0);
  const auto zdata = builder.add_section({".zdata", sht_progbits, shf_alloc | shf_compressed, 4, packed});
  builder.add_symbol({"packed", 0, shn_xindex, stt_object});
  ObjectBuilder::Section extended{".symtab_shndx", sht_symtab_shndx, 0, 4, std::vector<std::uint8_t>(20, 0)};
  extended.bytes[16] = static_cast<std::uint8_t>(zdata);
  extended.link_to_symtab = true;
  builder.add_section(extended);
  builder.add_relocations(data, RelocationForm::Rela, {{4, 4, 4, 0}});
  // A name and its tails, all kept in the bytes of the first.
  const std::string shared = "xkernel_entry_point_of_the_tile";
  for (std::size_t tail = 0; tail < 16; ++tail) {
    builder.add_symbol({shared.substr(tail), static_cast<std::uint32_t>(tail), index16(text), stt_func});
  }
  const std::vector<std::uint8_t> good = builder.build();
  const std::vector<LinkOptions> option_sets = {
      {0x4C000, "main", {}, {{"other", 0x10}}},
      {0x4C000, "main", {}, {{"other", 0x10}, {std::string(700, 'a'), 1}, {"b", 2}, {"z", 3}}},
      {0x4C000, "main", {}, {{"other", 0x10}, {"main", 3}, {"_point_of_the_tile", 4}, {std::string(3000, 't'), 5}}},
  };
  for (const LinkOptions& options : option_sets) {
    auto linked = link({good}, options);
    ASSERT_TRUE(linked.has_value()) << linked.error().to_string();
    ASSERT_EQ(linked->symbols.count("packed"), 1u);
    ASSERT_EQ(linked->symbols.size(), 19u + options.externals.size() - options.externals.count("main") -
                                          options.externals.count("_point_of_the_tile"));
  }

  std::size_t runs = 0;
  const auto attempt = [&](const std::vector<std::uint8_t>& bytes) {
    (void)link({bytes}, option_sets[runs % option_sets.size()]);
    (void)inspect_object(bytes);
    ++runs;
  };
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::vector<std::uint8_t> bytes = good;
      bytes[at] ^= flip;
      attempt(bytes);
    }
    attempt(std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at)));
  }
  std::mt19937 random(12345);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::uint8_t> bytes = good;
    for (int edits = 0; edits < 4; ++edits) bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
    attempt(bytes);
  }
  EXPECT_GT(runs, 0u);
}

}  // namespace
}  // namespace dad_elf
