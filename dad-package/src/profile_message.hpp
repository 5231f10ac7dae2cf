// One Cap'n Proto message in the standard unpacked stream framing, read from
// a file descriptor for the two profile readers.
#pragma once

#include <capnp/message.h>
#include <kj/array.h>
#include <cstddef>
#include <expected>
#include <vector>

#include "dad_package/package_error.hpp"

namespace dad_package::profile_files {

struct StreamMessage {
  kj::Array<capnp::word> words;
  std::vector<kj::ArrayPtr<const capnp::word>> segments;

  std::size_t total_words() const { return words.size(); }
};

// Reads the segment table and exactly the segments it announces; bytes after
// the message stay unread. Memory grows only as bytes actually arrive, so a
// table that announces more than the file holds costs nothing.
std::expected<StreamMessage, PackageError> read_stream_message(int fd);

}  // namespace dad_package::profile_files
