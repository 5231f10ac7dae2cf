// The JSON writer. One serializer walks both nlohmann value types; only
// their object order differs (insertion order for ordered_json, byte order
// of the keys for json). Numbers and strings are written by our own rules:
// shortest round-trip floats laid out as the readers of our documents
// expect, unsigned 64-bit values exact, control characters escaped and
// everything else left as UTF-8.
#include "dad_common/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "dad_common/text.hpp"

namespace dad_common::json {

namespace {

// The shortest digits that read back as `value` (|value| > 0, finite) and
// the decimal exponent of the first digit: value = 0.d1d2d3... * 10^point.
struct ShortestDigits {
  std::string digits;
  int point = 0;
};

ShortestDigits shortest_digits(double magnitude) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  auto e = text.find('e');
  ShortestDigits out;
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  // to_chars wrote these digits, so they always parse.
  std::ignore = std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  out.point = exponent + 1;
  return out;
}

// "1234" with point 2 -> "12.34"; point 6 -> "123400.0"; point -1 -> "0.01234".
std::string plain_decimal(const ShortestDigits& number) {
  const std::string& d = number.digits;
  int length = static_cast<int>(d.size());
  if (number.point <= 0) return "0." + std::string(static_cast<std::size_t>(-number.point), '0') + d;
  if (number.point >= length) return d + std::string(static_cast<std::size_t>(number.point - length), '0') + ".0";
  return d.substr(0, static_cast<std::size_t>(number.point)) + "." + d.substr(static_cast<std::size_t>(number.point));
}

// "1e16", "1.5e-7": no plus sign, no padding.
std::string exponent_form(const ShortestDigits& number, bool plus_sign) {
  std::string text = number.digits.substr(0, 1);
  if (number.digits.size() > 1) text += "." + number.digits.substr(1);
  int exponent = number.point - 1;
  return text + "e" + (plus_sign && exponent > 0 ? "+" : "") + std::to_string(exponent);
}

// Shared by the JSON and the debug layouts, which differ in where the plain
// decimal form gives way to the exponent form, and in that JSON writes a
// positive exponent with its sign ("1e+16") where the debug form does not.
std::string float_layout(double value, int lowest_point, bool plus_sign) {
  std::string sign = std::signbit(value) ? "-" : "";
  double magnitude = std::fabs(value);
  if (magnitude == 0.0) return sign + "0.0";
  ShortestDigits number = shortest_digits(magnitude);
  bool plain = number.point > lowest_point && number.point <= 16;
  return sign + (plain ? plain_decimal(number) : exponent_form(number, plus_sign));
}

bool needs_escape(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

void write_string(std::string& out, std::string_view raw) {
  // Texts that are not UTF-8 would make the document unreadable; each
  // invalid sequence becomes U+FFFD.
  std::string replaced;
  std::string_view text = raw;
  if (utf8_error(raw)) {
    replaced = lossy_utf8(raw);
    text = replaced;
  }
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!needs_escape(c)) continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        out += escape;
      }
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

void new_line(std::string& out, bool pretty, int depth) {
  if (!pretty) return;
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

template <typename Json>
void write_value(std::string& out, const Json& value, bool pretty, int depth) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded: out += "null"; return;
    case Type::boolean: out += value.template get<bool>() ? "true" : "false"; return;
    case Type::number_integer: out += std::to_string(value.template get<std::int64_t>()); return;
    case Type::number_unsigned: out += std::to_string(value.template get<std::uint64_t>()); return;
    case Type::number_float: out += float_text(value.template get<double>()); return;
    case Type::string: write_string(out, value.template get_ref<const std::string&>()); return;
    case Type::binary: {
      out += '[';
      bool first = true;
      for (auto byte : value.get_binary()) {
        out += first ? "" : ",";
        out += std::to_string(byte);
        first = false;
      }
      out += ']';
      return;
    }
    case Type::array:
    case Type::object: break;
  }
  bool object = value.is_object();
  if (value.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  out += object ? '{' : '[';
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out += ',';
    first = false;
    new_line(out, pretty, depth + 1);
    if (object) {
      write_string(out, it.key());
      out += pretty ? ": " : ":";
    }
    write_value(out, *it, pretty, depth + 1);
  }
  new_line(out, pretty, depth);
  out += object ? '}' : ']';
}

}  // namespace

std::string dump(const nlohmann::ordered_json& value, bool pretty) {
  std::string out;
  write_value(out, value, pretty, 0);
  return out;
}

std::string dump(const nlohmann::json& value, bool pretty) {
  std::string out;
  write_value(out, value, pretty, 0);
  return out;
}

std::string float_text(double value) {
  if (!std::isfinite(value)) return "null";
  // Plain from 1e-5 up to below 1e16.
  return float_layout(value, -5, true);
}

std::string float_debug_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Plain from 1e-4 up to below 1e16.
  return float_layout(value, -4, false);
}

}  // namespace dad_common::json
