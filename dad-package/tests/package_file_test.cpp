// The package file: round trips, the stored layout, and every way a reader
// can refuse a file, made by editing an encoded package.
#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

#include "application.capnp.h"
#include "application_fixtures.hpp"
#include "dad_package/application.hpp"

namespace dad_package {
namespace {

using testing::bytes_of;
using testing::noise;

// A failed encode records a test failure rather than aborting; the empty vector it returns then
// makes any later decode fail visibly.
std::vector<std::uint8_t> encode(const Application& application) {
  auto bytes = application.encode();
  EXPECT_TRUE(bytes) << bytes.error().to_string();
  return bytes.value_or(std::vector<std::uint8_t>{});
}

// Cap'n Proto readers take word arrays, so the bytes are copied into words rounded up: 13 bytes
// need (13 + 7) / 8 = 2 words.
kj::Array<capnp::word> words_of(const std::vector<std::uint8_t>& bytes) {
  auto words = kj::heapArray<capnp::word>((bytes.size() + 7) / 8);
  std::memcpy(words.begin(), bytes.data(), bytes.size());
  return words;
}

// Re-encodes `bytes` after `edit` has changed the message.
std::vector<std::uint8_t> edited(const std::vector<std::uint8_t>& bytes,
                                 const std::function<void(schema::Application::Builder)>& edit) {
  auto words = words_of(bytes);
  capnp::MallocMessageBuilder message;
  // Copying the decoded message into a builder makes every field editable before the message is
  // flattened again.
  capnp::initMessageBuilderFromFlatArrayCopy(words, message);
  edit(message.getRoot<schema::Application>());
  auto flat = capnp::messageToFlatArray(message);
  auto out = flat.asBytes();
  return {out.begin(), out.end()};
}

// A package with one compressed blob (4096 zeros) and one raw blob.
Application two_blob_application() {
  Application application;
  // 4096 zeros compress well and 16 noise bytes do not, so the two blobs end up stored with
  // different codecs.
  std::size_t zeros = application.add_blob(bytes_of(4096, 0));
  std::size_t random = application.add_blob(noise(16));
  // Each segment refers to its blob by the index add_blob returned.
  application.tiles.push_back(TileImage{0, 0x4C010, 0, 0,
                                        {Segment{0x4C010, 4096, zeros, 0, 4096, 7},
                                         Segment{0x50000, 16, random, 0, 16, 7}}});
  return application;
}

TEST(PackageFile, RoundTripsEveryField) {
  Application original = testing::rich_application();
  original.add_blob({});  // an unused, empty blob is kept too
  auto read = Application::decode(encode(original));
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, original);
  EXPECT_EQ(read->build_digest(), original.build_digest());
  // The digest index came back with the blobs.
  EXPECT_EQ(read->add_blob(bytes_of(4096, 0)), 0u);
  // add_blob found the existing digest and returned its index without appending, so the count is
  // unchanged.
  EXPECT_EQ(read->blobs.size(), original.blobs.size());
}

TEST(PackageFile, WritesAndReadsThroughDescriptors) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  Application original = two_blob_application();
  ASSERT_TRUE(original.write(fileno(file)));
  // write leaves the file offset after the package, so the descriptor is rewound before read
  // consumes it.
  ASSERT_EQ(::lseek(fileno(file), 0, SEEK_SET), 0);
  auto read = Application::read(fileno(file));
  std::fclose(file);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, original);
}

// Large blobs spread the message over several segments; the descriptor
// writer frames them exactly as the in-memory encoding does.
TEST(PackageFile, FramesManySegmentsLikeTheFlatEncoding) {
  Application application = testing::rich_application();
  // Sizes 20000 to 20003 differ, so no two blobs share a digest and all four are stored, making
  // the message outgrow one segment.
  for (std::uint32_t i = 0; i < 4; ++i) application.add_blob(noise(20000 + i, i + 10));
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(application.write(fileno(file)));
  // The size comes from seeking to the end; pread reads from offset 0 without relying on the
  // current offset.
  std::vector<std::uint8_t> written(static_cast<std::size_t>(::lseek(fileno(file), 0, SEEK_END)));
  ASSERT_EQ(::pread(fileno(file), written.data(), written.size(), 0), static_cast<ssize_t>(written.size()));
  std::fclose(file);
  // The first byte is the low byte of segment count minus one, so a nonzero value means at least
  // two segments.
  EXPECT_GT(written[0], 0) << "expected more than one segment";
  EXPECT_EQ(written, encode(application));
}

