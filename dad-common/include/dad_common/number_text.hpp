// Number texts fixed to the byte: the standard integer parser (its three
// messages) and fixed-decimal formatting with round-half-even.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace dad_common {

// Reads one optional leading "+" and then digits of `base` (2 to 16, either
// case), left to right, stopping at the first fault: a character that is not
// a digit gives "invalid digit found in string", a digit that takes the value
// above `max` gives "number too large to fit in target type". An empty text
// gives "cannot parse integer from empty string"; a lone "+" is an invalid
// digit.
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max, unsigned base = 10);

// `value` with exactly `decimals` digits after the point, the exact binary
// value rounded half to even; "NaN", "inf" and "-inf" for non-finite values.
std::string fixed_decimal(double value, int decimals);

}  // namespace dad_common
