/*
 * Tests the JSON helpers: float_text writes a double with the shortest digits, in plain or
 * exponent form, and writes null for NaN and infinity; float_debug_text is a variant that uses
 * plain form from a different threshold and names non-finite values. dump writes nlohmann
 * documents either compactly or pretty, keeping insertion order for ordered_json, sorting the keys
 * of plain json by bytes, and escaping strings.
 */
#include "dad_common/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dad_common::json {
namespace {

TEST(FloatText, ShortestDigitsInPlainOrExponentForm) {
  // Plain form covers 1e-5 up to 1e15, and exponent form starts at 9.9e-6 and at 1e16; whole
  // numbers in plain form keep ".0", while the exponent form drops it and writes a sign only for a
  // positive exponent.
  const std::pair<double, std::string_view> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {80.0, "80.0"},
      {7.5e-5, "0.000075"},
      {1e-5, "0.00001"},
      {9.9e-6, "9.9e-6"},
      {1e-7, "1e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e17, "1.5e+17"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  // The expected text is streamed so that a failing row names itself.
  for (auto [value, text] : cases) EXPECT_EQ(float_text(value), text) << text;
}

// Plain form begins at 1e-4 here, so 9e-5 already switches to an exponent, and non-finite values
// print as NaN and -inf instead of null.
TEST(FloatDebugText, PlainFromOneTenThousandth) {
  const std::pair<double, std::string_view> cases[] = {
      {1e-4, "0.0001"},
      {9e-5, "9e-5"},
      {1.0, "1.0"},
      {std::nan(""), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(float_debug_text(value), text) << text;
}

TEST(JsonDump, CompactHasNoBlanksAndKeepsFieldOrder) {
  // ordered_json keeps insertion order, so "zeta" stays first; the largest unsigned 64-bit value
  // prints exactly and 0.5 prints in float form.
  nlohmann::ordered_json record = {{"zeta", 1},
                                   {"alpha", nlohmann::ordered_json::array({1, 2})},
                                   {"empty", nlohmann::ordered_json::object()},
                                   {"none", nullptr},
                                   {"flag", true},
                                   {"big", 18446744073709551615ull},
                                   {"neg", -5},
                                   {"half", 0.5}};
  EXPECT_EQ(
      dump(record, false),
      R"({"zeta":1,"alpha":[1,2],"empty":{},"none":null,"flag":true,"big":18446744073709551615,"neg":-5,"half":0.5})");
}

TEST(JsonDump, FreeFormObjectsSortKeysByBytes) {
  // Byte order puts "10" before "2" and "B" before "a", and the multi-byte key comes last because
  // its first byte is above every ASCII byte.
  nlohmann::json document = {{"10", 0}, {"2", 0}, {"1", 0}, {"B", 0}, {"a", 0}, {"\xc3\xa9", 0}};
  EXPECT_EQ(dump(document, false), "{\"1\":0,\"10\":0,\"2\":0,\"B\":0,\"a\":0,\"\xc3\xa9\":0}");
}

TEST(JsonDump, PrettyUsesTwoBlanksPerLevelAndOneElementPerLine) {
  nlohmann::ordered_json record = {{"rows", {1, 2}},
                                   {"none", nlohmann::ordered_json::array()},
                                   {"inner", {{"k", "v"}}},
                                   {"map", nlohmann::ordered_json::object()}};
  // Empty containers stay on one line as [] and {}; each element of a non-empty container gets its
  // own line indented two blanks per level, and keys are followed by ": ".
  EXPECT_EQ(dump(record, true),
            "{\n"
            "  \"rows\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"none\": [],\n"
            "  \"inner\": {\n"
            "    \"k\": \"v\"\n"
            "  },\n"
            "  \"map\": {}\n"
            "}");
  // An empty top-level array or a scalar is written without any newline even in pretty form.
  EXPECT_EQ(dump(nlohmann::json::array(), true), "[]");
  EXPECT_EQ(dump(nlohmann::json(3), true), "3");
}

TEST(JsonDump, EscapesQuotesBackslashesAndControlCharactersOnly) {
  std::string text = "\"\\\b\f\n\r\t\x01\x1f/\x7f\xc3\xa9\xf0\x9f\x98\x80";
  // The NUL is appended on its own, because inside the literal it would end the C string.
  text += '\0';
  EXPECT_EQ(dump(nlohmann::json(text), false),
            "\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\x7f\xc3\xa9\xf0\x9f\x98\x80\\u0000\"");
  // Bytes that are not UTF-8 never reach the document.
  EXPECT_EQ(dump(nlohmann::json(std::string("a\xff"
                                            "b")),
                 false),
            "\"a\xef\xbf\xbd"
            "b\"");
}

}  // namespace
}  // namespace dad_common::json
