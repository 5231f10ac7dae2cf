// A mapping is watched for the faults that a changed file explains, on the
// thread that holds it: they read zeros and mark the mapping. Every other
// fault, and every signal sent, goes to the action that was in place
// before, with what that action asked for, as it would without the watch.
// A change of the file's links alone leaves its bytes, and is no change.
#include "file_mapping.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

namespace dad_package {
namespace {

const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// `size` bytes, each the low byte of its offset.
std::string offset_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i);
  return bytes;
}

// A file of offset bytes, positioned at its start.
int file_of(std::size_t size) {
  int fd = ::memfd_create("mapped", 0);
  EXPECT_EQ(::write(fd, offset_bytes(size).data(), size), static_cast<ssize_t>(size));
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// A file of offset bytes with a name, in a directory of its own, so that it
// can be deleted, linked and renamed over; the directory goes at the end.
class NamedFile {
 public:
  explicit NamedFile(std::size_t size) : directory_(testing::TempDir() + "file_mapping_XXXXXX") {
    if (::mkdtemp(directory_.data()) == nullptr) return;
    path_ = directory_ + "/profile";
    std::ofstream(path_, std::ios::binary) << offset_bytes(size);
    fd_ = ::open(path_.c_str(), O_RDWR);
  }
  ~NamedFile() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  NamedFile(const NamedFile&) = delete;
  NamedFile& operator=(const NamedFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  std::string directory_;
  std::string path_;
  int fd_ = -1;
};

bool holds_the_file(const FileMapping& mapping) {
  for (std::size_t i = 0; i < mapping.bytes().size(); ++i) {
    if (mapping.bytes()[i] != static_cast<std::uint8_t>(i)) return false;
  }
  return true;
}

std::uint8_t read_at(const std::uint8_t* address) { return *static_cast<volatile const std::uint8_t*>(address); }

// Where the guard after a mapping starts: at the end of its last page.
const std::uint8_t* guard_of(const FileMapping& mapping) {
  auto end = reinterpret_cast<std::uintptr_t>(mapping.bytes().data() + mapping.bytes().size());
  return reinterpret_cast<const std::uint8_t*>((end + page - 1) / page * page);
}

// The reads of Cap'n Proto's reader through a size that changed after it
// was checked land in the guard, at most a little under 1 MiB past the
// file's pages.
TEST(FileMapping, ReadsIntoTheGuardFindZerosAndCountAsAChange) {
  int fd = file_of(page + 100);
  auto mapping = FileMapping::of_rest(fd);
  ASSERT_TRUE(mapping);
  EXPECT_TRUE(mapping->intact(fd));
  const std::uint8_t* guard = guard_of(*mapping);
  EXPECT_EQ(read_at(guard + (std::size_t{1} << 20)), 0);
  EXPECT_EQ(read_at(guard), 0);
  EXPECT_FALSE(mapping->intact(fd));
  EXPECT_TRUE(holds_the_file(*mapping));
  ::close(fd);
}

// Until the clock that stamps files has passed the file's status change
// time, a change may be stamped with the same time and so go unseen.
void wait_past_status_change(int fd) {
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  timespec now{};
  do {
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  } while (std::tie(now.tv_sec, now.tv_nsec) <= std::tie(status.st_ctim.tv_sec, status.st_ctim.tv_nsec));
}

// A rewrite in place that puts the file's times back, as `cp -p` onto an
// existing file or `rsync -t --inplace` do, still moves its status change
// time, which no program can set (but on FAT, which is not tested here).
void rewrite_with_times_put_back(int fd, const std::string&) {
  struct stat before {};
  ASSERT_EQ(::fstat(fd, &before), 0);
  ASSERT_EQ(::pwrite(fd, "x", 1, static_cast<off_t>(page)), 1);
  const timespec times[] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  struct stat after {};
  ASSERT_EQ(::fstat(fd, &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(std::tie(after.st_mtim.tv_sec, after.st_mtim.tv_nsec),
            std::tie(before.st_mtim.tv_sec, before.st_mtim.tv_nsec));
}

void delete_path(int, const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }

void link_beside(int, const std::string& path) { ASSERT_EQ(::link(path.c_str(), (path + ".link").c_str()), 0); }

// Another file of the same size, of other bytes, renamed over the path, as
// `mv`, `rsync` and most programs that save a file do.
void replace_by_rename(int, const std::string& path) {
  const std::string other = path + ".new";
  std::ofstream(other, std::ios::binary) << std::string(2 * page, 'x');
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
}

// Deleting the file, replacing it by rename and linking it move its status
// change time with its link count, and touch none of the bytes mapped: the
// mapping still holds them, from memory or paged in again, and is intact.
TEST(FileMapping, CountsARewriteButNotAChangeOfLinksAsAChange) {
  struct Row {
    const char* name;
    void (*disturb)(int fd, const std::string& path);
    bool intact;
  };
  const Row rows[] = {
      {"deleted", delete_path, true},
      {"replaced by rename", replace_by_rename, true},
      {"hard-linked", link_beside, true},
      {"rewritten with its times put back", rewrite_with_times_put_back, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const NamedFile file(2 * page);
    ASSERT_GE(file.fd(), 0);
    auto mapping = FileMapping::of_rest(file.fd());
    ASSERT_TRUE(mapping);
    EXPECT_TRUE(holds_the_file(*mapping));
    wait_past_status_change(file.fd());
    row.disturb(file.fd(), file.path());
    EXPECT_EQ(mapping->intact(file.fd()), row.intact);
    if (row.intact) {
      mapping->release_pages();
      EXPECT_TRUE(holds_the_file(*mapping));
    }
  }
}

void write_text(const char* text) { std::ignore = ::write(STDERR_FILENO, text, std::strlen(text)); }

// Ends the child, saying whether the mask was what the kernel would have
// set for the action below: the signal and SIGUSR2 blocked.
void plain_handler(int signal) {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  bool masked = sigismember(&mask, signal) == 1 && sigismember(&mask, SIGUSR2) == 1;
  write_text(masked ? "earlier handler, masked\n" : "earlier handler, not masked\n");
  ::_exit(42);
}

// The address the child sent with its signal.
const void* volatile sent_address = nullptr;

// Ends the child on a fault; returns from a sent signal and from a memory
// error reported without a read, saying whether it came with its own code
// and address.
void info_handler(int, siginfo_t* info, void*) {
  if (info->si_code == BUS_MCEERR_AO) {
    write_text(info->si_addr == sent_address ? "earlier handler, a memory error at its address\n"
                                              : "earlier handler, a memory error elsewhere\n");
    return;
  }
  if (info->si_code > 0) {
    write_text("earlier handler, a fault\n");
    ::_exit(42);
  }
  write_text("earlier handler, a sent signal\n");
}

// Returns the first time, so that the fault strikes again; by then its
// action has been reset, so the second fault ends the child by the signal.
volatile sig_atomic_t reset_calls = 0;
void reset_handler(int) {
  reset_calls = reset_calls + 1;
  if (reset_calls == 1) {
    write_text("earlier handler, once\n");
    return;
  }
  write_text("earlier handler, again\n");
  ::_exit(3);
}

// The action in place before the watch.
enum class Earlier { Default, Ignored, Handler, InfoHandler, InfoDefault, ResetHandler };

void set_earlier(int signal, Earlier earlier) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  switch (earlier) {
    case Earlier::Default: action.sa_handler = SIG_DFL; break;
    case Earlier::Ignored: action.sa_handler = SIG_IGN; break;
    case Earlier::Handler:
      action.sa_handler = plain_handler;
      sigaddset(&action.sa_mask, SIGUSR2);
      break;
    case Earlier::InfoHandler:
      action.sa_sigaction = info_handler;
      action.sa_flags = SA_SIGINFO;
      break;
    case Earlier::InfoDefault:
      action.sa_handler = SIG_DFL;
      action.sa_flags = SA_SIGINFO;
      break;
    case Earlier::ResetHandler:
      action.sa_handler = reset_handler;
      action.sa_flags = SA_RESETHAND;
      break;
  }
  if (::sigaction(signal, &action, nullptr) != 0) ::_exit(2);
}

// What happens once a mapping is watched.
enum class Event {
  FaultElsewhere,         // a fault on memory that no watch holds
  WriteToMapping,         // a write to the watched mapping
  CutOnAnotherThread,     // a page past a cut, read on a thread that does not hold the mapping
  SentWithMappedAddress,  // the signal sent, naming an address inside the mapping
  // A memory error that the kernel reports on a page nobody has read yet
  // (BUS_MCEERR_AO): it arrives once, and no read is retried after it.
  MemoryErrorInMapping,
  MemoryErrorElsewhere
};

// A page of another file, cut away under a shared mapping (a bus error), or
// an inaccessible page (a segmentation fault).
void fault_elsewhere(int signal) {
  if (signal == SIGBUS) {
    int fd = ::memfd_create("other", 0);
    std::ignore = ::ftruncate(fd, static_cast<off_t>(page));
    auto* bytes = static_cast<const std::uint8_t*>(::mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, 0));
    std::ignore = ::ftruncate(fd, 0);
    read_at(bytes);
  } else {
    auto* bytes =
        static_cast<const std::uint8_t*>(::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    read_at(bytes);
  }
}

// Sends the signal to this thread with `address`: with SI_QUEUE, as
// rt_sigqueueinfo lets any program of the same user do, or, as only the
// kernel and the thread itself may, with a code of the kernel's.
void send_with_address(int signal, const void* address, int code = SI_QUEUE) {
  siginfo_t info{};
  info.si_signo = signal;
  info.si_code = code;
  info.si_addr = const_cast<void*>(address);
  sent_address = address;
  ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), ::gettid(), signal, &info);
}

struct Row {
  const char* name;
  int signal;
  Earlier earlier;
  Event event;
  std::function<bool(int)> ends;
  const char* says;  // on standard error
  // Whether the file is then cut and read past the cut: with the watch still
  // in place, the read finds zeros and counts as a change.
  bool then_cut = false;
};

// Runs in a child of its own, since the watch keeps the action it found
// when the process first mapped a file.
[[noreturn]] void run(const Row& row) {
  set_earlier(row.signal, row.earlier);
  int fd = file_of(2 * page);
  auto mapping = FileMapping::of_rest(fd);
  if (!mapping) ::_exit(2);
  switch (row.event) {
    case Event::FaultElsewhere: fault_elsewhere(row.signal); break;
    case Event::WriteToMapping: *const_cast<volatile std::uint8_t*>(mapping->bytes().data()) = 1; break;
    case Event::CutOnAnotherThread:
      std::ignore = ::ftruncate(fd, 0);
      std::thread([&] { read_at(mapping->bytes().data() + page); }).join();
      break;
    case Event::SentWithMappedAddress: send_with_address(row.signal, mapping->bytes().data() + page); break;
    case Event::MemoryErrorInMapping:
      send_with_address(row.signal, mapping->bytes().data() + page, BUS_MCEERR_AO);
      break;
    case Event::MemoryErrorElsewhere: send_with_address(row.signal, &fd, BUS_MCEERR_AO); break;
  }
  // Only a signal ignored, or handled by a handler that returned, comes
  // here; the mapping must not have changed.
  bool kept = holds_the_file(*mapping) && mapping->intact(fd);
  write_text(kept ? "bytes kept\n" : "bytes lost\n");
  if (kept && row.then_cut) {
    std::ignore = ::ftruncate(fd, 0);
    bool zeros = read_at(mapping->bytes().data() + page) == 0;
    kept = zeros && !mapping->intact(fd);
    write_text(kept ? "cut read as a change\n" : "cut missed\n");
  }
  ::_exit(kept ? 42 : 1);
}

TEST(FileMappingDeathTest, PassesOnWhatAChangedFileDoesNotExplain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using testing::ExitedWithCode;
  using testing::KilledBySignal;
  const Row rows[] = {
      {"fault, default", SIGBUS, Earlier::Default, Event::FaultElsewhere, KilledBySignal(SIGBUS), ""},
      {"fault, ignored", SIGBUS, Earlier::Ignored, Event::FaultElsewhere, KilledBySignal(SIGBUS), ""},
      {"fault, handler", SIGBUS, Earlier::Handler, Event::FaultElsewhere, ExitedWithCode(42),
       "earlier handler, masked"},
      {"fault, SA_SIGINFO handler", SIGBUS, Earlier::InfoHandler, Event::FaultElsewhere, ExitedWithCode(42),
       "earlier handler, a fault"},
      {"fault, SA_SIGINFO default", SIGBUS, Earlier::InfoDefault, Event::FaultElsewhere, KilledBySignal(SIGBUS), ""},
      {"fault, SA_RESETHAND handler", SIGBUS, Earlier::ResetHandler, Event::FaultElsewhere, KilledBySignal(SIGBUS),
       "earlier handler, once"},
      {"fault on another thread, default", SIGBUS, Earlier::Default, Event::CutOnAnotherThread,
       KilledBySignal(SIGBUS), ""},
      {"sent, default", SIGBUS, Earlier::Default, Event::SentWithMappedAddress, KilledBySignal(SIGBUS), ""},
      {"sent, ignored, then cut", SIGBUS, Earlier::Ignored, Event::SentWithMappedAddress, ExitedWithCode(42),
       "bytes kept\ncut read as a change", true},
      {"sent, SA_SIGINFO handler", SIGBUS, Earlier::InfoHandler, Event::SentWithMappedAddress, ExitedWithCode(42),
       "earlier handler, a sent signal\nbytes kept"},
      {"memory error in the mapping, default", SIGBUS, Earlier::Default, Event::MemoryErrorInMapping,
       KilledBySignal(SIGBUS), ""},
      {"memory error elsewhere, default", SIGBUS, Earlier::Default, Event::MemoryErrorElsewhere,
       KilledBySignal(SIGBUS), ""},
      // The memory error put the earlier action back, so the watch is gone.
      {"memory error in the mapping, ignored, then cut", SIGBUS, Earlier::Ignored, Event::MemoryErrorInMapping,
       KilledBySignal(SIGBUS), "bytes kept", true},
      {"memory error in the mapping, SA_SIGINFO handler", SIGBUS, Earlier::InfoHandler, Event::MemoryErrorInMapping,
       ExitedWithCode(42), "earlier handler, a memory error at its address\nbytes kept"},
      {"memory error elsewhere, SA_SIGINFO handler", SIGBUS, Earlier::InfoHandler, Event::MemoryErrorElsewhere,
       ExitedWithCode(42), "earlier handler, a memory error at its address\nbytes kept"},
      {"segmentation fault, default", SIGSEGV, Earlier::Default, Event::FaultElsewhere, KilledBySignal(SIGSEGV), ""},
      {"write to the mapping, default", SIGSEGV, Earlier::Default, Event::WriteToMapping, KilledBySignal(SIGSEGV),
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(run(row), row.ends, row.says);
  }
}

}  // namespace
}  // namespace dad_package