TEST(PackageFile, StoresBlobsCompressedOnlyWhenShorter) {
  Application application = two_blob_application();
  application.add_blob({});
  auto bytes = encode(application);
  auto words = words_of(bytes);
  capnp::FlatArrayMessageReader message(words);
  auto blobs = message.getRoot<schema::Application>().getBlobs();
  ASSERT_EQ(blobs.size(), 3u);
  // Zeros compress below 4096 bytes, so ZSTD is kept and uncompressedSize records the original
  // length; the noise blob and the empty blob stay RAW.
  EXPECT_EQ(blobs[0].getCodec(), schema::BlobCodec::ZSTD);
  EXPECT_LT(blobs[0].getData().size(), 4096u);
  EXPECT_EQ(blobs[0].getUncompressedSize(), 4096u);
  EXPECT_EQ(blobs[1].getCodec(), schema::BlobCodec::RAW);
  EXPECT_EQ(blobs[1].getData().size(), 16u);
  EXPECT_EQ(blobs[2].getCodec(), schema::BlobCodec::RAW);
  EXPECT_EQ(blobs[2].getData().size(), 0u);
}

// Reads the little-endian value of `width` bytes at `offset` of a data section.
std::uint64_t field(capnp::AnyStruct::Reader object, std::size_t offset, std::size_t width) {
  // Bytes are combined lowest first: data bytes 10 C0 04 00 at width 4 give 0x0004C010.
  auto data = object.getDataSection();
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{data[offset + i]} << (8 * i);
  return value;
}

// Expected shape of one encoded struct: data section size in bytes, pointer count, and (offset,
// width, value) triples checked with field.
struct Layout {
  const char* name;
  capnp::AnyStruct::Reader object;
  std::size_t data_bytes;
  std::size_t pointers;
  std::vector<std::array<std::uint64_t, 3>> fields;  // byte offset, width, value
};

