// Standard output, which result lines, log lines, help and version text
// share. Everything the program prints there goes through
// `write_standard_output`; a write that fails is kept rather than returned,
// and the run asks once, when it ends, whether all of it got out.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>

#include "dad_common/file_io.hpp"

namespace tessel {

// Writes all of `text` in one piece. After the first failure nothing more is
// written: output cut short misleads less than output with a hole in it.
void write_standard_output(std::string_view text);

// A result line (or lines), formatted, then written as above.
template <typename... Args>
void print_result(fmt::format_string<Args...> format, Args&&... args) {
  write_standard_output(fmt::format(format, std::forward<Args>(args)...));
}

// The first failure to write standard output, if there was one. Flushes the
// C library's stream first, so that whatever a library printed through it
// counts too.
[[nodiscard]] std::optional<dad_common::IoError> standard_output_failure();

}  // namespace tessel
