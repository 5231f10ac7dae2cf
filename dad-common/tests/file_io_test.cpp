/*
 * Tests the file helpers over pipes and temporary files: read_some gathering separate writes into
 * one buffer, write_all over plain spans and over iovec arrays, failures carrying errno with its
 * system text, and read_file reading a whole file either into its own vector or into a caller's
 * memory resource. In the pipe tests the writer lives in an inner block, so it is gone before the
 * read and the read can see the end of the stream instead of waiting for more data.
 */
#include "dad_common/file_io.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory_resource>
#include <string>

namespace dad_common {
namespace {

TEST(FileIo, ReadSomeGathersShortReadsUntilTheFileEnds) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const FileDescriptor reader(ends[0]);
  {
    const FileDescriptor writer(ends[1]);
    const std::array<std::uint8_t, 3> first{1, 2, 3};
    const std::array<std::uint8_t, 2> second{4, 5};
    ASSERT_TRUE(write_all(writer.get(), first));
    ASSERT_TRUE(write_all(writer.get(), second));
  }
  std::array<std::uint8_t, 8> out{};
  auto got = read_some(reader.get(), out, 2);
  ASSERT_TRUE(got);
  // The two writes of 3 and 2 bytes come back as one count of 5, and the last three bytes of out
  // stay zero, so nothing is written past the data read.
  EXPECT_EQ(*got, 5u);
  EXPECT_EQ(out, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST(FileIo, WritesGatheredPiecesInOrderSkippingEmptyOnes) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const FileDescriptor reader(ends[0]);
  std::array<std::uint8_t, 3> first{1, 2, 3};
  std::array<std::uint8_t, 2> last{4, 5};
  {
    const FileDescriptor writer(ends[1]);
    // Empty pieces sit both at the front and between the filled ones; write_all has to step over
    // them without stopping early.
    std::array<iovec, 4> pieces{{{nullptr, 0}, {first.data(), first.size()}, {nullptr, 0}, {last.data(), last.size()}}};
    ASSERT_TRUE(write_all(writer.get(), std::span<iovec>(pieces)));
    // After a complete write every piece's length is zero, so write_all consumes the iovec array
    // it is given and the caller can't reuse it.
    for (const iovec& piece : pieces) EXPECT_EQ(piece.iov_len, 0u);
  }
  std::array<std::uint8_t, 8> out{};
  EXPECT_EQ(read_some(reader.get(), out), 5u);
  EXPECT_EQ(out, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 0, 0, 0}));
  std::array<iovec, 1> refused{{{first.data(), first.size()}}};
  // The gathered form fails on a bad descriptor with the call's errno, just as the span form does.
  EXPECT_EQ(write_all(-1, std::span<iovec>(refused)).error().code, EBADF);
}

TEST(FileIo, ReportsTheFailedCallsErrno) {
  std::array<std::uint8_t, 4> out{};
  auto got = read_some(-1, out);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, EBADF);
  // The text is the system's message for the errno followed by " (os error N)".
  EXPECT_EQ(got.error().text, "Bad file descriptor (os error 9)");
  EXPECT_EQ(write_all(-1, out).error().code, EBADF);
  EXPECT_EQ(read_file("/nonexistent/file").error().text, "No such file or directory (os error 2)");
}

TEST(FileIo, WritesAndReadsAWholeFile) {
  char name[] = "/tmp/file_io_testXXXXXX";
  // mkstemp replaces the X's with a unique name; the descriptor only keeps the file in existence,
  // because write_file and read_file open it again by name.
  const FileDescriptor made(::mkstemp(name));
  std::vector<std::uint8_t> bytes(200'000);
  // i * 7 wraps modulo 256, so the bytes form a repeating pattern that would show any chunk read
  // out of place.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(write_file(name, bytes));
  EXPECT_EQ(read_file(name), bytes);
  // Read into memory of the caller's: one allocation of the file's size,
  // from the given resource only.
  std::vector<std::uint8_t> buffer(bytes.size());
  // With null_memory_resource upstream, any request beyond the 200 000-byte buffer throws, so this
  // fails if read_file asks for more than the file's size or allocates twice.
  std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size(), std::pmr::null_memory_resource());
  auto read = read_file(name, &memory);
  ASSERT_TRUE(read);
  EXPECT_TRUE(std::ranges::equal(*read, bytes));
  // The data starts at the start of the caller's buffer, which shows the one allocation came from
  // that buffer.
  EXPECT_EQ(static_cast<void*>(read->data()), static_cast<void*>(buffer.data()));
  EXPECT_EQ(read_file("/nonexistent/file", &memory).error().text, "No such file or directory (os error 2)");
  ::unlink(name);
}

// Regular files are read into memory of the size they report, the rest in
// chunks: every size around the chunk's, and a file whose reported size is
// zero though it has contents.
TEST(FileIo, ReadsFilesWhateverSizeTheyReport) {
  char name[] = "/tmp/file_io_testXXXXXX";
  const FileDescriptor made(::mkstemp(name));
  // Zero, a tiny size, sizes one below, at and one above 65 536, and twice that, so each side of a
  // chunk boundary is read.
  for (const std::size_t size : {0, 5, 65'535, 65'536, 65'537, 131'072}) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    ASSERT_TRUE(write_file(name, bytes));
    EXPECT_EQ(read_file(name), bytes) << size;
    // A fresh default resource on each round, so the resource form is checked at every size as
    // well.
    std::pmr::monotonic_buffer_resource memory;
    auto read = read_file(name, &memory);
    ASSERT_TRUE(read);
    EXPECT_TRUE(std::ranges::equal(*read, bytes)) << size;
  }
  ::unlink(name);
  // Files under /proc report a size of zero although they have contents, so this read must go
  // through the chunked path.
  auto status = read_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(std::string(status->begin(), status->end()).starts_with("Name:"));
}

}  // namespace
}  // namespace dad_common
