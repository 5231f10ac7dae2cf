// Whole-file reads and writes through POSIX calls, so that every failure
// carries the errno of the call that failed.
#include "dad_common/file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dad_common/text.hpp"

namespace dad_common {

IoError io_error_from_errno(int code) { return IoError{code, os_error_text(code)}; }

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<FileDescriptor, IoError> open_for_reading(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  return FileDescriptor(fd);
}

std::expected<FileDescriptor, IoError> create_for_writing(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  return FileDescriptor(fd);
}

std::expected<std::vector<std::uint8_t>, IoError> read_file(const std::filesystem::path& path) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  if (::fstat(file->get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  std::uint8_t chunk[1 << 16];
  for (;;) {
    ssize_t got = ::read(file->get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

std::expected<void, IoError> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto file = create_for_writing(path);
  if (!file) return std::unexpected(file.error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(file->get(), bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    done += static_cast<std::size_t>(put);
  }
  return {};
}

}  // namespace dad_common
