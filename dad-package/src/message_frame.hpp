// One Cap'n Proto message in the standard unpacked stream framing, read from
// a file descriptor: the segment count less one, each segment's size in
// words, padding to a whole word, then the segments. The package reader and
// the profile readers read through here, and each words a short or refused
// frame its own way, so a read reports how far it got rather than failing.
#pragma once

#include <capnp/common.h>
#include <kj/array.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "dad_common/file_io.hpp"

namespace dad_package {

// The library refuses segment tables of this many segments or more.
inline constexpr std::uint64_t frame_segment_limit = 512;

// How far a read got.
enum class FrameEnd : std::uint8_t {
  Empty,            // the file held no byte
  ShortCount,       // the file ended inside the segment count
  TooManySegments,  // the count reaches frame_segment_limit; nothing after it was read
  ShortTable,       // the file ended inside the segment sizes or their padding
  ShortSegments,    // the file ended inside the segments
  Complete,
};

// A read the system refused, and the part of the framing it was reading.
struct FrameReadError {
  enum class Part : std::uint8_t { Count, Table, Segments };
  Part part;
  dad_common::IoError error;
};

// How far the framing of a message reaches: how it ends, the count its
// table announces (0 while the count is incomplete), the bytes it covers,
// as many as there are, and the segment sizes in words, in table order, as
// the walk read them (empty until the table is whole). Each size is read
// from the bytes once, here: bytes in place may be another program's to
// change, and a size read again could disagree with the one checked.
struct FrameExtent {
  FrameEnd end;
  std::uint64_t segment_count;
  std::size_t size;
  std::vector<std::uint32_t> segment_sizes;
};

// The framing of the message at the start of `bytes`, which stay where
// they are.
[[nodiscard]] FrameExtent frame_in_place(std::span<const std::uint8_t> bytes);

// The segments of a frame whose table announced `sizes`, laid one after
// another after the table at the start of `words`, in table order; nothing
// when they would run past `words`.
[[nodiscard]] std::optional<std::vector<kj::ArrayPtr<const capnp::word>>> frame_segments(
    kj::ArrayPtr<const capnp::word> words, std::span<const std::uint32_t> sizes);

// The words of a frame's segment table.
constexpr std::size_t frame_table_words(std::uint64_t segment_count) {
  return static_cast<std::size_t>(segment_count / 2 + 1);
}

// The bytes a read delivered, kept in whole words as the message readers
// want them; the bytes after the last one in its word are zero.
class MessageFrame {
 public:
  // `words` start with the extent's bytes.
  MessageFrame(FrameExtent extent, kj::Array<capnp::word> words)
      : extent_(std::move(extent)), words_(std::move(words)) {}

  FrameEnd end() const { return extent_.end; }
  // The count the table announces; 0 while the count is incomplete.
  std::uint64_t segment_count() const { return extent_.segment_count; }
  // Every word read, the segment table first.
  kj::ArrayPtr<const capnp::word> words() const {
    return words_.slice(0, std::min(words_.size(), (extent_.size + 7) / 8));
  }
  // The segments of a complete frame, in table order.
  std::optional<std::vector<kj::ArrayPtr<const capnp::word>>> segments() const {
    return frame_segments(words(), extent_.segment_sizes);
  }
  // The words of a complete frame's segments, the table left out.
  std::size_t segment_words() const { return words().size() - frame_table_words(extent_.segment_count); }

 private:
  FrameExtent extent_;
  kj::Array<capnp::word> words_;
};

// Reads one frame from the descriptor's position, as far as its segment
// table reaches and no further: bytes after the message stay unread, so an
// endless file (a device, a pipe) ends the read too. The buffer grows only
// by what has arrived (at most twice that, or what a regular file can still
// deliver), so a table that announces more than the file holds costs no
// more than the file.
[[nodiscard]] std::expected<MessageFrame, FrameReadError> read_message_frame(int fd);

}  // namespace dad_package
