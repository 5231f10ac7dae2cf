// Stream framing for the profile readers. The framing is parsed here rather
// than by the library's stream reader because the traversal bound depends on
// the message's own size, which is known only after the segment table.
#include "profile_message.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dad_common/text.hpp"

namespace dad_package {

namespace {

// The library refuses tables of 512 segments or more.
constexpr std::uint64_t kMaxSegments = 511;
// Bytes requested from the file per read call.
constexpr std::size_t kChunkBytes = std::size_t{1} << 22;

// Reads up to `size` bytes; returns how many arrived before end of file.
std::expected<std::size_t, PackageError> read_some(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::read(fd, out + done, std::min(size - done, kChunkBytes));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PackageError::capnp(dad_common::os_error_text(errno)));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::expected<void, PackageError> read_exact(int fd, std::uint8_t* out, std::size_t size) {
  auto got = read_some(fd, out, size);
  if (!got) return std::unexpected(got.error());
  if (*got != size) return std::unexpected(PackageError::capnp("premature end of message"));
  return {};
}

std::uint32_t little_endian_u32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// The bytes the file can still deliver when it is a regular file, as a hint
// for reserving the buffer once; 0 when unknown.
std::size_t remaining_hint(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0 || position > info.st_size) return 0;
  return static_cast<std::size_t>(info.st_size - position);
}

// Reads `total` words into `words`, growing the buffer only with what the
// file delivers.
std::expected<void, PackageError> read_words(int fd, std::uint64_t total, std::vector<capnp::word>& words) {
  std::uint64_t hint = remaining_hint(fd) / sizeof(capnp::word);
  words.reserve(static_cast<std::size_t>(std::min(total, hint)));
  std::uint64_t chunk_words = kChunkBytes / sizeof(capnp::word);
  while (words.size() < total) {
    std::size_t have = words.size();
    std::size_t want = static_cast<std::size_t>(std::min(total - have, chunk_words));
    words.resize(have + want);
    auto* out = reinterpret_cast<std::uint8_t*>(words.data() + have);
    auto got = read_some(fd, out, want * sizeof(capnp::word));
    if (!got) return std::unexpected(got.error());
    if (*got != want * sizeof(capnp::word)) return std::unexpected(PackageError::capnp("premature end of message"));
  }
  return {};
}

}  // namespace

std::expected<StreamMessage, PackageError> read_stream_message(int fd) {
  std::uint8_t first[4];
  auto got = read_some(fd, first, sizeof first);
  if (!got) return std::unexpected(got.error());
  if (*got == 0) return std::unexpected(PackageError::capnp("empty message: no segment table"));
  if (*got != sizeof first) return std::unexpected(PackageError::capnp("premature end of segment table"));

  std::uint64_t count = std::uint64_t{little_endian_u32(first)} + 1;
  if (count > kMaxSegments) {
    return std::unexpected(PackageError::capnp("message has too many segments: " + std::to_string(count)));
  }
  // The sizes, then padding to a whole word.
  std::size_t table_bytes = static_cast<std::size_t>(4 * count + (count % 2 == 0 ? 4 : 0));
  std::vector<std::uint8_t> table(table_bytes);
  if (auto ok = read_exact(fd, table.data(), table.size()); !ok) {
    return std::unexpected(PackageError::capnp("premature end of segment table"));
  }
  std::vector<std::uint64_t> sizes(static_cast<std::size_t>(count));
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    sizes[i] = little_endian_u32(table.data() + 4 * i);
    total += sizes[i];
  }

  StreamMessage message;
  if (auto ok = read_words(fd, total, message.words); !ok) return std::unexpected(ok.error());
  std::size_t at = 0;
  for (std::uint64_t size : sizes) {
    message.segments.emplace_back(message.words.data() + at, static_cast<std::size_t>(size));
    at += static_cast<std::size_t>(size);
  }
  return message;
}

}  // namespace dad_package
