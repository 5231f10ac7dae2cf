// File mappings through POSIX calls. The mapping is private and read-only:
// nothing is written through it, and dropping its pages loses nothing. A
// file shortened by another program while it is mapped would fault on the
// pages past its new end; the profile files this serves are written once
// and then only read.
#include "file_mapping.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace dad_package {

std::optional<FileMapping> FileMapping::of_rest(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0 || position >= info.st_size || position % 8 != 0) return std::nullopt;
  long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return std::nullopt;
  off_t start = position / page * page;
  auto length = static_cast<std::size_t>(info.st_size - start);
  void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, start);
  if (base == MAP_FAILED) return std::nullopt;
  return FileMapping(static_cast<const std::uint8_t*>(base), length, static_cast<std::size_t>(position - start),
                     static_cast<std::uint64_t>(position));
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      skipped_(other.skipped_),
      position_(other.position_) {}

FileMapping::~FileMapping() {
  if (base_ != nullptr) ::munmap(const_cast<std::uint8_t*>(base_), length_);
}

void FileMapping::release_pages() const {
  // Advice only: when refused, the pages simply stay.
  ::madvise(const_cast<std::uint8_t*>(base_), length_, MADV_DONTNEED);
}

}  // namespace dad_package
