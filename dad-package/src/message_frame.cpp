// Reading one stream-framed message in three steps, the segment count, the
// segment table, the segments, each asking the file for no more than the
// framing has announced so far. The count and the sizes come from the file,
// so they bound nothing by themselves: room is added only as bytes arrive.
#include "message_frame.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>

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

// Bytes read so far, in words. Left uninitialised: every byte up to `size`
// comes from the file, and the rest of the last word is zeroed when the
// words are taken.
class WordBuffer {
 public:
  explicit WordBuffer(std::uint64_t file_bytes) : file_bytes_(file_bytes) {}

  // Reads until the buffer holds `want` bytes or the file ends.
  [[nodiscard]] std::expected<void, dad_common::IoError> fill(int fd, std::uint64_t want) {
    while (size_ < want) {
      if (size_ == room()) grow(want);
      std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(room() - size_, want - size_));
      DAD_TRY_ASSIGN(std::size_t got, dad_common::read_some(fd, {bytes() + size_, step}, chunk_bytes));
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

  std::uint64_t file_bytes_;
  kj::Array<capnp::word> words_;
  std::size_t size_ = 0;
};

std::uint32_t table_entry(const WordBuffer& buffer, std::size_t index) {
  // Only entries the buffer holds are asked for.
  return dad_common::load_le<std::uint32_t>(buffer.view(), 4 * index).value_or(0);
}

std::unexpected<FrameReadError> failed(FrameReadError::Part part, dad_common::IoError error) {
  return std::unexpected(FrameReadError{part, std::move(error)});
}

}  // namespace

std::vector<kj::ArrayPtr<const capnp::word>> MessageFrame::segments() const {
  std::vector<kj::ArrayPtr<const capnp::word>> segments;
  auto bytes = words().asBytes();
  std::size_t at = table_words();
  for (std::size_t i = 0; i < segment_count_; ++i) {
    std::size_t size = dad_common::load_le<std::uint32_t>({bytes.begin(), bytes.size()}, 4 * (i + 1)).value_or(0);
    segments.push_back(words_.slice(at, at + size));
    at += size;
  }
  return segments;
}

std::size_t MessageFrame::segment_words() const { return words().size() - table_words(); }

std::expected<MessageFrame, FrameReadError> read_message_frame(int fd) {
  using Part = FrameReadError::Part;
  WordBuffer buffer(remaining_bytes(fd));
  auto frame = [&](FrameEnd end, std::uint64_t count) {
    std::size_t size = buffer.size();
    return MessageFrame(end, count, buffer.take(), size);
  };

  if (auto read = buffer.fill(fd, 4); !read) return failed(Part::Count, std::move(read).error());
  if (buffer.size() == 0) return frame(FrameEnd::Empty, 0);
  if (buffer.size() < 4) return frame(FrameEnd::ShortCount, 0);
  std::uint64_t count = std::uint64_t{table_entry(buffer, 0)} + 1;
  if (count >= frame_segment_limit) return frame(FrameEnd::TooManySegments, count);

  std::uint64_t table_bytes = (4 * (count + 1) + 7) / 8 * 8;
  if (auto read = buffer.fill(fd, table_bytes); !read) return failed(Part::Table, std::move(read).error());
  if (buffer.size() < table_bytes) return frame(FrameEnd::ShortTable, count);

  std::uint64_t total = table_bytes;
  for (std::size_t i = 1; i <= count; ++i) total += 8 * std::uint64_t{table_entry(buffer, i)};
  if (auto read = buffer.fill(fd, total); !read) return failed(Part::Segments, std::move(read).error());
  return frame(buffer.size() < total ? FrameEnd::ShortSegments : FrameEnd::Complete, count);
}

}  // namespace dad_package
