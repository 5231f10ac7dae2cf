// Host manifest parser. Each line loses its comment, is split at runs of
// Unicode white space and is then picked by its token count first and its
// keyword second, so that a known keyword with the wrong arity is refused
// like an unknown one. Numbers are plain decimal of a fixed width; their
// errors carry no line number, unlike the line errors.
#include "tessel/host_manifest.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "dad_common/number_text.hpp"
#include "dad_common/result.hpp"

namespace tessel {

namespace {

using dad_package::HostExchange;
using Tokens = std::span<const std::string_view>;

// The position in `calls` of the first call of each name, so that a slice
// line finds its call without scanning all the calls before it.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using CallIndex = std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>>;

// What a line may change: the protocol, and the index of its calls.
struct Protocol {
  HostExchange exchange;
  CallIndex first_call;
};

// Whether the line was applied; false when it names a call not defined yet.
using Applied = std::expected<bool, Error>;

// Length in bytes of the white-space character starting at `at`, or 0.
// The White_Space property set: U+0009-000D, 0020, 0085, 00A0, 1680,
// 2000-200A, 2028, 2029, 202F, 205F, 3000.
std::size_t white_space_length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
  unsigned first = byte(0);
  if ((first >= 0x09 && first <= 0x0D) || first == 0x20) return 1;
  if (first == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (first == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
  if (first == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  if (first == 0xE2 && byte(1) == 0x80) {
    unsigned third = byte(2);
    if ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF) return 3;
  }
  if (first == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
  return 0;
}

// Splits at runs of white space; the tokens lie inside `line`, so the first
// and last of them also delimit the trimmed line.
std::vector<std::string_view> split_tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  std::size_t start = std::string_view::npos;
  while (at < line.size()) {
    std::size_t space = white_space_length(line, at);
    if (space != 0 && start != std::string_view::npos) {
      tokens.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (space == 0 && start == std::string_view::npos) {
      start = at;
    }
    at += space != 0 ? space : 1;
  }
  if (start != std::string_view::npos) tokens.push_back(line.substr(start));
  return tokens;
}

// Plain decimal of the field's width, through the standard integer parser;
// its message is the whole error.
template <typename Unsigned>
[[nodiscard]] std::expected<Unsigned, Error> parse_decimal(std::string_view text) {
  auto value = dad_common::parse_unsigned(text, std::numeric_limits<Unsigned>::max());
  if (!value) return std::unexpected(Error::text(std::move(value.error())));
  return static_cast<Unsigned>(*value);
}

constexpr auto parse_u32 = parse_decimal<std::uint32_t>;
constexpr auto parse_u64 = parse_decimal<std::uint64_t>;

Error line_error(std::size_t number, std::string_view line) {
  return Error::text("host manifest line " + std::to_string(number) + ": " + std::string(line));
}

[[nodiscard]] Applied startup_mark(Protocol& protocol, Tokens tokens) {
  DAD_TRY_ASSIGN(protocol.exchange.startup_mark, parse_u32(tokens[1]));
  return true;
}

[[nodiscard]] Applied attach(Protocol& protocol, Tokens tokens) {
  DAD_TRY_ASSIGN(const std::uint32_t page, parse_u32(tokens[1]));
  protocol.exchange.attach_order.push_back(page);
  return true;
}

[[nodiscard]] Applied page(Protocol& protocol, Tokens tokens) {
  DAD_TRY_ASSIGN(const std::uint32_t index, parse_u32(tokens[1]));
  DAD_TRY_ASSIGN(const std::uint64_t size, parse_u64(tokens[2]));
  protocol.exchange.pages.push_back({index, size});
  return true;
}

[[nodiscard]] Applied command(Protocol& protocol, Tokens tokens) {
  HostExchange& exchange = protocol.exchange;
  DAD_TRY_ASSIGN(const std::uint32_t page, parse_u32(tokens[1]));
  DAD_TRY_ASSIGN(const std::uint64_t offset, parse_u64(tokens[2]));
  exchange.command_page = page;
  exchange.command_offset = offset;
  return true;
}

[[nodiscard]] Applied call(Protocol& protocol, Tokens tokens) {
  HostExchange& exchange = protocol.exchange;
  DAD_TRY_ASSIGN(const std::uint32_t command, parse_u32(tokens[2]));
  DAD_TRY_ASSIGN(const std::uint32_t phases, parse_u32(tokens[3]));
  protocol.first_call.try_emplace(std::string(tokens[1]), exchange.calls.size());
  exchange.calls.push_back({std::string(tokens[1]), command, phases, {}, {}});
  return true;
}

// The numbers of a slice, read once its call has been found.
[[nodiscard]] std::expected<dad_package::HostSlice, Error> slice_numbers(Tokens tokens) {
  DAD_TRY_ASSIGN(const std::uint32_t page, parse_u32(tokens[2]));
  std::array<std::uint64_t, 3> wide{};
  for (std::size_t i = 0; i < wide.size(); ++i) {
    DAD_TRY_ASSIGN(wide[i], parse_u64(tokens[3 + i]));
  }
  return dad_package::HostSlice{page, wide[0], wide[1], wide[2]};
}

// An "input" or "output" line: the first call of that name receives the
// slice; its numbers are read only once the call has been found.
template <std::vector<dad_package::HostSlice> dad_package::HostCall::*list>
[[nodiscard]] Applied slice(Protocol& protocol, Tokens tokens) {
  auto found = protocol.first_call.find(tokens[1]);
  if (found == protocol.first_call.end()) return false;
  DAD_TRY_ASSIGN(auto slice, slice_numbers(tokens));
  (protocol.exchange.calls[found->second].*list).push_back(std::move(slice));
  return true;
}

struct Rule {
  std::size_t tokens;
  std::string_view keyword;
  Applied (*apply)(Protocol&, Tokens);
};

constexpr std::array rules{
    Rule{2, "startup-mark", startup_mark},
    Rule{2, "attach", attach},
    Rule{3, "page", page},
    Rule{3, "command", command},
    Rule{4, "call", call},
    Rule{6, "input", slice<&dad_package::HostCall::inputs>},
    Rule{6, "output", slice<&dad_package::HostCall::outputs>},
};

// Applies one line after the header. A line that fits no rule, or names a
// call not defined yet, is refused with its number and trimmed text.
[[nodiscard]] std::expected<void, Error> apply_line(Protocol& protocol, Tokens tokens, std::size_t number,
                                                    std::string_view line) {
  auto rule = std::ranges::find_if(rules, [&](const Rule& r) {
    return r.tokens == tokens.size() && r.keyword == tokens[0];
  });
  if (rule == rules.end()) return std::unexpected(line_error(number, line));
  DAD_TRY_ASSIGN(const bool applied, rule->apply(protocol, tokens));
  if (!applied) return std::unexpected(line_error(number, line));
  return {};
}

}  // namespace

std::expected<HostExchange, Error> parse_host_manifest(std::string_view text) {
  Protocol protocol;
  bool header_seen = false;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> tokens = split_tokens(line);
    if (tokens.empty()) continue;
    std::string_view trimmed(tokens.front().data(), tokens.back().data() + tokens.back().size());
    if (!header_seen) {
      if (tokens.size() != 2 || tokens[0] != "DAD-HOST-EXCHANGE" || tokens[1] != "1") {
        return std::unexpected(line_error(number, trimmed));
      }
      header_seen = true;
      continue;
    }
    DAD_TRY(apply_line(protocol, tokens, number, trimmed));
  }
  if (!header_seen) return std::unexpected(Error::text("empty host manifest"));
  return std::move(protocol.exchange);
}

}  // namespace tessel
