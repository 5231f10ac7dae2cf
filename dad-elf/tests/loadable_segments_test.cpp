// The segment reader on executables built in memory: what it reads, and a
// refusal for each way a file can be damaged, the program-header table cut
// at any point above all (libelf alone would shorten it without a word).
#include "dad_elf/loadable_segments.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "dad_common/little_endian.hpp"

namespace dad_elf {
namespace {

using Kind = SegmentReadError::Kind;

// Standard ELF p_type values; only pt_load entries are expected back as segments, so the note
// between the two loads in three is skipped.
constexpr std::uint32_t pt_load = 1, pt_note = 4;

// One program header plus the bytes it covers; the file size comes from bytes.size(), so
// memory_size may exceed it, as the third program of three does with 0x20 against 2.
struct Program {
  std::uint32_t type = pt_load;
  std::uint64_t address = 0;
  std::uint64_t memory_size = 0;
  std::vector<std::uint8_t> bytes;
};

// Because ASSERT_TRUE sits in a helper, a failed store ends only this call; the test carries on
// but is marked failed, with the offset printed.
template <std::unsigned_integral T>
void put(std::vector<std::uint8_t>& file, std::size_t at, T value) {
  ASSERT_TRUE(dad_common::store_le(std::span<std::uint8_t>(file), at, value)) << at;
}

// An executable of either class: the file header, the program headers right
// after it, then each program's bytes in order.
struct Executable {
  bool wide = false;
  std::vector<std::uint8_t> file;

  // ELF32 and ELF64 layouts: header 52 or 64 bytes, program header 32 or 56 bytes, e_phoff at 28
  // or 32, e_phnum at 44 or 56.
  std::size_t header_size() const { return wide ? 64 : 52; }
  std::size_t entry_size() const { return wide ? 56 : 32; }
  std::size_t phoff_field() const { return wide ? 32 : 28; }
  std::size_t phnum_field() const { return wide ? 56 : 44; }

  // The buffer first holds only the zeroed header and table; add_program then appends each
  // program's bytes, so each entry's offset is the file size at that moment. For three in 32-bit
  // form the table ends at 52 + 3 * 32 = 148, the programs start at 148, 156 and 157, and the file
  // is 159 bytes.
  Executable(const std::vector<Program>& programs, bool is_wide = false) : wide(is_wide) {
    file.assign(header_size() + entry_size() * programs.size(), 0);
    // Magic, class 1 or 2 for 32-bit or 64-bit, data encoding 1 for little-endian, and
    // identification version 1.
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', static_cast<std::uint8_t>(wide ? 2 : 1), 1, 1};
    std::copy(std::begin(ident), std::end(ident), file.begin());
    put<std::uint16_t>(file, 16, 2);  // ET_EXEC
    put<std::uint32_t>(file, 20, 1);  // EV_CURRENT
    if (wide) {
      put<std::uint64_t>(file, 24, 0x4C010);
      // e_phoff equals the header size, so the table follows the header directly; e_ehsize,
      // e_phentsize and e_phnum come next.
      put<std::uint64_t>(file, 32, 64);
      put<std::uint16_t>(file, 52, 64);
      put<std::uint16_t>(file, 54, 56);
      put<std::uint16_t>(file, 56, static_cast<std::uint16_t>(programs.size()));
    } else {
      put<std::uint32_t>(file, 24, 0x4C010);
      put<std::uint32_t>(file, 28, 52);
      put<std::uint16_t>(file, 40, 52);
      put<std::uint16_t>(file, 42, 32);
      put<std::uint16_t>(file, 44, static_cast<std::uint16_t>(programs.size()));
    }
    for (std::size_t i = 0; i < programs.size(); ++i) add_program(i, programs[i]);
  }

  // p_offset is written before the append, so it names exactly where the appended bytes land; the
  // 64-bit entry keeps p_flags at +4, which moves p_offset to +8 there.
  void add_program(std::size_t i, const Program& program) {
    const std::size_t at = header_size() + entry_size() * i;
    put<std::uint32_t>(file, at, program.type);
    if (wide) {
      put<std::uint64_t>(file, at + 8, file.size());
      put<std::uint64_t>(file, at + 16, program.address);
      put<std::uint64_t>(file, at + 32, program.bytes.size());
      put<std::uint64_t>(file, at + 40, program.memory_size);
    } else {
      // The 32-bit fields are narrowed with casts; every value used here fits.
      put<std::uint32_t>(file, at + 4, static_cast<std::uint32_t>(file.size()));
      put<std::uint32_t>(file, at + 8, static_cast<std::uint32_t>(program.address));
      put<std::uint32_t>(file, at + 16, static_cast<std::uint32_t>(program.bytes.size()));
      put<std::uint32_t>(file, at + 20, static_cast<std::uint32_t>(program.memory_size));
    }
    file.insert(file.end(), program.bytes.begin(), program.bytes.end());
  }

