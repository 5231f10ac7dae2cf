// The self-contained HTML profile report: the page template held by the
// program with a compact JSON encoding of a cycle profile put in place of its
// placeholder.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dad_package/profile_report.hpp"
#include "tessel/error.hpp"

namespace tessel {

// Hashes owned texts and views alike, so a lookup needs no copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TextIndex = std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>>;

// The id of `value`: its id in `indices` when known, else the length of
// `values` after a copy of it has been appended and recorded.
std::uint32_t intern_string(std::vector<std::string>& values, TextIndex& indices, std::string_view value);

// The text the page's script assigns to its data constant.
inline constexpr std::string_view kProfilePlaceholder = "__PROFILE_JSON__";

// The page template, as built into the program.
std::string_view profile_page_template();

// The page for `report`. Only writing the JSON could fail; then no page.
[[nodiscard]] std::expected<std::string, Error> render_profile_html(const dad_package::ProfileReport& report);

}  // namespace tessel
