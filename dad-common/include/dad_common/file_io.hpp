// Whole-file reads and writes: the one place the program touches file
// contents, with errors carried as operating-system texts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace dad_common {

// An I/O failure: `code` is the errno (0 for failures that do not come from
// the system, such as a short read) and `text` the full message
// ("No such file or directory (os error 2)").
struct IoError {
  int code = 0;
  std::string text;
};

IoError io_error_from_errno(int code);

std::expected<std::vector<std::uint8_t>, IoError> read_file(const std::filesystem::path& path);
// Creates or truncates the file, then writes all bytes.
std::expected<void, IoError> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace dad_common