// Checks every struct's section sizes and field positions in the encoded
// bytes themselves, so a schema edit that moves a field cannot pass.
TEST(PackageFile, KeepsTheStoredLayout) {
  Application application = testing::rich_application();
  // Distinct values are chosen for the addresses and the first segment, so a field read from a
  // shifted offset cannot match by chance.
  application.tiles[0].command_address = 0xC0C0;
  application.tiles[0].diagnostic_address = 0xD0D0;
  application.tiles[0].segments[0] = Segment{0x4C010, 0x1000, 0, 0x20, 0xFE0, 0x77};
  auto words = words_of(encode(application));
  capnp::FlatArrayMessageReader message(words);
  // Reading as AnyStruct takes positions from the encoded words, not from generated accessors.
  auto root = message.getRoot<capnp::AnyStruct>();
  // Interprets a pointer slot of a struct as a list of structs.
  auto pointer = [](capnp::AnyStruct::Reader object, unsigned slot) {
    return object.getPointerSection()[slot].getAs<capnp::AnyList>().as<capnp::List<capnp::AnyStruct>>();
  };
  // Slot numbers are fixed here: root slot 3 is read as the tile list and slot 7 as the host
  // exchange, so reordering pointers in the schema fails.
  auto tile = pointer(root, 3)[0];
  auto exchange = root.getPointerSection()[7].getAs<capnp::AnyStruct>();
  auto call = pointer(exchange, 2)[0];
  // Entries expecting zero, such as blob bytes 10 to 15 or segment bytes 28 to 31, require the
  // gaps after the last field to stay zero. A binding has only pointers, so it lists no fields.
  const Layout layouts[] = {
      {"application", root, 16, 11, {{0, 4, 2}, {4, 4, 0x4C000}, {8, 4, 0x9C000}, {12, 4, 0}}},
      {"blob", pointer(root, 2)[0], 16, 2, {{0, 8, 4096}, {8, 2, 1}, {10, 6, 0}}},
      {"tile", tile, 16, 1, {{0, 4, 3}, {4, 4, 0x4C013}, {8, 4, 0xC0C0}, {12, 4, 0xD0D0}}},
      {"segment", pointer(tile, 0)[0], 32, 0,
       {{0, 4, 0x4C010}, {4, 4, 0x1000}, {8, 4, 0}, {12, 4, 0xFE0}, {16, 8, 0x20}, {24, 4, 0x77}, {28, 4, 0}}},
      {"binding", pointer(root, 4)[0], 0, 4, {}},
      {"region slice", pointer(pointer(root, 5)[0], 3)[0], 24, 0, {{0, 4, 7}, {4, 4, 0x70000}, {8, 8, 0}, {16, 8, 24}}},
      {"host exchange", exchange, 16, 3, {{0, 4, 5}, {4, 4, 1}, {8, 8, 8}}},
      {"host page", pointer(exchange, 0)[1], 16, 0, {{0, 4, 2}, {4, 4, 0}, {8, 8, 8192}}},
      {"host call", call, 8, 3, {{0, 4, 9}, {4, 4, 2}}},
      {"host slice", pointer(call, 2)[0], 32, 0, {{0, 4, 2}, {4, 4, 0}, {8, 8, 64}, {16, 8, 0}, {24, 8, 24}}},
      {"entry point", pointer(root, 8)[0], 8, 1, {{0, 4, 1}, {4, 4, 3}}},
      {"config write", pointer(root, 10)[0], 8, 0, {{0, 4, 0x3044}, {4, 4, 0x800}}},
  };
  for (const Layout& layout : layouts) {
    EXPECT_EQ(layout.object.getDataSection().size(), layout.data_bytes) << layout.name;
    EXPECT_EQ(layout.object.getPointerSection().size(), layout.pointers) << layout.name;
    for (auto [offset, width, value] : layout.fields) {
      EXPECT_EQ(field(layout.object, offset, width), value) << layout.name << " byte " << offset;
    }
  }
  // Root slots 0 and 1 hold the version and target texts, slot 9 the 32-byte build digest and slot
  // 6 the weights list.
  auto text = [&](unsigned slot) { return root.getPointerSection()[slot].getAs<capnp::Text>(); };
  EXPECT_EQ(std::string_view(text(0).cStr()), "0.1.0");
  EXPECT_EQ(std::string_view(text(1).cStr()), "dad21");
  EXPECT_EQ(root.getPointerSection()[9].getAs<capnp::Data>().size(), 32u);
  EXPECT_EQ(root.getPointerSection()[6].getAs<capnp::AnyList>().as<capnp::List<capnp::AnyStruct>>()[0].getPointerSection()[1]
                .getAs<capnp::Text>().size(), 4u);  // weights[0].dtype "bf16"
}

// One edit applied to a valid encoded package, together with the exact message decode must then
// report.
struct Refusal {
  const char* name;
  std::function<void(schema::Application::Builder)> edit;
  const char* error;  // nullptr: the edited file still reads
};

