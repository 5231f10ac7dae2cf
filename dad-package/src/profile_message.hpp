// One Cap'n Proto message in the standard unpacked stream framing, for the
// two profile readers, which word a short or refused frame in their own
// texts. A regular file is mapped and its message walked in place; anything
// else (a pipe, a device) is read into memory.
#pragma once

#include <capnp/common.h>
#include <kj/array.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

#include "dad_package/package_error.hpp"
#include "file_mapping.hpp"
#include "message_frame.hpp"

namespace dad_package::profile_files {

class ProfileMessage {
 public:
  kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>> segments() const { return {segments_.data(), segments_.size()}; }
  // The words of the segments, the table left out.
  std::size_t total_words() const { return total_words_; }
  // Lets go of the resident pages of a mapped file (in practice, the ones
  // the reader has walked); they come back from the file when walked again.
  void release_pages() const {
    if (mapping_) mapping_->release_pages();
  }

 private:
  friend std::expected<ProfileMessage, PackageError> read_profile_message(int fd);

  // One of the two holds the message's words.
  std::optional<FileMapping> mapping_;
  std::optional<MessageFrame> frame_;
  std::vector<kj::ArrayPtr<const capnp::word>> segments_;
  std::size_t total_words_ = 0;
};

// Reads the segment table and exactly the segments it announces; the
// descriptor is left after the message, bytes after it unread. Memory grows
// only as bytes actually arrive, so a table that announces more than the
// file holds costs nothing.
[[nodiscard]] std::expected<ProfileMessage, PackageError> read_profile_message(int fd);

}  // namespace dad_package::profile_files
