// The integer parser every numeric option and manifest number goes through,
// and fixed-decimal output. Library parsers each differ somewhere (strtoul
// skips blanks and wraps "-1", from_chars refuses "+"), so the scan is ours.
#include "dad_common/number_text.hpp"

#include <cmath>
#include <cstdio>

namespace dad_common {

namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max, unsigned base) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+' && digits.size() > 1) digits.remove_prefix(1);
  std::uint64_t value = 0;
  for (char c : digits) {
    int digit = digit_value(c);
    if (digit >= static_cast<int>(base)) return std::unexpected("invalid digit found in string");
    std::uint64_t next = 0;
    if (__builtin_mul_overflow(value, std::uint64_t{base}, &next) ||
        __builtin_add_overflow(next, static_cast<std::uint64_t>(digit), &next) || next > max) {
      return std::unexpected("number too large to fit in target type");
    }
    value = next;
  }
  return value;
}

std::string fixed_decimal(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // snprintf rounds the exact binary value half to even; 400 bytes hold any
  // double's integer part with the decimals the program asks for.
  char buffer[400];
  if (decimals < 0) decimals = 0;
  if (decimals > 60) decimals = 60;
  int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  if (length < 0) return {};
  return std::string(buffer, static_cast<std::size_t>(length) < sizeof buffer ? length : sizeof buffer - 1);
}

}  // namespace dad_common
