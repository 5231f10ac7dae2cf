// File mappings through POSIX calls. The mapping is private and read-only:
// nothing is written through it, and dropping its pages loses nothing.
//
// Each mapping lies at the start of a range of address space held for it,
// and the rest of the range, the guard, is inaccessible. Cap'n Proto's
// reader checks each object against the sizes its pointer gives, and in a
// few places reads those sizes again to build the object's reader (a
// struct's data and pointer sizes, and those in a struct list's tag). From
// bytes that another program changes, the second reading may differ from
// the checked one. Those sizes are 16-bit word counts, so a read through
// them ends within 2 x 65,535 words (just under 1 MiB) of an object that
// was checked, and every checked object lies in the file's pages: the
// guard, larger than that, holds every such read.
//
// A file shortened while it is mapped raises a bus error on the pages past
// its new end, and a read into the guard a segmentation fault; either would
// end the process without a word. So every mapping is entered in a small
// table of watched ranges before it is handed out and leaves it before it
// is unmapped, and a handler for both signals, installed the first time a
// file is mapped, puts zero pages where such a fault struck and marks the
// range, then lets the read go on: the reader walks zeros to its end and
// learns from intact() that the bytes are not the file's. Only a fault that
// the kernel raised for a read of the thread holding the range is excused
// so. Everything else, a signal another program sent among it, goes to the
// action that was in place before, so it ends the process as it would
// have.
#include "file_mapping.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <tuple>
#include <utility>

