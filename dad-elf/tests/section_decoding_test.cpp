// The two decoders the module writes itself: compact relocation sections
// and compressed section contents.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include "crel.hpp"
#include "elf_builder.hpp"
#include "elf_object.hpp"
#include "section_compression.hpp"

namespace dad_elf {
namespace {

bool operator==(const Relocation& a, const Relocation& b) {
  return a.offset == b.offset && a.type == b.type && a.symbol == b.symbol && a.addend == b.addend;
}

TEST(DecodeCrel, ReadsWhatTheEncoderWrote) {
  const std::vector<elf_builder::Relocation> entries{
      {0, 1, 4, 0}, {4, 1, 4, -8}, {0x12345, 300, 17, 0x7FFFFFFF}, {0x12345, 2, 0, -0x7FFFFFFF - 1}, {8, 0, 1, 3}};
  for (bool addends : {true, false}) {
    auto decoded = decode_crel(elf_builder::encode_crel(entries, addends));
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      EXPECT_TRUE(((*decoded)[i] == Relocation{e.offset, e.type, e.symbol, addends ? e.addend : 0})) << i;
    }
  }
}

TEST(DecodeCrel, AppliesTheOffsetShift) {
  // One entry, shift 2: an offset delta of 3 means byte offset 12.
  auto decoded = decode_crel(std::vector<std::uint8_t>{0x0A, 0x0E, 0x05});
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->size(), 1u);
  EXPECT_EQ((*decoded)[0].offset, 12u);
  EXPECT_EQ((*decoded)[0].type, 5u);
}

TEST(DecodeCrel, RefusesMalformedEncodings) {
  const std::vector<std::vector<std::uint8_t>> cases{
      {},                                                                  // no header
      {0x80},                                                              // header cut short
      {0x18, 0x03},                                                        // three entries, one byte
      {0x08, 0x83},                                                        // offset continuation missing
      {0x08, 0x01},                                                        // symbol delta missing
      {0x08, 0x02, 0x80},                                                  // type delta cut short
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},        // count far beyond the bytes
      {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},  // header wider than 64 bits
  };
  for (const auto& bytes : cases) EXPECT_FALSE(decode_crel(bytes).has_value()) << bytes.size();
  EXPECT_TRUE(decode_crel(std::vector<std::uint8_t>{0x00})->empty());
}

std::vector<std::uint8_t> header(std::uint32_t type, std::uint32_t size) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t word : {type, size, 1u}) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  }
  return bytes;
}

std::vector<std::uint8_t> compressed(std::uint32_t type, const std::vector<std::uint8_t>& data, std::uint32_t claimed) {
  std::vector<std::uint8_t> bytes = header(type, claimed);
  std::vector<std::uint8_t> stream(std::max(compressBound(data.size()), ZSTD_compressBound(data.size())));
  std::size_t length = stream.size();
  if (type == compression_zlib) {
    uLongf out = length;
    compress(stream.data(), &out, data.data(), data.size());
    length = out;
  } else {
    length = ZSTD_compress(stream.data(), stream.size(), data.data(), data.size(), 3);
  }
  bytes.insert(bytes.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
  return bytes;
}

TEST(DecompressSection, InflatesZlibAndZstdToExactlyTheRecordedSize) {
  std::vector<std::uint8_t> data(300000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 / 13);
  for (std::uint32_t type : {compression_zlib, compression_zstd}) {
    SCOPED_TRACE(type);
    auto ok = decompress_section(compressed(type, data, static_cast<std::uint32_t>(data.size())), 4);
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
    EXPECT_EQ(*ok, data);
    EXPECT_EQ(decompress_section(compressed(type, data, 299999), 4).error().message,
              "compressed section 4: decompressed size differs from its header");
    EXPECT_EQ(decompress_section(compressed(type, data, 300001), 4).error().message,
              "compressed section 4: decompressed size differs from its header");
    EXPECT_TRUE(decompress_section(compressed(type, {}, 0), 4).has_value());
  }
}

// A header may claim 4 GiB over a stream of a few bytes; the buffer grows
// only with what the stream yields, so this fails fast and small.
TEST(DecompressSection, AClaimedSizeAloneAllocatesNothingLarge) {
  for (std::uint32_t type : {compression_zlib, compression_zstd}) {
    auto result = decompress_section(compressed(type, {1, 2, 3}, 0xFFFFFFFF), 2);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "compressed section 2: decompressed size differs from its header");
  }
}

TEST(DecompressSection, RefusesDamagedInput) {
  EXPECT_EQ(decompress_section(std::vector<std::uint8_t>(11, 0), 1).error().message,
            "compressed section 1: header is truncated");
  EXPECT_EQ(decompress_section(header(9, 0), 1).error().message, "compressed section 1: unknown compression type 9");
  auto zlib_cut = compressed(compression_zlib, std::vector<std::uint8_t>(1000, 7), 1000);
  zlib_cut.resize(zlib_cut.size() - 4);
  EXPECT_EQ(decompress_section(zlib_cut, 1).error().message, "compressed section 1: zlib stream is truncated");
  auto zstd_cut = compressed(compression_zstd, std::vector<std::uint8_t>(1000, 7), 1000);
  zstd_cut.resize(zstd_cut.size() - 2);
  EXPECT_EQ(decompress_section(zstd_cut, 1).error().message, "compressed section 1: zstd stream is truncated");
  EXPECT_FALSE(decompress_section(header(compression_zstd, 4), 1).has_value());
  auto garbage = header(compression_zlib, 4);
  garbage.insert(garbage.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  EXPECT_FALSE(decompress_section(garbage, 1).has_value());
}

// A compressed CREL section of `count` entries (all zero deltas) followed by
// `padding` bytes that no entry uses.
std::vector<std::uint8_t> object_with_compressed_crel(std::size_t count, std::size_t padding,
                                                      std::uint32_t& text) {
  std::vector<std::uint8_t> data;
  elf_builder::put_uleb(data, std::uint64_t{count} << 3);
  data.resize(data.size() + count + padding, 0);
  elf_builder::ObjectBuilder builder;
  text = builder.add_code(".text", std::vector<std::uint8_t>(8, 0));
  elf_builder::ObjectBuilder::Section crel{".crel.text", elf_builder::sht_crel, elf_builder::shf_compressed, 1,
                                           compressed(compression_zstd, data, static_cast<std::uint32_t>(data.size()))};
  crel.info = text;
  crel.link_to_symtab = true;
  builder.add_section(crel);
  return builder.build();
}

// Decoded entries cost sixteen bytes each, so a compressed section may not
// hold more of them than the file has bytes, nor claim more bytes than that
// many entries could fill; such a section is passed over like any other
// that cannot be read.
TEST(ElfObject, CompressedCrelSectionsAreHeldToTheFileSize) {
  const struct {
    std::size_t count, padding, expected;
  } cases[] = {{3, 0, 3}, {3, 100, 3}, {100000, 0, 0}, {3, 200000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " entries, " << c.padding << " bytes of padding");
    std::uint32_t text = 0;
    const auto bytes = object_with_compressed_crel(c.count, c.padding, text);
    ASSERT_LT(bytes.size(), 1000u);
    auto object = ElfObject::parse(bytes);
    ASSERT_TRUE(object.has_value()) << object.error().message;
    EXPECT_EQ(object->relocations(text).size(), c.expected);
  }
}

}  // namespace
}  // namespace dad_elf
