/*
 * Tests the value parsers: parse_u32 for decimal or lower-case 0x hex, NAME=VALUE and NAME=PATH
 * splitting, metadata filters, fixed-width decimals, and UTF-8 text compared with paths. Refusals
 * are message strings, and the cases compare them exactly.
 */
#include "tessel/value_parsers.hpp"

#include <gtest/gtest.h>

namespace tessel {
namespace {

// The integer parser's own messages, reused by several parsers here.
constexpr std::string_view empty = "cannot parse integer from empty string";
constexpr std::string_view invalid = "invalid digit found in string";
constexpr std::string_view too_large = "number too large to fit in target type";

struct U32Case {
  std::string_view text;
  std::uint32_t value;
  std::string_view message;  // empty: accepted
};

TEST(ParseU32, ReadsDecimalAndLowerCaseHexPrefixWithTheIntegerParserMessages) {
  // After the 0x prefix the digits are read like decimal ones, so "0x+1f" is 31 and hex letters
  // may be either case, while an upper-case X is refused. "99999999999x" overflows before reaching
  // x, but "1x99999999999" hits x first.
  const U32Case cases[] = {
      {"16", 16, ""},
      {"0x10", 16, ""},
      {"+16", 16, ""},
      {"0x+1f", 31, ""},
      {"0xFfFf", 0xffff, ""},
      {"007", 7, ""},
      {"4294967295", 0xffffffff, ""},
      {"0xffffffff", 0xffffffff, ""},
      {"0X10", 0, invalid},
      {"0x", 0, empty},
      {"", 0, empty},
      {"+", 0, invalid},
      {"-5", 0, invalid},
      {" 5", 0, invalid},
      {"5 ", 0, invalid},
      {"+-1", 0, invalid},
      {"1_000", 0, invalid},
      {"0x1g", 0, invalid},
      {"4294967296", 0, too_large},
      {"0x100000000", 0, too_large},
      {"99999999999x", 0, too_large},
      {"1x99999999999", 0, invalid},
  };
  for (const auto& c : cases) {
    auto parsed = parse_u32(c.text);
    // An empty expected message marks a case that must parse.
    if (c.message.empty()) {
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(*parsed, c.value) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error(), c.message) << c.text;
    }
  }
}

TEST(ParseSymbol, SplitsAtTheFirstEqualsSign) {
  // The hex prefix applies to the value, so 0x40 is 64.
  auto symbol = parse_symbol("start=0x40");
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->first, "start");
  EXPECT_EQ(symbol->second, 64u);
  // The name is kept as written, spaces included.
  auto spaced = parse_symbol(" a =1");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->first, " a ");

  // Only the first '=' splits, so in "a=b=1" the text "b=1" goes to the number parser and fails
  // there.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {"=5", "symbol name is empty"},
      {"start", "expected NAME=VALUE"},
      {"start=", std::string_view(empty)},
      {"a=b=1", std::string_view(invalid)},
      {"a=4294967296", std::string_view(too_large)},
  };
  for (auto [text, message] : refusals) {
    auto parsed = parse_symbol(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
}

TEST(ParseNamedPath, KeepsLaterEqualsSignsInThePath) {
  // Text after the first '=' belongs to the path, later '=' signs included.
  auto named = parse_named_path("a=b=c");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->first, "a");
  EXPECT_EQ(named->second, Path("b=c"));

  // Each side must be non-empty, and text with no '=' at all gets a different message.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {"=x", "expected non-empty NAME=PATH"},
      {"x=", "expected non-empty NAME=PATH"},
      {"=", "expected non-empty NAME=PATH"},
      {"x", "expected NAME=PATH"},
      {"", "expected NAME=PATH"},
  };
  for (auto [text, message] : refusals) {
    auto parsed = parse_named_path(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
}

TEST(ParseMetadataFilter, DistinguishesAnEmptyValueFromNone) {
  // With no '=', value stays empty; "k=" gives an empty string instead.
  auto bare = parse_metadata_filter("k");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name, "k");
  EXPECT_FALSE(bare->value.has_value());

  auto empty_value = parse_metadata_filter("k=");
  ASSERT_TRUE(empty_value);
  EXPECT_EQ(empty_value->value, std::optional<std::string>(""));

  auto nested = parse_metadata_filter("k=a=b");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->value, std::optional<std::string>("a=b"));

  // A filter with an empty name is refused whether or not it has an '='.
  for (std::string_view text : {"=v", "", "="}) {
    auto parsed = parse_metadata_filter(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "metadata filter name is empty");
  }
}

TEST(FixedWidthNumbers, RefuseValuesOutsideTheirWidth) {
  EXPECT_EQ(parse_decimal_u16("65535"), 65535);
  // The u16 and u32 parsers name their allowed range, while the u64 parser and parse_word report
  // the integer parser's overflow message; all of them refuse hex and minus signs.
  EXPECT_EQ(parse_decimal_u16("65536").error(), "65536 is not in 0..=65535");
  EXPECT_EQ(parse_decimal_u32("4294967296").error(), "4294967296 is not in 0..=4294967295");
  EXPECT_EQ(parse_decimal_u64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(parse_decimal_u64("18446744073709551616").error(), too_large);
  EXPECT_EQ(parse_decimal_u16("0x10").error(), invalid);
  EXPECT_EQ(parse_decimal_u16("-1").error(), invalid);
  EXPECT_EQ(parse_word("").error(), empty);
  EXPECT_EQ(parse_word("18446744073709551616").error(), too_large);
}

TEST(TextValues, RefuseBytesThatAreNotUtf8WhilePathsKeepThem) {
  // parse_text reports the index of the bad UTF-8 byte, while parse_path keeps raw bytes and
  // refuses only empty text.
  EXPECT_EQ(parse_text("a\xff").error(), "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 1");
  EXPECT_EQ(parse_path("a\xff").value(), Path("a\xff"));
  EXPECT_EQ(parse_path("").error(), "a path must not be empty");
}

}  // namespace
}  // namespace tessel
