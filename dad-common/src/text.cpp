// Text helpers whose output is fixed to the byte. UTF-8 validation follows
// the strict decoder rules (no overlongs, no surrogates, nothing above
// U+10FFFF) and reports where the first fault starts and how long the
// longest valid prefix of the bad sequence is.
#include "dad_common/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace dad_common {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

namespace {

// The first fault of a text: `valid_up_to` bytes before it are valid;
// `error_length` is 1 to 3, or 0 when the text ends inside a sequence.
struct Utf8Fault {
  std::size_t valid_up_to = 0;
  std::size_t error_length = 0;
};

std::size_t sequence_width(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The allowed range of the byte after `lead`: narrower than 80..BF after
// the leads whose sequences could otherwise be overlong, surrogates or
// beyond U+10FFFF.
bool second_byte_fits(std::uint8_t lead, std::uint8_t byte) {
  switch (lead) {
    case 0xE0: return byte >= 0xA0 && byte <= 0xBF;
    case 0xED: return byte >= 0x80 && byte <= 0x9F;
    case 0xF0: return byte >= 0x90 && byte <= 0xBF;
    case 0xF4: return byte >= 0x80 && byte <= 0x8F;
    default: return byte >= 0x80 && byte <= 0xBF;
  }
}

bool is_continuation(std::uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

// Scans from `start`; returns the fault, or nothing when the rest is valid.
std::optional<Utf8Fault> first_fault(std::string_view text, std::size_t start) {
  std::size_t i = start;
  while (i < text.size()) {
    auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t width = sequence_width(lead);
    if (width == 1) {
      ++i;
      continue;
    }
    if (width == 0) return Utf8Fault{i, 1};
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= text.size()) return Utf8Fault{i, 0};
      auto byte = static_cast<std::uint8_t>(text[i + k]);
      bool fits = k == 1 ? second_byte_fits(lead, byte) : is_continuation(byte);
      if (!fits) return Utf8Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view text) {
  auto fault = first_fault(text, 0);
  if (!fault) return std::nullopt;
  if (fault->error_length == 0) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(fault->valid_up_to);
  }
  return "invalid utf-8 sequence of " + std::to_string(fault->error_length) + " bytes from index " +
         std::to_string(fault->valid_up_to);
}

std::string lossy_utf8(std::string_view text) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (auto fault = first_fault(text, start)) {
    out.append(text.substr(start, fault->valid_up_to - start));
    out.append(replacement);
    if (fault->error_length == 0) return out;
    start = fault->valid_up_to + fault->error_length;
  }
  out.append(text.substr(start));
  return out;
}

namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

constexpr CodeRange escaped_ranges[] = {
#include "debug_escape_ranges.inc"
};

bool shown_escaped(char32_t code) {
  const CodeRange* end = std::end(escaped_ranges);
  const CodeRange* range = std::lower_bound(std::begin(escaped_ranges), end, code,
                                            [](const CodeRange& r, char32_t c) { return r.last < c; });
  return range != end && range->first <= code;
}

// Decodes one sequence of valid UTF-8 at `text[i]`; returns its length.
std::size_t decode(std::string_view text, std::size_t i, char32_t& code) {
  auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(text[i + k])); };
  std::size_t width = sequence_width(static_cast<std::uint8_t>(text[i]));
  switch (width) {
    case 2: code = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F); break;
    case 3: code = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F); break;
    case 4:
      code = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
      break;
    default: code = byte(0); width = 1;
  }
  return width;
}

}  // namespace

std::string debug_string(std::string_view raw) {
  std::string replaced;
  std::string_view text = raw;
  if (utf8_error(raw)) {
    replaced = lossy_utf8(raw);
    text = replaced;
  }
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size();) {
    // Printable ASCII other than the quote and the backslash stands as is.
    std::size_t run = i;
    while (run < text.size() && text[run] >= 0x20 && text[run] < 0x7F && text[run] != '"' && text[run] != '\\') ++run;
    out.append(text, i, run - i);
    if (run == text.size()) break;
    i = run;
    char32_t code = 0;
    std::size_t width = decode(text, i, code);
    switch (code) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      default:
        if (shown_escaped(code)) {
          char escape[16];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(code));
          out += escape;
        } else {
          out.append(text, i, width);
        }
    }
    i += width;
  }
  return out + "\"";
}

}  // namespace dad_common