// Adds a blob with the same digest and size as the first one. It holds either the raw 4096 zeros
// or a copy of the first blob's compressed data, so decoding meets two blobs with one digest.
void append_copy_of_first_blob(schema::Application::Builder root, schema::BlobCodec codec) {
  auto old = root.getBlobs().asReader();
  std::vector<std::uint8_t> first(4096, 0);
  // initBlobs replaces the list, so the old entries are first copied into a separate message and
  // copied back from it.
  capnp::MallocMessageBuilder keep;
  auto copy = keep.initRoot<schema::Application>().initBlobs(old.size());
  for (unsigned i = 0; i < old.size(); ++i) copy.setWithCaveats(i, old[i]);
  auto blobs = root.initBlobs(old.size() + 1);
  for (unsigned i = 0; i < old.size(); ++i) blobs.setWithCaveats(i, copy.asReader()[i]);
  auto extra = blobs[old.size()];
  extra.setSha256(copy.asReader()[0].getSha256());
  extra.setUncompressedSize(4096);
  extra.setCodec(codec);
  if (codec == schema::BlobCodec::RAW) {
    extra.setData(capnp::Data::Reader(first.data(), first.size()));
  } else {
    extra.setData(copy.asReader()[0].getData());
  }
}

// Cap'n Proto text keeps a terminating NUL after its bytes.
constexpr char bad_utf8[] = "a\xFF" "b";
// A length of 3 leaves the NUL outside the text; the reader reports the invalid byte at index 1.
capnp::Text::Reader bad_text() { return {bad_utf8, 3}; }

// Where a case makes two edits, as in header before blobs or validation before build digest, the
// expected message shows which check decode runs first.
const Refusal refusals[] = {
    {"schema version 1", [](auto root) { root.setSchemaVersion(1); }, "invalid package: incompatible package header"},
    {"target dad2", [](auto root) { root.setTarget("dad2"); }, "invalid package: incompatible package header"},
    {"target not UTF-8", [](auto root) { root.setTarget(bad_text()); },
     "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 1"},
    {"memory base", [](auto root) { root.setTileMemoryBase(0x4C004); }, "invalid package: incompatible package header"},
    {"memory size", [](auto root) { root.setTileMemorySize(0x9C004); }, "invalid package: incompatible package header"},
    {"header before blobs",
     [](auto root) {
       // Codec 2 on its own gives an enum error, so expecting the header error shows that the
       // header is checked before the blobs.
       root.setSchemaVersion(1);
       root.getBlobs()[0].setCodec(static_cast<schema::BlobCodec>(2));
     },
     "invalid package: incompatible package header"},
    {"compiler version not UTF-8", [](auto root) { root.setCompilerVersion(bad_text()); },
     "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 1"},
    {"raw blob byte changed", [](auto root) { root.getBlobs()[1].getData()[3] ^= 1; },
     "invalid package: blob digest mismatch"},
    {"short stored blob digest",
     [](auto root) {
       // A digest one byte short cannot match, and it is reported as a digest mismatch, not as a
       // separate length error.
       auto digest = root.getBlobs()[1].getSha256();
       std::vector<std::uint8_t> shorter(digest.begin(), digest.end() - 1);
       root.getBlobs()[1].setSha256(capnp::Data::Reader(shorter.data(), shorter.size()));
     },
     "invalid package: blob digest mismatch"},
    {"codec 2", [](auto root) { root.getBlobs()[0].setCodec(static_cast<schema::BlobCodec>(2)); },
     "unknown schema enum value: Enum value or union discriminant 2 was not present in the schema."},
    {"uncompressed size one short", [](auto root) { root.getBlobs()[0].setUncompressedSize(4095); },
     "I/O error: Destination buffer is too small"},
    {"uncompressed size larger than needed", [](auto root) { root.getBlobs()[0].setUncompressedSize(5000); },
     nullptr},
    {"uncompressed size beyond any allocation",
     [](auto root) { root.getBlobs()[0].setUncompressedSize(UINT64_MAX); }, nullptr},
    {"zstd frame truncated",
     [](auto root) {
       // Cutting the last two bytes of the zstd frame leaves the decompressor a source of the
       // wrong size.
       auto data = root.getBlobs()[0].getData();
       std::vector<std::uint8_t> cut(data.begin(), data.end() - 2);
       root.getBlobs()[0].setData(capnp::Data::Reader(cut.data(), cut.size()));
     },
     "I/O error: Src size is incorrect"},
    {"zstd frame garbage",
     [](auto root) {
       // Twelve copies of one byte carry no recognizable zstd frame header.
       std::vector<std::uint8_t> garbage(12, 0x55);
       root.getBlobs()[0].setData(capnp::Data::Reader(garbage.data(), garbage.size()));
     },
     "I/O error: Unknown frame descriptor"},
    {"blob stored raw instead",
     [](auto root) {
       // Storing as RAW a blob the writer would compress still reads; only the content must match
       // the digest.
       std::vector<std::uint8_t> zeros(4096, 0);
       root.getBlobs()[0].setCodec(schema::BlobCodec::RAW);
       root.getBlobs()[0].setData(capnp::Data::Reader(zeros.data(), zeros.size()));
     },
     nullptr},
    {"duplicate raw blob", [](auto root) { append_copy_of_first_blob(root, schema::BlobCodec::RAW); },
     "invalid package: duplicate package blob digest"},
    {"duplicate compressed blob", [](auto root) { append_copy_of_first_blob(root, schema::BlobCodec::ZSTD); },
     "invalid package: duplicate package blob digest"},
    {"tile entry point changed", [](auto root) { root.getTiles()[0].setEntryPoint(0x4C011); },
     "invalid package: build digest mismatch"},
    {"short build digest",
     [](auto root) {
       // 31 bytes can never equal a 32-byte digest.
       std::vector<std::uint8_t> digest(31, 0);
       root.setBuildDigest(capnp::Data::Reader(digest.data(), digest.size()));
     },
     "invalid package: build digest mismatch"},
    {"validation before build digest",
     [](auto root) {
       // 0x4C000 + 0x9C000 = 0xE8000, the first address past tile memory. The entry point change
       // also breaks the build digest, yet the segment error is expected, so validation runs
       // first.
       root.getTiles()[0].getSegments()[1].setAddress(0xE8000);
       root.getTiles()[0].setEntryPoint(1);
     },
     "invalid package: invalid segment on tile 0"},
    {"binding name not UTF-8",
     [](auto root) {
       // Replaces the inputs with one binding whose name holds invalid UTF-8.
       auto inputs = root.initInputs(1);
       inputs[0].setName(bad_text());
     },
     "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 1"},
    {"missing lists read as empty",
     [](auto root) {
       // Disowning leaves these pointers null, which must decode as empty lists rather than as an
       // error.
       root.disownHostExchange();
       root.disownEntryPoints();
     },
     nullptr},
    {"missing tiles", [](auto root) { root.disownTiles(); }, "invalid package: application has no tiles"},
};

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, ReportsTheFirstFailure) {
  const Refusal& refusal = GetParam();
  // Each case edits a fresh encoding of two_blob_application, so no case sees another's edit.
  auto bytes = edited(encode(two_blob_application()), refusal.edit);
  auto read = Application::decode(bytes);
  if (refusal.error == nullptr) {
    EXPECT_TRUE(read) << read.error().to_string();
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), refusal.error);
  }
}

