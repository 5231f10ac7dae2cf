// Placeholder text helpers; the exact forms are filled in with the logger.
#include "dad_common/text.hpp"

#include <cstring>

namespace dad_common {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string debug_string(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::optional<std::string> utf8_error(std::string_view) { return std::nullopt; }

std::string lossy_utf8(std::string_view text) { return std::string(text); }

}  // namespace dad_common
