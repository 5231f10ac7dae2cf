// Reads and writes of files through descriptors, whole or in pieces, with
// errors carried as operating-system texts. The program touches file
// contents through here, except where the profile readers map a profile
// file to walk it in place (dad_package's file mapping).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory_resource>
#include <span>
#include <string>
#include <sys/uio.h>
#include <vector>

namespace dad_common {

// An I/O failure: `code` is the errno (0 for failures that do not come from
// the system, such as a short read) and `text` the full message
// ("No such file or directory (os error 2)").
struct IoError {
  int code = 0;
  std::string text;

  const std::string& to_string() const { return text; }
  // An operating-system failure wraps nothing.
  std::vector<std::string> causes() const { return {}; }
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

// Reads into `out` until it is full or the file ends, retrying reads that a
// signal interrupts; returns how many bytes arrived. Each read call asks for
// at most `max_step` bytes.
[[nodiscard]] std::expected<std::size_t, IoError> read_some(int fd, std::span<std::uint8_t> out,
                                                            std::size_t max_step = std::size_t{1} << 30);
// Writes all of `bytes`, retrying writes that a signal interrupts.
[[nodiscard]] std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes);
// Writes all of `pieces` in order, as few calls as the system allows; the
// pieces are advanced past what has been written.
[[nodiscard]] std::expected<void, IoError> write_all(int fd, std::span<iovec> pieces);

[[nodiscard]] std::expected<FileDescriptor, IoError> open_for_reading(const std::filesystem::path& path);
// Creates or truncates the file.
[[nodiscard]] std::expected<FileDescriptor, IoError> create_for_writing(const std::filesystem::path& path);

[[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError> read_file(const std::filesystem::path& path);
// The same, the bytes allocated from `memory`: for many files read to be
// used together, such as a link's objects.
[[nodiscard]] std::expected<std::pmr::vector<std::uint8_t>, IoError> read_file(const std::filesystem::path& path,
                                                                             std::pmr::memory_resource* memory);
// Creates or truncates the file, then writes all bytes.
[[nodiscard]] std::expected<void, IoError> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace dad_common
