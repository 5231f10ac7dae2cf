// Typed values of command-line arguments. Each parser takes the argument's
// text and returns the value or the message the usage error carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "dad_profile/metadata_filter.hpp"
#include "tessel/command.hpp"

namespace tessel {

template <typename T>
using Parsed = std::expected<T, std::string>;

// "0x" (lower-case x) then hexadecimal digits of either case, otherwise
// decimal; both through the standard integer parser.
[[nodiscard]] Parsed<std::uint32_t> parse_u32(std::string_view text);
// NAME=VALUE, split at the first "=", VALUE through parse_u32.
[[nodiscard]] Parsed<std::pair<std::string, std::uint32_t>> parse_symbol(std::string_view text);
// NAME=PATH, split at the first "="; later "=" belong to the path.
[[nodiscard]] Parsed<std::pair<std::string, Path>> parse_named_path(std::string_view text);
// NAME or NAME=VALUE; "k=" has an empty value, "k" none.
[[nodiscard]] Parsed<dad_profile::MetadataFilter> parse_metadata_filter(std::string_view text);

// The plain value types of the command table.
[[nodiscard]] Parsed<Path> parse_path(std::string_view text);
[[nodiscard]] Parsed<std::string> parse_text(std::string_view text);
[[nodiscard]] Parsed<std::uint16_t> parse_decimal_u16(std::string_view text);
[[nodiscard]] Parsed<std::uint32_t> parse_decimal_u32(std::string_view text);
[[nodiscard]] Parsed<std::uint64_t> parse_decimal_u64(std::string_view text);
// A machine word through the standard integer parser, its message unchanged.
[[nodiscard]] Parsed<std::size_t> parse_word(std::string_view text);

}  // namespace tessel