  // put deduces uint16_t from count, so exactly two bytes change.
  void set_phnum(std::uint16_t count) { put(file, phnum_field(), count); }
  // A 32-bit header has a four-byte e_phoff, so the offset is narrowed there; an offset that needs
  // 64 bits reaches the reader only in wide files, which is why OffsetWraps uses one.
  void set_phoff(std::uint64_t offset) {
    if (wide) put(file, phoff_field(), offset);
    else put(file, phoff_field(), static_cast<std::uint32_t>(offset));
  }
  // Only the tail is dropped; no header field is updated, so counts and offsets can then point
  // past the end.
  void cut(std::size_t size) { file.resize(size); }
};

// Load, note, load: two segments come back, and the second keeps index 2, its place in the whole
// table rather than among loads.
const std::vector<Program> three = {
    {pt_load, 0x4C000, 8, {1, 2, 3, 4, 5, 6, 7, 8}}, {pt_note, 0, 0, {9}}, {pt_load, 0x4C010, 0x20, {0xA0, 0xA1}}};

// Runs every check on both the 32-bit and the 64-bit layout.
TEST(LoadableSegments, ReadsEntryAndLoadHeadersInFileOrder) {
  for (bool wide : {false, true}) {
    const Executable elf(three, wide);
    auto image = read_loadable_segments(elf.file);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->entry, 0x4C010u);
    ASSERT_EQ(image->segments.size(), 2u);
    const LoadableSegment& second = image->segments[1];
    // The four fields are compared as one vector, so a mismatch shows all of them at once.
    EXPECT_EQ((std::vector<std::uint64_t>{second.index, second.address, second.memory_size, second.file_size}),
              (std::vector<std::uint64_t>{2, 0x4C010, 0x20, 2}));
    // The view should hold the third program's two appended bytes.
    auto bytes = segment_bytes(elf.file, second);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->end()), (std::vector<std::uint8_t>{0xA0, 0xA1}));
    EXPECT_EQ(image->segments[0].index, 0u);
  }
}

// A zero e_phoff means no table at all: success with no segments rather than an error, although
// e_phnum still says 3.
TEST(LoadableSegments, NoTableOffsetMeansNoSegments) {
  Executable elf(three);
  elf.set_phoff(0);
  auto image = read_loadable_segments(elf.file);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->segments.empty());
}

struct DamageCase {
  const char* name;
  std::function<void(Executable&)> damage;
  bool wide;
  Kind kind;
  const char* message;  // null: any text from libelf
};

class DamagedFile : public ::testing::TestWithParam<DamageCase> {};

// Each case damages a fresh valid file, so no case sees another's edits.
TEST_P(DamagedFile, IsRefused) {
  const DamageCase& c = GetParam();
  Executable elf(three, c.wide);
  c.damage(elf);
  auto image = read_loadable_segments(elf.file);
  // The streamed text is evaluated only when the assertion fails, that is when a result came back,
  // so the dereference is valid.
  ASSERT_FALSE(image) << image->segments.size() << " segments";
  EXPECT_EQ(image.error().kind, c.kind);
  // A non-null message must match exactly, including the empty text the NotElf cases require; null
  // asks only for some text.
  if (c.message != nullptr) {
    EXPECT_EQ(image.error().message, c.message);
  } else {
    EXPECT_FALSE(image.error().message.empty());
  }
}

// Where the second program header ends.
constexpr std::size_t second_entry_end32 = 52 + 2 * 32;

