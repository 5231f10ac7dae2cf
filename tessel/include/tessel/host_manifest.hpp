// The host manifest: a line-oriented text that describes a package's
// host-exchange protocol (startup mark, pages, attach order, command word,
// host calls and their slices).
#pragma once

#include <expected>
#include <string_view>

#include "dad_package/application.hpp"
#include "tessel/error.hpp"

namespace tessel {

// Parses a manifest held in memory (expected to be valid UTF-8). The first
// failure is returned: a line that fits no rule ("host manifest line {}:
// {}"), a number that does not read as its type (the integer parser's
// message alone), or a text without a header line ("empty host manifest").
// Nothing is compared across lines; the package's validation does that.
[[nodiscard]] std::expected<dad_package::HostExchange, Error> parse_host_manifest(std::string_view text);

}  // namespace tessel