// Parameter names may hold only letters, digits and underscores, so every other character becomes
// an underscore: "codec 2" becomes "codec_2".
INSTANTIATE_TEST_SUITE_P(Edits, Refused, ::testing::ValuesIn(refusals), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

TEST(PackageFile, RefusesBrokenFraming) {
  auto good = encode(two_blob_application());
  // Dropping 16 bytes leaves the segment two words shorter than its table announces.
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 16);
  std::vector<std::uint8_t> too_many_segments = {0xFF, 0xFF, 0, 0, 1, 0, 0, 0};
  // All three inputs fail in framing before any field is read, so each reports a Capnp error.
  for (const auto& bytes : {std::vector<std::uint8_t>{}, truncated, too_many_segments}) {
    auto read = Application::decode(bytes);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, PackageError::Kind::Capnp) << read.error().to_string();
  }
}

// The stream framing allows fewer than 512 segments; empty segments after
// the first still count.
TEST(PackageFile, RefusesTablesOf512SegmentsOrMore) {
  auto single = encode(two_blob_application());
  ASSERT_EQ(single[0], 0);  // one segment
  std::uint32_t words = 0;
  std::memcpy(&words, single.data() + 4, sizeof words);
  // Rebuilds the table for the given number of segments: the first segment holds every message
  // word and the rest are empty. Entries are padded to an even count so the data starts
  // word-aligned. 511 segments need 512 entries; 512 segments need 513, rounded up to 514.
  auto reframed = [&](std::uint32_t segments) {
    std::vector<std::uint32_t> table(segments + 1 + (segments + 1) % 2, 0);
    // The count field stores segments minus one.
    table[0] = segments - 1;
    table[1] = words;
    std::vector<std::uint8_t> bytes(table.size() * 4);
    std::memcpy(bytes.data(), table.data(), bytes.size());
    bytes.insert(bytes.end(), single.begin() + 8, single.end());
    return bytes;
  };
  EXPECT_TRUE(Application::decode(reframed(511)));
  auto refused = Application::decode(reframed(512));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Cap'n Proto error: Message has too many segments.");
}

