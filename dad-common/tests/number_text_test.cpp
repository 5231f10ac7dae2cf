/*
 * Tests parse_unsigned, which reads digits in a given base up to a maximum and reports the first
 * fault found from the left, and fixed_decimal, which writes a double with a fixed number of
 * decimals rounded half to even on its exact binary value.
 */
#include "dad_common/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dad_common {
namespace {

TEST(ParseUnsigned, StopsAtTheFirstFaultFromTheLeft) {
  struct Case {
    std::string_view text;
    std::uint64_t max;
    unsigned base;
    std::string_view result;  // the value in decimal, or the message
  };
  constexpr auto u64 = std::numeric_limits<std::uint64_t>::max();
  // One leading '+' is allowed but needs a digit after it, and leading zeros never overflow.
  // "99999999999x" exceeds the maximum before reaching the x, while "1x99999999999" hits the x
  // first, so the fault met first decides the message.
  const Case cases[] = {
      {"18446744073709551615", u64, 10, "18446744073709551615"},
      {"18446744073709551616", u64, 10, "number too large to fit in target type"},
      {"256", 255, 10, "number too large to fit in target type"},
      {"255", 255, 10, "255"},
      {"000000000000000000000000001", u64, 10, "1"},
      {"+0", u64, 10, "0"},
      {"fF", u64, 16, "255"},
      {"", u64, 10, "cannot parse integer from empty string"},
      {"+", u64, 10, "invalid digit found in string"},
      {"++1", u64, 10, "invalid digit found in string"},
      {"a", u64, 10, "invalid digit found in string"},
      {"99999999999x", 0xffffffff, 10, "number too large to fit in target type"},
      {"1x99999999999", 0xffffffff, 10, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_unsigned(c.text, c.max, c.base);
    EXPECT_EQ(parsed ? std::to_string(*parsed) : parsed.error(), c.result) << c.text;
  }
}

TEST(FixedDecimal, RoundsTheBinaryValueHalfToEven) {
  const std::tuple<double, int, std::string_view> cases[] = {
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {2.5, 0, "2"},
      {1.0 / 3.0, 6, "0.333333"},
      {-0.0, 6, "-0.000000"},
      {std::nan(""), 6, "NaN"},
      {-std::nan(""), 6, "NaN"},
      {std::numeric_limits<double>::infinity(), 2, "inf"},
      {-std::numeric_limits<double>::infinity(), 2, "-inf"},
  };
  for (auto [value, decimals, text] : cases) EXPECT_EQ(fixed_decimal(value, decimals), text) << value;
  // 1e308 has 309 integer digits, and a point plus nine decimals gives 319 characters, with no
  // exponent form.
  EXPECT_EQ(fixed_decimal(1e308, 9).size(), 309u + 10u);
}

}  // namespace
}  // namespace dad_common
