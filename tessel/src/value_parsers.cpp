// Value parsers of the command line. The value-pair parsers split at the
// first "=" only and never trim, so names and paths keep every byte given.
#include "tessel/value_parsers.hpp"

#include <limits>

#include "dad_common/number_text.hpp"
#include "dad_common/result.hpp"
#include "dad_common/text.hpp"

namespace tessel {

namespace {

// Non-path values are text: refuse bytes that are not UTF-8 before any
// other reading.
std::optional<std::string> text_fault(std::string_view text) {
  // The decoder's own message is kept after the prefix, so the refusal says where the bytes went
  // wrong, for example "of 1 bytes from index 1".
  if (auto fault = dad_common::utf8_error(text)) return "invalid UTF-8 text: " + *fault;
  return std::nullopt;
}

// Numbers of a fixed width are refused outside the width with the range in
// the message; other faults keep the integer parser's message.
template <typename T>
[[nodiscard]] Parsed<T> parse_fixed(std::string_view text) {
  if (auto fault = text_fault(text)) return std::unexpected(*fault);
  constexpr std::uint64_t max = std::numeric_limits<T>::max();
  // The text is read at the full 64-bit width, so a value that is too wide reaches the check below
  // and gets the range message: "65536" for std::uint16_t gives "65536 is not in 0..=65535".
  DAD_TRY_ASSIGN(const std::uint64_t value,
                 dad_common::parse_unsigned(text, std::numeric_limits<std::uint64_t>::max()));
  if (value > max) return std::unexpected(std::string(text) + " is not in 0..=" + std::to_string(max));
  return static_cast<T>(value);
}

}  // namespace

// A lowercase "0x" prefix selects base 16. "0X10" keeps its prefix and so fails in base 10, and
// "0x" alone leaves empty text, which the integer parser refuses. The 32-bit bound here is passed
// to parse_unsigned, so overflow keeps that parser's own message.
Parsed<std::uint32_t> parse_u32(std::string_view text) {
  if (auto fault = text_fault(text)) return std::unexpected(*fault);
  unsigned base = 10;
  if (text.starts_with("0x")) {
    text.remove_prefix(2);
    base = 16;
  }
  DAD_TRY_ASSIGN(const std::uint64_t value,
                 dad_common::parse_unsigned(text, std::numeric_limits<std::uint32_t>::max(), base));
  return static_cast<std::uint32_t>(value);
}

Parsed<std::pair<std::string, std::uint32_t>> parse_symbol(std::string_view text) {
  if (auto fault = text_fault(text)) return std::unexpected(*fault);
  // The split is at the first "=", so anything after it, including more "=", goes to parse_u32.
  auto equals = text.find('=');
  if (equals == std::string_view::npos) return std::unexpected("expected NAME=VALUE");
  if (equals == 0) return std::unexpected("symbol name is empty");
  // "s=" passes empty text to parse_u32, and its refusal message is passed on as it stands.
  DAD_TRY_ASSIGN(const std::uint32_t value, parse_u32(text.substr(equals + 1)));
  return std::pair{std::string(text.substr(0, equals)), value};
}

Parsed<std::pair<std::string, Path>> parse_named_path(std::string_view text) {
  if (auto fault = text_fault(text)) return std::unexpected(*fault);
  auto equals = text.find('=');
  if (equals == std::string_view::npos) return std::unexpected("expected NAME=PATH");
  // Both sides must be non-empty. The path keeps any further "=": "a=b=c" gives name "a" and path
  // "b=c".
  if (equals == 0 || equals + 1 == text.size()) return std::unexpected("expected non-empty NAME=PATH");
  return std::pair{std::string(text.substr(0, equals)), Path(std::string(text.substr(equals + 1)))};
}

// Without "=" the filter has a name and no value. With "=" the value may be empty: "k=" gives the
// value "", which differs from having no value at all.
Parsed<dad_profile::MetadataFilter> parse_metadata_filter(std::string_view text) {
  if (auto fault = text_fault(text)) return std::unexpected(*fault);
  auto equals = text.find('=');
  dad_profile::MetadataFilter filter;
  filter.name = std::string(text.substr(0, equals));
  if (equals != std::string_view::npos) filter.value = std::string(text.substr(equals + 1));
  // The check runs after the split, so "=v", "=" and "" are all refused in the same way.
  if (filter.name.empty()) return std::unexpected("metadata filter name is empty");
  return filter;
}

// Paths skip the UTF-8 check, so they keep any bytes; only empty text is refused.
Parsed<Path> parse_path(std::string_view text) {
  if (text.empty()) return std::unexpected("a path must not be empty");
  return Path(std::string(text));
}

Parsed<std::string> parse_text(std::string_view text) {
  if (auto fault = text_fault(text)) return std::unexpected(*fault);
  return std::string(text);
}

Parsed<std::uint16_t> parse_decimal_u16(std::string_view text) { return parse_fixed<std::uint16_t>(text); }
Parsed<std::uint32_t> parse_decimal_u32(std::string_view text) { return parse_fixed<std::uint32_t>(text); }
Parsed<std::uint64_t> parse_decimal_u64(std::string_view text) { return parse_fixed<std::uint64_t>(text); }

// The upper bound is std::size_t's maximum, so parse_unsigned rejects anything wider; there is no
// range message, unlike the fixed-width parsers.
Parsed<std::size_t> parse_word(std::string_view text) {
  if (auto fault = text_fault(text)) return std::unexpected(*fault);
  DAD_TRY_ASSIGN(const std::uint64_t value, dad_common::parse_unsigned(text, std::numeric_limits<std::size_t>::max()));
  return static_cast<std::size_t>(value);
}

}  // namespace tessel
