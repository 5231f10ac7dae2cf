#include "message_frame.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace dad_package {
namespace {

// A frame of one segment of `words` words, each word holding its index.
std::string one_segment_frame(std::uint32_t announced, std::uint32_t words) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data() + 4, &announced, 4);
  for (std::uint64_t i = 0; i < words; ++i) bytes.append(reinterpret_cast<const char*>(&i), 8);
  return bytes;
}

// Reads `bytes` through a pipe, written by a second thread, so that the
// reader cannot learn the size ahead of reading.
std::expected<MessageFrame, FrameReadError> read_through_pipe(const std::string& bytes) {
  int ends[2];
  if (::pipe(ends) != 0) return std::unexpected(FrameReadError{FrameReadError::Part::Count, {errno, "pipe"}});
  std::thread writer([&] {
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t put = ::write(ends[1], bytes.data() + done, bytes.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    ::close(ends[1]);
  });
  auto frame = read_message_frame(ends[0]);
  // What the frame left unread, so that the writer can finish.
  char rest[4096];
  while (::read(ends[0], rest, sizeof rest) > 0) {
  }
  writer.join();
  ::close(ends[0]);
  return frame;
}

// Larger than the first room a buffer gets when the size is unknown, so the
// buffer grows while bytes keep arriving.
constexpr std::uint32_t kLargeWords = (std::uint32_t{5} << 20) / 8 * 3;

TEST(MessageFrame, GrowsWithWhatArrivesFromAPipe) {
  auto frame = read_through_pipe(one_segment_frame(kLargeWords, kLargeWords) + "tail");
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->end(), FrameEnd::Complete);
  EXPECT_EQ(frame->segment_words(), kLargeWords);
  auto segments = frame->segments().value();
  ASSERT_EQ(segments.size(), 1u);
  ASSERT_EQ(segments[0].size(), kLargeWords);
  std::uint64_t last = 0;
  std::memcpy(&last, segments[0].end() - 1, 8);
  EXPECT_EQ(last, kLargeWords - 1);
}

TEST(MessageFrame, KeepsWhatArrivedWhenTheFileEndsEarly) {
  auto frame = read_through_pipe(one_segment_frame(0xFFFFFFFF, 3) + "abc");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->end(), FrameEnd::ShortSegments);
  // The table, three words and a last partial word padded with zeros.
  ASSERT_EQ(frame->words().size(), 5u);
  EXPECT_EQ(std::memcmp(frame->words().end() - 1, "abc\0\0\0\0\0", 8), 0);
}

TEST(MessageFrame, ReportsWhereTheFramingEnds) {
  struct Case {
    std::string bytes;
    FrameEnd end;
    std::size_t words;
  };
  const Case cases[] = {
      {"", FrameEnd::Empty, 0},
      {std::string("\x01\x00", 2), FrameEnd::ShortCount, 1},
      {std::string("\xFF\x01\x00\x00", 4) + std::string(64, '\0'), FrameEnd::TooManySegments, 1},
      {std::string("\xFE\x01\x00\x00", 4) + std::string(64, '\0'), FrameEnd::ShortTable, 9},
      {one_segment_frame(1, 1), FrameEnd::Complete, 2},
  };
  for (const Case& c : cases) {
    auto frame = read_through_pipe(c.bytes);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->end(), c.end) << c.bytes.size();
    EXPECT_EQ(frame->words().size(), c.words) << c.bytes.size();
  }
}

// Segments are cut by sizes that were read once and checked; sizes that
// disagree with the words at hand (a table rewritten after it was read)
// yield no segment that reaches past them.
TEST(MessageFrame, CutsSegmentsOnlyWithinTheWordsAtHand) {
  // A table of two sizes (two words with its padding), then five words.
  std::vector<capnp::word> words(7);
  const kj::ArrayPtr<const capnp::word> at_hand(words.data(), words.size());
  struct Case {
    std::vector<std::uint32_t> sizes;
    std::vector<std::size_t> segments;  // sizes of the segments cut; empty when refused
  };
  const Case cases[] = {
      {{2, 3}, {2, 3}},
      {{0, 5}, {0, 5}},
      {{2, 4}, {}},
      {{6, 0}, {}},
      {{0xFFFFFFFF, 1}, {}},
      {{1, 0xFFFFFFFF}, {}},
  };
  for (const Case& c : cases) {
    auto segments = frame_segments(at_hand, c.sizes);
    ASSERT_EQ(segments.has_value(), !c.segments.empty()) << c.sizes[0] << " " << c.sizes[1];
    if (!segments) continue;
    ASSERT_EQ(segments->size(), c.segments.size());
    const capnp::word* next = at_hand.begin() + 2;
    for (std::size_t i = 0; i < segments->size(); ++i) {
      EXPECT_EQ((*segments)[i].begin(), next);
      EXPECT_EQ((*segments)[i].size(), c.segments[i]);
      next = (*segments)[i].end();
    }
  }
  // A table too long for the words at hand cuts nothing either.
  EXPECT_FALSE(frame_segments(at_hand.slice(0, 1), std::vector<std::uint32_t>(3, 0)));
}

TEST(MessageFrame, NamesThePartWhoseReadFailed) {
  auto frame = read_message_frame(-1);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().part, FrameReadError::Part::Count);
  EXPECT_EQ(frame.error().error.code, EBADF);
}

}  // namespace
}  // namespace dad_package
