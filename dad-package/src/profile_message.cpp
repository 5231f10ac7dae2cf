// Stream framing for the profile readers. The framing is parsed here rather
// than by the library's stream reader because the traversal bound depends on
// the message's own size, which is known only after the segment table.
#include "profile_message.hpp"

#include <optional>
#include <string>

namespace dad_package::profile_files {

namespace {

std::unexpected<PackageError> refused(std::string text) { return std::unexpected(PackageError::capnp(std::move(text))); }

// Why a frame is not a whole message; nothing when it is.
std::optional<std::string> frame_problem(const MessageFrame& frame) {
  switch (frame.end()) {
    case FrameEnd::Empty: return "empty message: no segment table";
    case FrameEnd::ShortCount:
    case FrameEnd::ShortTable: return "premature end of segment table";
    case FrameEnd::TooManySegments: return "message has too many segments: " + std::to_string(frame.segment_count());
    case FrameEnd::ShortSegments: return "premature end of message";
    case FrameEnd::Complete: break;
  }
  return std::nullopt;
}

}  // namespace

std::expected<StreamMessage, PackageError> read_stream_message(int fd) {
  auto frame = read_message_frame(fd);
  if (!frame) {
    // A segment table that cannot be read counts as one that ends early.
    if (frame.error().part == FrameReadError::Part::Table) return refused("premature end of segment table");
    return refused(std::move(frame).error().error.text);
  }
  if (auto problem = frame_problem(*frame)) return refused(std::move(*problem));
  auto segments = frame->segments();
  return StreamMessage{std::move(*frame), std::move(segments)};
}

}  // namespace dad_package::profile_files
