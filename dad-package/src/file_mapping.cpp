// File mappings through POSIX calls. The mapping is private and read-only:
// nothing is written through it, and dropping its pages loses nothing.
//
// A file shortened while it is mapped raises a bus error on the pages past
// its new end, which would end the process without a word. So every mapping
// is entered in a small table of watched ranges before it is handed out and
// leaves it before it is unmapped, and a bus-error handler, installed the
// first time a file is mapped, puts zero pages over the rest of a watched
// range that faults and marks the range, then lets the read go on: the
// reader walks zeros to its end and learns from intact() that the bytes are
// not the file's. A fault outside every watched range goes to the action
// that was in place before, so it ends the process as it would have.
#include "file_mapping.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <tuple>
#include <utility>

namespace dad_package {

namespace {

// One watched mapping, [begin, end). A slot is taken with `taken`; `begin`
// is set last when a range enters and cleared first when it leaves, so the
// handler, which reads `begin` first, never sees a range half entered. The
// handler runs on the thread whose read faulted, which is the thread that
// holds the range.
struct Watch {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the bus-error handler may use only lock-free atomics");

// Each read holds one mapping at a time, so a few slots are plenty; a
// mapping that finds none free is not made, and the file is read instead.
constexpr std::size_t watch_slots = 16;
Watch watches[watch_slots];

// Both written once, before the handler is installed, and only read after.
std::uintptr_t page_bytes = 0;
struct sigaction earlier_action {};

// Hands the signal to the action that was in place before ours.
void pass_on(int signal, siginfo_t* info, void* context) {
  if ((earlier_action.sa_flags & SA_SIGINFO) != 0) {
    earlier_action.sa_sigaction(signal, info, context);
    return;
  }
  auto handler = earlier_action.sa_handler;
  bool sent = info->si_code <= 0;
  if (handler == SIG_IGN && sent) return;
  if (handler != SIG_DFL && handler != SIG_IGN) {
    handler(signal);
    return;
  }
  // The default action ends the process (a fault cannot be ignored): put it
  // back, and have the signal arrive again. A fault does when the read is
  // retried on return; a sent signal is raised anew.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  // Neither can fail: the signal and the action are valid.
  std::ignore = ::sigaction(signal, &fallback, nullptr);
  if (sent) std::ignore = ::raise(signal);
}

// Async-signal-safe: lock-free atomics, mmap (a bare system call here) and
// sigaction; nothing that locks or allocates.
void on_bus_error(int signal, siginfo_t* info, void* context) {
  int saved_errno = errno;
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Watch& watch : watches) {
    std::uintptr_t begin = watch.begin.load(std::memory_order_acquire);
    std::uintptr_t end = watch.end.load(std::memory_order_relaxed);
    if (begin == 0 || address < begin || address >= end) continue;
    // Zeros from the faulting page to the range's end: the pages after it
    // lie past the file's end too, so one call serves the rest of the walk.
    std::uintptr_t page = address / page_bytes * page_bytes;
    void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) break;
    watch.faulted.store(true, std::memory_order_release);
    errno = saved_errno;
    return;
  }
  errno = saved_errno;
  pass_on(signal, info, context);
}

// Installs the handler the first time; true when it is the action in place
// now, checked on every call, since a mapping must not outlive its watch.
bool bus_errors_watched() {
  static const bool installed = [] {
    long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return false;
    page_bytes = static_cast<std::uintptr_t>(page);
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &earlier_action) == 0;
  }();
  struct sigaction current {};
  return installed && ::sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
         current.sa_sigaction == on_bus_error;
}

// The slot now watching [begin, begin + length), or nothing when all are
// taken.
std::optional<std::size_t> watch_range(const void* begin, std::size_t length) {
  for (std::size_t slot = 0; slot < watch_slots; ++slot) {
    Watch& watch = watches[slot];
    bool free = false;
    if (!watch.taken.compare_exchange_strong(free, true, std::memory_order_acquire)) continue;
    auto first = reinterpret_cast<std::uintptr_t>(begin);
    watch.faulted.store(false, std::memory_order_relaxed);
    watch.end.store(first + length, std::memory_order_relaxed);
    watch.begin.store(first, std::memory_order_release);
    return slot;
  }
  return std::nullopt;
}

void unwatch(std::size_t slot) {
  watches[slot].begin.store(0, std::memory_order_release);
  watches[slot].taken.store(false, std::memory_order_release);
}

}  // namespace

std::optional<FileMapping> FileMapping::of_rest(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0 || position >= info.st_size || position % 8 != 0) return std::nullopt;
  if (!bus_errors_watched()) return std::nullopt;
  auto page = static_cast<off_t>(page_bytes);
  off_t start = position / page * page;
  auto length = static_cast<std::size_t>(info.st_size - start);
  void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, start);
  if (base == MAP_FAILED) return std::nullopt;
  std::optional<std::size_t> watch = watch_range(base, length);
  if (!watch) {
    // Unmapping what was just mapped cannot fail.
    std::ignore = ::munmap(base, length);
    return std::nullopt;
  }
  return FileMapping(static_cast<const std::uint8_t*>(base), length, static_cast<std::size_t>(position - start),
                     static_cast<std::uint64_t>(position), *watch, info.st_size, info.st_mtim);
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      skipped_(other.skipped_),
      position_(other.position_),
      watch_(other.watch_),
      file_size_(other.file_size_),
      modified_(other.modified_) {}

FileMapping::~FileMapping() {
  if (base_ == nullptr) return;
  // Unwatched before unmapped: once unmapped, the addresses may be given
  // to another mapping, whose faults are not this one's.
  unwatch(watch_);
  // Unmapping a whole mapping cannot fail.
  std::ignore = ::munmap(const_cast<std::uint8_t*>(base_), length_);
}

void FileMapping::release_pages() const {
  // Advice only: when refused, the pages simply stay.
  std::ignore = ::madvise(const_cast<std::uint8_t*>(base_), length_, MADV_DONTNEED);
}

bool FileMapping::intact(int fd) const {
  if (watches[watch_].faulted.load(std::memory_order_acquire)) return false;
  struct stat now {};
  // A file that cannot be looked at cannot vouch for its bytes.
  if (::fstat(fd, &now) != 0) return false;
  return now.st_size == file_size_ && now.st_mtim.tv_sec == modified_.tv_sec &&
         now.st_mtim.tv_nsec == modified_.tv_nsec;
}

}  // namespace dad_package