namespace dad_package {

namespace {

// The guard after every mapping; see above. Address space only: its pages
// are never backed.
constexpr std::size_t guard_bytes = std::size_t{2} << 20;

// One watched range, [begin, end): the file's pages up to `guard`, then
// the guard. A slot is taken with `taken` and belongs to `owner` while it
// holds a range. `owner` is set last when a range enters and cleared first
// when it leaves, and the handler, which runs on the thread whose read
// faulted, looks only at slots that thread owns: those cannot change while
// it is in the handler, so the handler never pairs one range's start with
// another's end, and never lays zeros on a range being unmapped.
struct Watch {
  std::atomic<bool> taken{false};
  std::atomic<pid_t> owner{0};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> guard{0};
  std::atomic<std::uintptr_t> end{0};
  // Where the zero pages laid so far start; `end` while there are none.
  std::atomic<std::uintptr_t> zeros_from{0};
  std::atomic<bool> faulted{false};
};

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the fault handler may use only lock-free atomics");

// Each read holds one mapping at a time, so a few slots are plenty; a
// mapping that finds none free is not made, and the file is read instead.
constexpr std::size_t watch_slots = 16;
Watch watches[watch_slots];

// A watched signal and the action that was in place before ours. `earlier`
// is written once, when ours is installed, and only read after.
struct Chained {
  int signal;
  struct sigaction earlier {};
  // Set when an earlier handler that asked to be reset on delivery
  // (SA_RESETHAND) has been called: the default action stands in for it
  // from then on, as if the kernel had reset it.
  std::atomic<bool> reset{false};
};
Chained chained[] = {{SIGBUS}, {SIGSEGV}};

// Written once, before the handler is installed, and only read after.
std::uintptr_t page_bytes = 0;

Chained& chained_for(int signal) { return signal == SIGBUS ? chained[0] : chained[1]; }

// The default action of both signals ends the process, and a fault cannot
// be ignored: put the default back, and have the signal arrive again. A
// fault does when the read is retried on return; a sent signal is raised
// anew, and arrives once the handler returns.
void take_default(int signal, bool sent) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  // Neither can fail: the signal and the action are valid.
  std::ignore = ::sigaction(signal, &fallback, nullptr);
  if (sent) std::ignore = ::raise(signal);
}

// Calls the earlier handler as the kernel would have: its mask added, the
// signal itself blocked unless it asked otherwise (SA_NODEFER), and its
// action reset first when it asked for that.
void call_earlier(Chained& chain, int signal, siginfo_t* info, void* context) {
  const struct sigaction& earlier = chain.earlier;
  if ((earlier.sa_flags & SA_RESETHAND) != 0) chain.reset.store(true, std::memory_order_release);
  sigset_t during = earlier.sa_mask;
  sigset_t before;
  // Masks of valid sets cannot fail to change.
  std::ignore = ::pthread_sigmask(SIG_BLOCK, &during, &before);
  if ((earlier.sa_flags & SA_NODEFER) != 0) {
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal);
    std::ignore = ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
  }
  if ((earlier.sa_flags & SA_SIGINFO) != 0) {
    earlier.sa_sigaction(signal, info, context);
  } else {
    earlier.sa_handler(signal);
  }
  std::ignore = ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Hands the signal to the action that was in place before ours. The
// default and the ignored action are tested first, whatever the flags say:
// SIG_DFL and SIG_IGN read alike through either member of the handler.
void pass_on(int signal, siginfo_t* info, void* context) {
  Chained& chain = chained_for(signal);
  const bool sent = info->si_code <= 0;
  auto handler = chain.reset.load(std::memory_order_acquire) ? SIG_DFL : chain.earlier.sa_handler;
  if (handler == SIG_IGN && sent) return;
  if (handler == SIG_DFL || handler == SIG_IGN) {
    take_default(signal, sent);
    return;
  }
  call_earlier(chain, signal, info, context);
}

// The watch of the calling thread whose range holds `address`.
Watch* own_watch_holding(std::uintptr_t address) {
  const pid_t self = ::gettid();
  for (Watch& watch : watches) {
    if (watch.owner.load(std::memory_order_acquire) != self) continue;
    std::uintptr_t begin = watch.begin.load(std::memory_order_relaxed);
    if (address >= begin && address < watch.end.load(std::memory_order_relaxed)) return &watch;
  }
  return nullptr;
}

// Lays zeros where a read of the calling thread faulted in its own watched
// range, so that the read goes on; false when a changed file does not
// explain the fault. A bus error in the file's pages is a page past its new
// end, and the pages after it are too, so zeros go from there to the
// range's end. A segmentation fault in the guard is a read through a size
// that changed after it was checked; zeros cover the whole guard. Each
// fault excused lowers where the zeros start, and pages that are zeros
// already read fine, so a fault there (a write) is never excused, and no
// fault repeats for ever.
bool let_read_go_on(int signal, std::uintptr_t address) {
  Watch* watch = own_watch_holding(address);
  if (watch == nullptr) return false;
  const std::uintptr_t guard = watch->guard.load(std::memory_order_relaxed);
  const std::uintptr_t zeros_from = watch->zeros_from.load(std::memory_order_relaxed);
  std::uintptr_t from = 0;
  if (signal == SIGBUS && address < guard) {
    from = address / page_bytes * page_bytes;
  } else if (signal == SIGSEGV && address >= guard) {
    from = guard;
  } else {
    return false;
  }
  if (from >= zeros_from) return false;
  void* zeros = ::mmap(reinterpret_cast<void*>(from), zeros_from - from, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (zeros == MAP_FAILED) return false;
  watch->zeros_from.store(from, std::memory_order_relaxed);
  watch->faulted.store(true, std::memory_order_release);
  return true;
}

// Async-signal-safe: lock-free atomics, gettid, mmap (a bare system call
// here), sigaction, pthread_sigmask and raise; nothing that locks or
// allocates. Only a fault the kernel raised (si_code > 0) names the address
// that was read; a signal sent with sigqueue or rt_sigqueueinfo may name
// any address, even one in a live mapping.
void on_fault(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const bool excused = info->si_code > 0 && let_read_go_on(signal, reinterpret_cast<std::uintptr_t>(info->si_addr));
  errno = saved_errno;
  if (!excused) pass_on(signal, info, context);
}

bool handler_in_place(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
         current.sa_sigaction == on_fault;
}

// Installs the handler the first time; true when it is the action in place
// for both signals now, checked on every call, since a mapping must not
// outlive its watch.
bool faults_watched() {
  static const bool installed = [] {
    long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return false;
    page_bytes = static_cast<std::uintptr_t>(page);
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return std::ranges::all_of(
        chained, [&](Chained& chain) { return ::sigaction(chain.signal, &action, &chain.earlier) == 0; });
  }();
  return installed && std::ranges::all_of(chained, [](const Chained& chain) { return handler_in_place(chain.signal); });
}

// The slot now watching [begin, begin + length) for the calling thread,
// with the guard from `guard` bytes in, or nothing when all are taken.
std::optional<std::size_t> watch_range(const void* begin, std::size_t guard, std::size_t length) {
  for (std::size_t slot = 0; slot < watch_slots; ++slot) {
    Watch& watch = watches[slot];
    bool free = false;
    if (!watch.taken.compare_exchange_strong(free, true, std::memory_order_acquire)) continue;
    auto first = reinterpret_cast<std::uintptr_t>(begin);
    watch.begin.store(first, std::memory_order_relaxed);
    watch.guard.store(first + guard, std::memory_order_relaxed);
    watch.end.store(first + length, std::memory_order_relaxed);
    watch.zeros_from.store(first + length, std::memory_order_relaxed);
    watch.faulted.store(false, std::memory_order_relaxed);
    watch.owner.store(::gettid(), std::memory_order_release);
    return slot;
  }
  return std::nullopt;
}

void unwatch(std::size_t slot) {
  watches[slot].owner.store(0, std::memory_order_release);
  watches[slot].taken.store(false, std::memory_order_release);
}

}  // namespace

std::optional<FileMapping> FileMapping::of_rest(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0 || position >= info.st_size || position % 8 != 0) return std::nullopt;
  if (!faults_watched()) return std::nullopt;
  auto page = static_cast<off_t>(page_bytes);
  off_t start = position / page * page;
  auto length = static_cast<std::size_t>(info.st_size - start);
  std::size_t file_pages = (length + page_bytes - 1) / page_bytes * page_bytes;
  std::size_t reserved = file_pages + guard_bytes;
  void* base = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return std::nullopt;
  // The file's pages replace the start of the range held for them.
  std::optional<std::size_t> watch;
  if (::mmap(base, length, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, start) == MAP_FAILED ||
      !(watch = watch_range(base, file_pages, reserved))) {
    // Unmapping what was just mapped cannot fail.
    std::ignore = ::munmap(base, reserved);
    return std::nullopt;
  }
  return FileMapping(static_cast<const std::uint8_t*>(base), length, reserved,
                     static_cast<std::size_t>(position - start), static_cast<std::uint64_t>(position), *watch,
                     info.st_size, info.st_mtim, info.st_ctim);
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      reserved_(std::exchange(other.reserved_, 0)),
      skipped_(other.skipped_),
      position_(other.position_),
      watch_(other.watch_),
      file_size_(other.file_size_),
      modified_(other.modified_),
      status_changed_(other.status_changed_) {}

FileMapping::~FileMapping() {
  if (base_ == nullptr) return;
  // Unwatched before unmapped: once unmapped, the addresses may be given
  // to another mapping, whose faults are not this one's.
  unwatch(watch_);
  // Unmapping a whole range cannot fail.
  std::ignore = ::munmap(const_cast<std::uint8_t*>(base_), reserved_);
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
  auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  return now.st_size == file_size_ && same(now.st_mtim, modified_) && same(now.st_ctim, status_changed_);
}

}  // namespace dad_package
