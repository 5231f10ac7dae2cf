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
#include <span>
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

// How far the framing of a message reaches into bytes that are all at hand:
// how it ends, the count its table announces (0 while the count is
// incomplete) and the bytes it covers, as many as there are.
struct FrameExtent {
  FrameEnd end;
  std::uint64_t segment_count;
  std::size_t size;
};

// The framing of the message at the start of `bytes`, which stay where
// they are.
[[nodiscard]] FrameExtent frame_in_place(std::span<const std::uint8_t> bytes);

// The segments of the complete frame that starts at `words`, in table order.
std::vector<kj::ArrayPtr<const capnp::word>> frame_segments(kj::ArrayPtr<const capnp::word> words,
                                                            std::uint64_t segment_count);

// The words of a frame's segment table.
constexpr std::size_t frame_table_words(std::uint64_t segment_count) {
  return static_cast<std::size_t>(segment_count / 2 + 1);
}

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
  std::vector<kj::ArrayPtr<const capnp::word>> segments() const { return frame_segments(words(), segment_count_); }
  // The words of a complete frame's segments, the table left out.
  std::size_t segment_words() const { return words().size() - frame_table_words(segment_count_); }

 private:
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
