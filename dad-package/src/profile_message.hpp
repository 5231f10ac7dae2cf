// One Cap'n Proto message in the standard unpacked stream framing, for the
// two profile readers, which word a short or refused frame in their own
// texts. A regular file is mapped and its message walked in place; anything
// else (a pipe, a device) is read into memory.
//
// read_profile() is the readers' one way in: it frames the message, hands
// its root to the reader's decoder, and turns whatever stops the walk into
// the module's error.
#pragma once

#include <capnp/common.h>
#include <capnp/serialize.h>
#include <kj/array.h>
#include <kj/exception.h>

#include <cstddef>
#include <expected>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "dad_common/result.hpp"
#include "dad_package/capnp_options.hpp"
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
  // Whether the words walked so far are the file's (see
  // FileMapping::intact); words read into memory always are.
  [[nodiscard]] bool intact(int fd) const { return !mapping_ || mapping_->intact(fd); }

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

// The error of a mapped file that another program shortened or rewrote
// while it was walked.
PackageError changed_while_read();

// For tests only: when set, called with the descriptor once the message is
// framed and before its records are walked, so that a test can cut the file
// at a known point of the walk.
inline void (*before_walk_hook)(int fd) = nullptr;

// Reads the message at the descriptor's position and returns what
// `decode(message, root)` makes of its root, a `Root`. The library's
// exceptions become Cap'n Proto errors and running out of memory an I/O
// error. A mapped file that changed during the walk fails with
// changed_while_read() whatever the walk found, since what it found came
// from zeros or from another file.
template <typename Root, typename Decode>
[[nodiscard]] auto read_profile(int fd, Decode decode)
    -> std::invoke_result_t<Decode&, const ProfileMessage&, typename Root::Reader> {
  std::optional<ProfileMessage> message;
  auto walked = [&]() -> std::invoke_result_t<Decode&, const ProfileMessage&, typename Root::Reader> {
    try {
      DAD_TRY_ASSIGN(auto read, read_profile_message(fd));
      message.emplace(std::move(read));
      capnp::SegmentArrayMessageReader reader(message->segments(), capnp_reader_options(message->total_words()));
      if (before_walk_hook != nullptr) before_walk_hook(fd);
      return decode(*message, reader.getRoot<Root>());
    } catch (const kj::Exception& error) {
      return std::unexpected(capnp_error(error));
    } catch (const std::bad_alloc&) {
      return std::unexpected(PackageError::out_of_memory());
    }
  }();
  if (message && !message->intact(fd)) return std::unexpected(changed_while_read());
  return walked;
}

}  // namespace dad_package::profile_files
