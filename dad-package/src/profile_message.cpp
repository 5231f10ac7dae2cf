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

namespace dad_package::profile_files {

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

// Reads `total` words. The buffer starts at what the file can still deliver
// (or one chunk when that is unknown) and grows only when that much has
// arrived, so its size stays within twice the bytes actually read. It is
// left uninitialised: every word is overwritten by the read or the read
// fails.
std::expected<kj::Array<capnp::word>, PackageError> read_words(int fd, std::uint64_t total) {
  constexpr std::uint64_t chunk_words = kChunkBytes / sizeof(capnp::word);
  std::uint64_t hint = remaining_hint(fd) / sizeof(capnp::word);
  auto words = kj::heapArray<capnp::word>(static_cast<std::size_t>(std::min(total, std::max(hint, chunk_words))));
  std::size_t filled = 0;
  while (filled < total) {
    if (filled == words.size()) {
      std::uint64_t grown = std::min(total, std::uint64_t{words.size()} * 2);
      auto larger = kj::heapArray<capnp::word>(static_cast<std::size_t>(grown));
      std::memcpy(larger.begin(), words.begin(), filled * sizeof(capnp::word));
      words = std::move(larger);
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(words.size() - filled, chunk_words));
    auto* out = reinterpret_cast<std::uint8_t*>(words.begin() + filled);
    if (auto ok = read_exact(fd, out, want * sizeof(capnp::word)); !ok) return std::unexpected(ok.error());
    filled += want;
  }
  return words;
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

  auto words = read_words(fd, total);
  if (!words) return std::unexpected(words.error());
  StreamMessage message{std::move(*words), {}};
  std::size_t at = 0;
  for (std::uint64_t size : sizes) {
    message.segments.emplace_back(message.words.begin() + at, static_cast<std::size_t>(size));
    at += static_cast<std::size_t>(size);
  }
  return message;
}

}  // namespace dad_package::profile_files
