// Stream framing for the profile readers. The framing is parsed here rather
// than by the library's stream reader because the traversal bound depends on
// the message's own size, which is known only after the segment table.
//
// A mapped file is walked in place, so a profile of many gigabytes costs
// the records read from it and the pages being walked, not a copy of the
// file. The checks and their texts are the same on both paths, and the
// descriptor ends where reading would have left it. Only a mapped file can
// change under the walk; a file read into memory that is cut meanwhile
// simply ends early, as a short frame.
#include "profile_message.hpp"

#include <unistd.h>

#include <string>
#include <tuple>

namespace dad_package::profile_files {

namespace {

std::unexpected<PackageError> refused(std::string text) {
  return std::unexpected(PackageError::capnp(std::move(text)));
}

constexpr const char* short_message = "premature end of message";

// Why a frame is not a whole message; nothing when it is.
std::optional<std::string> frame_problem(FrameEnd end, std::uint64_t segment_count) {
  switch (end) {
    case FrameEnd::Empty: return "empty message: no segment table";
    case FrameEnd::ShortCount:
    case FrameEnd::ShortTable: return "premature end of segment table";
    case FrameEnd::TooManySegments: return "message has too many segments: " + std::to_string(segment_count);
    case FrameEnd::ShortSegments: return short_message;
    case FrameEnd::Complete: break;
  }
  return std::nullopt;
}

}  // namespace

PackageError changed_while_read() {
  return PackageError::io("profile file ended early or changed while it was read");
}

std::expected<ProfileMessage, PackageError> read_profile_message(int fd) {
  ProfileMessage message;
  if (auto mapping = FileMapping::of_rest(fd)) {
    FrameExtent extent = frame_in_place(mapping->bytes());
    // The file was mapped, so it can seek, and the frame ends inside it.
    std::ignore = ::lseek(fd, static_cast<off_t>(mapping->position() + extent.size), SEEK_SET);
    // The table was read in place too.
    if (!mapping->intact(fd)) return std::unexpected(changed_while_read());
    if (auto problem = frame_problem(extent.end, extent.segment_count)) return refused(std::move(*problem));
    // Mapped at a multiple of 8, and a complete frame is whole words. The
    // segments are cut by the sizes the walk read and checked, not by the
    // table in the file, which another program may have changed since. A
    // complete frame's extent covers every size it read, so the cut cannot
    // come up short; the check only keeps a slip between the walk and the
    // cut from reading past the frame.
    kj::ArrayPtr<const capnp::word> words(reinterpret_cast<const capnp::word*>(mapping->bytes().data()),
                                          extent.size / sizeof(capnp::word));
    auto segments = frame_segments(words, extent.segment_sizes);
    if (!segments) return refused(short_message);
    message.segments_ = std::move(*segments);
    message.total_words_ = words.size() - frame_table_words(extent.segment_count);
    message.mapping_.emplace(std::move(*mapping));
    return message;
  }

  auto frame = read_message_frame(fd);
  if (!frame) {
    // A segment table that cannot be read counts as one that ends early.
    if (frame.error().part == FrameReadError::Part::Table) return refused("premature end of segment table");
    return refused(std::move(frame).error().error.text);
  }
  if (auto problem = frame_problem(frame->end(), frame->segment_count())) return refused(std::move(*problem));
  auto segments = frame->segments();
  if (!segments) return refused(short_message);
  message.segments_ = std::move(*segments);
  message.total_words_ = frame->segment_words();
  message.frame_.emplace(std::move(*frame));
  return message;
}

}  // namespace dad_package::profile_files
