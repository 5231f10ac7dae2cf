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

// An open file descriptor, closed when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::expected<FileDescriptor, IoError> open_for_reading(const std::filesystem::path& path);
// Creates or truncates the file.
std::expected<FileDescriptor, IoError> create_for_writing(const std::filesystem::path& path);

std::expected<std::vector<std::uint8_t>, IoError> read_file(const std::filesystem::path& path);
// Creates or truncates the file, then writes all bytes.
std::expected<void, IoError> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace dad_common
