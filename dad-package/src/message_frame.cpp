// Reading one stream-framed message in three steps, the segment count, the
// segment table, the segments, each asking for no more than the framing has
// announced so far. The count and the sizes come from the file, so they
// bound nothing by themselves: room is added only as bytes arrive. The
// steps are the same whether the bytes come from a descriptor or are all at
// hand already (a mapped file), so they are written once, over a source of
// bytes.
#include "message_frame.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "dad_common/little_endian.hpp"
#include "dad_common/result.hpp"

namespace dad_package {

namespace {

// Bytes asked of the file per read call, and the first room of a buffer
// for a file whose size is unknown.
constexpr std::size_t chunk_bytes = std::size_t{1} << 22;

// The bytes the file can still deliver when it is a regular file; 0 when
// unknown.
std::uint64_t remaining_bytes(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0 || position > info.st_size) return 0;
  return static_cast<std::uint64_t>(info.st_size - position);
}

// Bytes read from a descriptor so far, in words. Left uninitialised: every
// byte up to `size` comes from the file, and the rest of the last word is
// zeroed when the words are taken.
class WordBuffer {
 public:
  WordBuffer(int fd, std::uint64_t file_bytes) : fd_(fd), file_bytes_(file_bytes) {}

  // Reads until the buffer holds `want` bytes or the file ends.
  [[nodiscard]] std::expected<void, dad_common::IoError> fill(std::uint64_t want) {
    while (size_ < want) {
      if (size_ == room()) grow(want);
      std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(room() - size_, want - size_));
      DAD_TRY_ASSIGN(std::size_t got, dad_common::read_some(fd_, {bytes() + size_, step}, chunk_bytes));
      size_ += got;
      if (got < step) break;
    }
    return {};
  }

  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> view() const {
    return {reinterpret_cast<const std::uint8_t*>(words_.begin()), size_};
  }

  kj::Array<capnp::word> take() {
    if (room() > size_) std::memset(bytes() + size_, 0, room() - size_);
    return std::move(words_);
  }

 private:
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(words_.begin()); }
  std::size_t room() const { return words_.size() * sizeof(capnp::word); }

  // Room for what a regular file can still deliver, else a chunk, and
  // after that twice what has arrived; never past `want`.
  void grow(std::uint64_t want) {
    std::uint64_t target = std::max<std::uint64_t>({2 * std::uint64_t{room()}, file_bytes_, chunk_bytes});
    std::uint64_t words = (std::min(target, want) + 7) / 8;
    auto larger = kj::heapArray<capnp::word>(static_cast<std::size_t>(words));
    if (size_ != 0) std::memcpy(larger.begin(), words_.begin(), size_);
    words_ = std::move(larger);
  }

  int fd_;
  std::uint64_t file_bytes_;
  kj::Array<capnp::word> words_;
  std::size_t size_ = 0;
};

// Bytes that are all at hand: filling only reveals more of them.
class BytesInPlace {
 public:
  explicit BytesInPlace(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] std::expected<void, dad_common::IoError> fill(std::uint64_t want) {
    size_ = static_cast<std::size_t>(std::min<std::uint64_t>(want, bytes_.size()));
    return {};
  }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> view() const { return bytes_.first(size_); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t size_ = 0;
};

std::unexpected<FrameReadError> failed(FrameReadError::Part part, dad_common::IoError error) {
  return std::unexpected(FrameReadError{part, std::move(error)});
}

// The framing steps over `source`, which holds the bytes they reach when
// they end. Every entry of the table is read once, into the extent.
template <typename Source>
[[nodiscard]] std::expected<FrameExtent, FrameReadError> walk_frame(Source& source) {
  using Part = FrameReadError::Part;
  // Only entries the source holds are asked for.
  auto entry = [&](std::size_t index) {
    return dad_common::load_le<std::uint32_t>(source.view(), 4 * index).value_or(0);
  };
  auto extent = [&](FrameEnd end, std::uint64_t count) { return FrameExtent{end, count, source.size(), {}}; };

  if (auto read = source.fill(4); !read) return failed(Part::Count, std::move(read).error());
  if (source.size() == 0) return extent(FrameEnd::Empty, 0);
  if (source.size() < 4) return extent(FrameEnd::ShortCount, 0);
  std::uint64_t count = std::uint64_t{entry(0)} + 1;
  if (count >= frame_segment_limit) return extent(FrameEnd::TooManySegments, count);

  std::uint64_t table_bytes = frame_table_words(count) * sizeof(capnp::word);
  if (auto read = source.fill(table_bytes); !read) return failed(Part::Table, std::move(read).error());
  if (source.size() < table_bytes) return extent(FrameEnd::ShortTable, count);

  std::vector<std::uint32_t> sizes(static_cast<std::size_t>(count));
  std::uint64_t total = table_bytes;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    sizes[i] = entry(i + 1);
    total += sizeof(capnp::word) * std::uint64_t{sizes[i]};
  }
  if (auto read = source.fill(total); !read) return failed(Part::Segments, std::move(read).error());
  FrameExtent walked = extent(source.size() < total ? FrameEnd::ShortSegments : FrameEnd::Complete, count);
  walked.segment_sizes = std::move(sizes);
  return walked;
}

}  // namespace

FrameExtent frame_in_place(std::span<const std::uint8_t> bytes) {
  BytesInPlace source(bytes);
  // Bytes at hand cannot fail to arrive.
  return walk_frame(source).value_or(FrameExtent{FrameEnd::Empty, 0, 0, {}});
}

std::optional<std::vector<kj::ArrayPtr<const capnp::word>>> frame_segments(kj::ArrayPtr<const capnp::word> words,
                                                                           std::span<const std::uint32_t> sizes) {
  std::vector<kj::ArrayPtr<const capnp::word>> segments;
  segments.reserve(sizes.size());
  std::size_t at = frame_table_words(sizes.size());
  for (std::uint32_t size : sizes) {
    if (at > words.size() || size > words.size() - at) return std::nullopt;
    segments.push_back(words.slice(at, at + size));
    at += size;
  }
  return segments;
}

std::expected<MessageFrame, FrameReadError> read_message_frame(int fd) {
  WordBuffer buffer(fd, remaining_bytes(fd));
  DAD_TRY_ASSIGN(FrameExtent extent, walk_frame(buffer));
  return MessageFrame(std::move(extent), buffer.take());
}

}  // namespace dad_package