// The library's description of a text without its terminator holds the
// byte found in its place, which may be anything; the report holds only the
// library's message.
TEST(PackageFile, ReportsATextWithoutItsTerminatorInTheLibrarysWords) {
  const auto good = encode(testing::rich_application());
  // The view includes the NUL after "0.1.0", 6 bytes in all, so the match is the stored text and
  // offset + 5 is its terminator.
  const std::string_view version("0.1.0", 6);
  auto at = std::search(good.begin(), good.end(), version.begin(), version.end());
  ASSERT_NE(at, good.end());
  for (char terminator : {'X', ';', ']', '\x01', '\xc3'}) {
    SCOPED_TRACE(static_cast<int>(terminator));
    auto bytes = good;
    bytes[static_cast<std::size_t>(at - good.begin()) + 5] = static_cast<std::uint8_t>(terminator);
    auto read = Application::decode(bytes);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), "Cap'n Proto error: Message contains text that is not NUL-terminated.");
  }
}

TEST(PackageFile, IgnoresBytesAfterTheMessage) {
  auto bytes = encode(two_blob_application());
  // Five extra bytes after the framed message are left unread.
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
  EXPECT_TRUE(Application::decode(bytes));
}

// A small message whose tiles all point at one shared list of segments
// would decode into tiles x segments records without the traversal bound.
TEST(PackageFile, BoundsTraversalOfAliasedLists) {
  constexpr std::uint64_t tiles = 2000, segments = 2000;
  std::vector<std::uint64_t> w;
  // Struct pointer: tag 0 in bits 0 to 1, the word offset from the word after the pointer in bits
  // 2 to 31, data words in bits 32 to 47 and the pointer count in bits 48 to 63.
  auto struct_pointer = [](std::int64_t offset, std::uint64_t data, std::uint64_t pointers) {
    return (static_cast<std::uint64_t>(offset) << 2 & 0xFFFFFFFCu) | data << 32 | pointers << 48;
  };
  // List pointer: tag 1, the offset as above, element size code in bits 32 to 34 and the element
  // count in bits 35 to 63. For code 7, a composite list, the count is the total number of words.
  auto list_pointer = [](std::int64_t offset, std::uint64_t size_code, std::uint64_t count) {
    return 1 | (static_cast<std::uint64_t>(offset) << 2 & 0xFFFFFFFCu) | size_code << 32 | count << 35;
  };
  // 2 data words (16 bytes) and 11 pointers, matching the application layout checked above.
  w.push_back(struct_pointer(0, 2, 11));                      // 0: root
  // Bytes 0 to 3 hold schema version 2 and bytes 4 to 7 hold the memory base, as the application
  // layout expects.
  w.push_back(2 | std::uint64_t{0x4C000} << 32);             // 1: version, base
  w.push_back(0x9C000);                                      // 2: size
  for (int i = 0; i < 11; ++i) w.push_back(0);               // 3..13: pointers
  std::size_t target = w.size();
  w.push_back(0x0000003132646164);                           // "dad21\0"
  // Slot 1 at word 4 is the target, a byte list (code 2) of 6 bytes; the offset counts from word
  // 5, just after the pointer.
  w[3 + 1] = list_pointer(static_cast<std::int64_t>(target) - 5, 2, 6);
  std::size_t tile_list = w.size();
  // Slot 3 at word 6 is the tile list, a composite list of tiles × 3 words, each tile being 2 data
  // words and 1 pointer.
  w[3 + 3] = list_pointer(static_cast<std::int64_t>(tile_list) - 7, 7, tiles * 3);
  w.push_back(struct_pointer(tiles, 2, 1));                  // tag
  std::size_t first_tile = w.size();
  for (std::uint64_t i = 0; i < tiles; ++i) w.insert(w.end(), {i, 0, 0});
  std::size_t segment_list = w.size();
  w.push_back(struct_pointer(segments, 4, 0));
  for (std::uint64_t i = 0; i < segments; ++i) w.insert(w.end(), {0, 0, 0, 0});
  // Every tile's pointer, its third word, targets the same segment list. About 14000 words would
  // then expand into 2000 × 2000 = 4,000,000 segment records, so decode must stop at the traversal
  // limit.
  for (std::uint64_t i = 0; i < tiles; ++i) {
    std::size_t at = first_tile + i * 3 + 2;
    // The offset counts from the word after the pointer, hence the extra minus 1.
    w[at] = list_pointer(static_cast<std::int64_t>(segment_list) - static_cast<std::int64_t>(at) - 1, 7, segments * 4);
  }
  std::vector<std::uint8_t> bytes(8 + w.size() * 8);
  // Single-segment header: count minus one is 0 and the one size is the total word count.
  std::uint32_t header[2] = {0, static_cast<std::uint32_t>(w.size())};
  std::memcpy(bytes.data(), header, 8);
  std::memcpy(bytes.data() + 8, w.data(), w.size() * 8);
  auto read = Application::decode(bytes);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, PackageError::Kind::Capnp);
  EXPECT_NE(read.error().detail.find("traversal limit"), std::string::npos) << read.error().detail;
}

