// Whole-file reads and writes through POSIX calls, so that every failure
// carries the errno of the call that failed.
#include "dad_common/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <tuple>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dad_common/result.hpp"
#include "dad_common/text.hpp"

namespace dad_common {

IoError io_error_from_errno(int code) { return IoError{code, os_error_text(code)}; }

FileDescriptor::~FileDescriptor() {
  // Even a failed close releases the descriptor, and a destructor has no one to tell.
  if (fd_ >= 0) std::ignore = ::close(fd_);
}

std::expected<std::size_t, IoError> read_some(int fd, std::span<std::uint8_t> out, std::size_t max_step) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = ::read(fd, out.data() + done, std::min(out.size() - done, max_step));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    done += static_cast<std::size_t>(put);
  }
  return {};
}

std::expected<void, IoError> write_all(int fd, std::span<iovec> pieces) {
  std::size_t next = 0;
  for (;;) {
    while (next < pieces.size() && pieces[next].iov_len == 0) ++next;
    if (next == pieces.size()) return {};
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - next, IOV_MAX));
    const ssize_t put = ::writev(fd, &pieces[next], count);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    // Drop what was written; a piece written in part keeps its rest.
    for (auto done = static_cast<std::size_t>(put); done > 0;) {
      const std::size_t step = std::min(done, pieces[next].iov_len);
      pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + step;
      pieces[next].iov_len -= step;
      done -= step;
      if (pieces[next].iov_len == 0) ++next;
    }
  }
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

namespace {

// `bytes` comes empty, holding only the allocator to take its memory from.
template <typename Bytes>
std::expected<Bytes, IoError> read_whole(const std::filesystem::path& path, Bytes bytes) {
  DAD_TRY_ASSIGN(const FileDescriptor file, open_for_reading(path));
  // A regular file is read straight into one allocation of its size.
  // Reading through a buffer of our own would write every byte twice, the
  // second time into memory not yet in the cache, which costs more than
  // asking for the size: a link reading thousands of small objects spends
  // about a tenth less time reading. What the size does not cover (a file
  // that grew meanwhile, or one without a size, such as a pipe) is read in
  // chunks after it.
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    DAD_TRY_ASSIGN(const std::size_t got, read_some(file.get(), bytes));
    if (got < bytes.size()) {  // the file shrank meanwhile
      bytes.resize(got);
      return bytes;
    }
  }
  std::uint8_t chunk[1 << 16];
  for (;;) {
    DAD_TRY_ASSIGN(const std::size_t got, read_some(file.get(), chunk));
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof chunk) return bytes;
  }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, IoError> read_file(const std::filesystem::path& path) {
  return read_whole(path, std::vector<std::uint8_t>());
}

std::expected<std::pmr::vector<std::uint8_t>, IoError> read_file(const std::filesystem::path& path,
                                                                 std::pmr::memory_resource* memory) {
  return read_whole(path, std::pmr::vector<std::uint8_t>(memory));
}

std::expected<void, IoError> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  DAD_TRY_ASSIGN(const FileDescriptor file, create_for_writing(path));
  return write_all(file.get(), bytes);
}

}  // namespace dad_common
