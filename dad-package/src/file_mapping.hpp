// A read-only mapping of a regular file, from a descriptor's position to the
// file's end: the profile readers walk a large message in place instead of
// copying it, and let go of the pages they have walked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace dad_package {

class FileMapping {
 public:
  // Nothing when the descriptor is not a regular file with bytes after its
  // position, when the position is not a multiple of 8 (a message's words
  // must be aligned), or when the system refuses the mapping; the caller
  // then reads the file instead.
  static std::optional<FileMapping> of_rest(int fd);

  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&&) = delete;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping();

  // From the descriptor's position at mapping time.
  std::span<const std::uint8_t> bytes() const { return {base_ + skipped_, length_ - skipped_}; }
  // Where bytes() starts in the file.
  std::uint64_t position() const { return position_; }
  // Drops every page of the mapping from the process; a page touched again
  // is read from the file again, so the bytes stay the same. Called as a
  // reader walks forward, it lets go of what it has walked.
  void release_pages() const;

 private:
  FileMapping(const std::uint8_t* base, std::size_t length, std::size_t skipped, std::uint64_t position)
      : base_(base), length_(length), skipped_(skipped), position_(position) {}

  const std::uint8_t* base_;
  std::size_t length_;
  // Bytes from the page-aligned start of the mapping to the position.
  std::size_t skipped_;
  std::uint64_t position_;
};

}  // namespace dad_package