// A pipe has no size ahead of reading; the reader collects it whole.
TEST(PackageFile, ReadsFromAPipe) {
  auto bytes = encode(two_blob_application());
  ASSERT_LT(bytes.size(), 4096u);  // fits the pipe without a reader
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The whole package is written and the write end closed before reading, so read meets end of
  // file right after the message, with no second thread.
  ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(ends[1]);
  auto read = Application::read(ends[0]);
  ::close(ends[0]);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, two_blob_application());
}

TEST(PackageFile, WritesNothingForAnInvalidApplication) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // A default Application has no tiles, so validation fails before anything is written and the
  // file stays at size 0.
  auto written = Application{}.write(fileno(file));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(), "invalid package: application has no tiles");
  EXPECT_EQ(::lseek(fileno(file), 0, SEEK_END), 0);
  std::fclose(file);
}

TEST(PackageFile, ReportsAnUnreadableDescriptor) {
  // -1 is never a valid descriptor; the OS error is carried inside a Cap'n Proto error.
  auto read = Application::read(-1);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "Cap'n Proto error: Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace dad_package

namespace dad_package {
namespace {

// Every single-byte corruption and every truncation of a small package
// decodes to an application or an error value, never a crash or a hang.
TEST(PackageFile, SurvivesCorruptionOfEveryByte) {
  auto good = encode(testing::rich_application());
  for (std::size_t at = 0; at < good.size(); ++at) {
    // XOR with 0x01, 0x80 and 0xFF flips the lowest bit, the highest bit or every bit of the byte;
    // only termination is checked.
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      auto bytes = good;
      bytes[at] ^= flip;
      (void)Application::decode(bytes);
    }
    (void)Application::decode(std::span(good).first(at));
  }
}

}  // namespace
}  // namespace dad_package