// Worked sizes for the 159-byte 32-bit file: HeaderCut keeps 30 of the 52 header bytes;
// FirstEntryCut keeps 31 of the first 32-byte entry; CutAfterFirstEntry keeps the first entry and
// 8 bytes of the second; LastEntryCut leaves the third entry one byte short; CountPastEnd asks for
// 200 * 32 bytes from offset 52; EntrySizeTooLarge sets e_phentsize at 42 to 256, so three entries
// would need 820 bytes. Instances are named after their cases.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedFile,
    ::testing::Values(
        // The empty file keeps its storage: it must not matter.
        DamageCase{"Empty", [](Executable& e) { e.file.clear(); }, false, Kind::Unreadable, nullptr},
        DamageCase{"Text", [](Executable& e) { e.file = {'h', 'e', 'l', 'l', 'o'}; }, false, Kind::NotElf, ""},
        DamageCase{"UnknownClass", [](Executable& e) { e.file[4] = 3; }, false, Kind::NotElf, ""},
        DamageCase{"HeaderCut", [](Executable& e) { e.cut(30); }, false, Kind::Unreadable, nullptr},
        // The table cut inside its only entry: libelf would count no headers.
        DamageCase{"OnlyEntryCut",
                   [](Executable& e) {
                     // The one declared entry spans bytes 52 to 84.
                     e.set_phnum(1);
                     // Only 8 of that entry's 32 bytes remain.
                     e.cut(60);
                   },
                   false, Kind::Unreadable, "invalid data"},
        DamageCase{"FirstEntryCut", [](Executable& e) { e.cut(52 + 31); }, false, Kind::Unreadable, "invalid data"},
        DamageCase{"WideFirstEntryCut", [](Executable& e) { e.cut(64 + 20); }, true, Kind::Unreadable,
                   "invalid data"},
        DamageCase{"CutAfterFirstEntry", [](Executable& e) { e.cut(52 + 40); }, false, Kind::Unreadable,
                   "invalid data"},
        DamageCase{"LastEntryCut", [](Executable& e) { e.cut(second_entry_end32 + 31); }, false, Kind::Unreadable,
                   "invalid data"},
        DamageCase{"CountPastEnd", [](Executable& e) { e.set_phnum(200); }, false, Kind::Unreadable, "invalid data"},
        DamageCase{"OffsetPastEnd", [](Executable& e) { e.set_phoff(0x10000); }, false, Kind::Unreadable,
                   "invalid data"},
        DamageCase{"OffsetWraps", [](Executable& e) { e.set_phoff(std::numeric_limits<std::uint64_t>::max() - 8); },
                   true, Kind::Unreadable, "invalid data"},
        // The header's entry size claims more than the file holds, though
        // the entries libelf reads would fit.
        DamageCase{"EntrySizeTooLarge", [](Executable& e) { put<std::uint16_t>(e.file, 42, 0x100); }, false,
                   Kind::Unreadable, "invalid data"}),
    [](const auto& info) { return info.param.name; });

// PN_XNUM: the real count is in section 0's sh_info, and the table is
// checked against that count.
Executable extended_count(std::uint32_t count) {
  Executable elf(three);
  // The single section header goes at the current end of the file, 159 bytes in.
  const auto section_table = static_cast<std::uint32_t>(elf.file.size());
  // 40 bytes is one ELF32 section header, left zeroed.
  elf.file.resize(elf.file.size() + 40, 0);
  // Offset 28 within it is sh_info, which carries the real program-header count.
  put<std::uint32_t>(elf.file, section_table + 28, count);
  // e_shoff, e_shentsize and e_shnum at 32, 46 and 48 point the reader at that one section.
  put<std::uint32_t>(elf.file, 32, section_table);
  put<std::uint16_t>(elf.file, 46, 40);
  put<std::uint16_t>(elf.file, 48, 1);
  // 0xFFFF is PN_XNUM, so the count in the file header itself is not used.
  elf.set_phnum(0xFFFF);
  return elf;
}

TEST(LoadableSegments, ExtendedCountIsCheckedToo) {
  // With a count of 3 the table is whole and both load entries are read.
  auto image = read_loadable_segments(extended_count(3).file);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->segments.size(), 2u);
  // One entry declared, eight bytes of it in the file.
  Executable cut = extended_count(1);
  // The table now starts 8 bytes before the end, inside the section header, so only 8 bytes of its
  // one 32-byte entry exist.
  cut.set_phoff(cut.file.size() - 8);
  auto refused = read_loadable_segments(cut.file);
  ASSERT_FALSE(refused);
  // Kind and message are compared together through the error's equality.
  EXPECT_EQ(refused.error(), (SegmentReadError{Kind::Unreadable, "invalid data"}));
}

TEST(SegmentBytes, AreBoundedByTheFile) {
  const std::vector<std::uint8_t> file(16, 0x5A);
  struct Case {
    std::uint64_t offset, size;
    bool inside;
  };
  // {16, 0} is an empty view exactly at the end and is accepted, while {17, 0} starts past the end
  // and is refused though empty; the last offset plus size would wrap past 2^64 and is refused.
  const Case cases[] = {{0, 16, true},  {15, 1, true},  {16, 0, true},
                        {16, 1, false}, {17, 0, false}, {std::numeric_limits<std::uint64_t>::max(), 2, false}};
  for (const Case& c : cases) {
    // Only the last two members, taken from the case, are non-zero.
    auto bytes = segment_bytes(file, LoadableSegment{0, 0, 0, c.offset, c.size});
    EXPECT_EQ(bytes.has_value(), c.inside) << c.offset << "+" << c.size;
    if (bytes) {
      EXPECT_EQ(bytes->size(), c.size);
    }
  }
}

}  // namespace
}  // namespace dad_elf
