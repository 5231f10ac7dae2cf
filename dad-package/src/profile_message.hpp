// One Cap'n Proto message in the standard unpacked stream framing, read from
// a file descriptor for the two profile readers, which word a short or
// refused frame in their own texts.
#pragma once

#include <capnp/message.h>
#include <kj/array.h>
#include <cstddef>
#include <expected>
#include <vector>

#include "dad_package/package_error.hpp"
#include "message_frame.hpp"

namespace dad_package::profile_files {

struct StreamMessage {
  MessageFrame frame;
  std::vector<kj::ArrayPtr<const capnp::word>> segments;

  std::size_t total_words() const { return frame.segment_words(); }
};

// Reads the segment table and exactly the segments it announces; bytes after
// the message stay unread. Memory grows only as bytes actually arrive, so a
// table that announces more than the file holds costs nothing.
[[nodiscard]] std::expected<StreamMessage, PackageError> read_stream_message(int fd);

}  // namespace dad_package::profile_files
