// One Cap'n Proto message in the standard unpacked stream framing, read from
// a file descriptor: the segment count less one, each segment's size in
// words, padding to a whole word, then the segments. The package reader and
// the profile readers read through here, and each words a short or refused
// frame its own way, so a read reports how far it got rather than failing.
#pragma once

#include <capnp/common.h>
#include <kj/array.h>

#include <cstddef>
#include <cstdint>
#include <expected>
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

// The bytes a read delivered, kept in whole words as the message readers
// want them; the bytes after the last one in its word are zero.
class MessageFrame {
 public:
  MessageFrame(FrameEnd end, std::uint64_t segment_count, kj::Array<capnp::word> words, std::size_t size)
      : end_(end), segment_count_(segment_count), words_(std::move(words)), size_(size) {}

  FrameEnd end() const { return end_; }
  // The count the table announces; 0 while the count is incomplete.
  std::uint64_t segment_count() const { return segment_count_; }
  // Every word read, the segment table first.
  kj::ArrayPtr<const capnp::word> words() const { return words_.slice(0, (size_ + 7) / 8); }
  // The segments of a complete frame, in table order.
  std::vector<kj::ArrayPtr<const capnp::word>> segments() const;
  // The words of a complete frame's segments, the table left out.
  std::size_t segment_words() const;

 private:
  std::size_t table_words() const { return (segment_count_ / 2) + 1; }

  FrameEnd end_;
  std::uint64_t segment_count_;
  kj::Array<capnp::word> words_;
  std::size_t size_;
};

// Reads one frame from the descriptor's position, as far as its segment
// table reaches and no further: bytes after the message stay unread, so an
// endless file (a device, a pipe) ends the read too. The buffer grows only
// by what has arrived (at most twice that, or what a regular file can still
// deliver), so a table that announces more than the file holds costs no
// more than the file.
[[nodiscard]] std::expected<MessageFrame, FrameReadError> read_message_frame(int fd);

}  // namespace dad_package
