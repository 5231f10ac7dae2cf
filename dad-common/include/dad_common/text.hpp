// Text helpers whose output is fixed to the byte: operating-system error
// texts, debug strings, UTF-8 checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dad_common {

// strerror(code) + " (os error N)".
std::string os_error_text(int code);

// "quoted" with backslash escapes and \u{hex} for unprintable characters.
std::string debug_string(std::string_view text);

// The error description of the first invalid sequence ("invalid utf-8
// sequence of 1 bytes from index 2", "incomplete utf-8 byte sequence from
// index 0"), or nothing when the text is valid UTF-8.
std::optional<std::string> utf8_error(std::string_view text);

// Each invalid sequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace dad_common
