// Test support: a message or raw bytes in an anonymous in-memory file,
// positioned at its start, as the profile readers expect a file.
#pragma once

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <cstdint>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace dad_package::profile_testing {

class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("profile", 0)) {}
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemoryFile(MemoryFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  static MemoryFile of(capnp::MessageBuilder& message) {
    MemoryFile file;
    capnp::writeMessageToFd(file.fd_, message);
    file.rewind();
    return file;
  }
  static MemoryFile of(std::string_view bytes) {
    MemoryFile file;
    if (!bytes.empty() && ::write(file.fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      return file;
    }
    file.rewind();
    return file;
  }
  int fd() const { return fd_; }

 private:
  void rewind() { ::lseek(fd_, 0, SEEK_SET); }
  int fd_;
};

}  // namespace dad_package::profile_testing
