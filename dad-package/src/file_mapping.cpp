// File mappings through POSIX calls. The mapping is private and read-only:
// nothing is written through it, and dropping its pages loses nothing.
//
// Each mapping lies at the start of a range of address space held for it,
// and the rest of the range, the guard, is inaccessible. Cap'n Proto's
// reader checks each object against the sizes its pointer gives, and in a
// few places reads a size again after the check. From bytes that another
// program changes, the second reading may differ from the checked one.
// Audited against the library's 0.9.2 source, the version we build with
// (audit again on an upgrade), these are:
//   - a struct pointer's data and pointer sizes, read again to build the
//     struct's reader;
//   - the same two sizes in an inline-composite list's tag;
//   - a far pointer's double-far flag, which decides whether one or two
//     words of landing pad were checked, and is read again to follow it;
//   - a plain list's element size, which the source reads more than once;
//     the shipped library's machine code reads it once, so it is not one.
// The sizes are 16-bit word counts, so a read through them ends within
// 2 x 65,535 words (just under 1 MiB) of an object that was checked, and a
// landing pad read as double ends one word past its check. Every checked
// object lies in the file's pages, so the guard, larger than that, holds
// every such read.
//
// A file shortened while it is mapped raises a bus error on the pages past
// its new end, and a read into the guard a segmentation fault; either would
// end the process without a word. So every mapping is entered in a small
// table of watched ranges before it is handed out and leaves it before it
// is unmapped, and a handler for both signals, installed the first time a
// file is mapped, puts zero pages where such a fault struck, then lets the
// read go on: the reader walks zeros to its end and learns from intact()
// that the bytes are not the file's. Only the faults that such a read
// raises are excused so, and only on the thread that holds the range: a bus
// error in the file's pages and a segmentation fault in the guard, with the
// codes zeros_for names. A page the system cannot read from storage (an
// I/O error while it is paged in) raises the same bus error as a page past
// the file's end, so it is excused alike and the read counts as a change.
// Every other signal, a signal another program sent or a memory error the
// kernel reports among them, is handed back to the kernel to deliver as it
// would have without the watch.
#include "file_mapping.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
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
  // Where the zero pages laid so far start; `end` while there are none,
  // and below it once a read in the range has faulted.
  std::atomic<std::uintptr_t> zeros_from{0};
};

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the fault handler may use only lock-free atomics");

// Each read holds one mapping at a time, so a few slots are plenty; a
// mapping that finds none free is not made, and the file is read instead.
constexpr std::size_t watch_slots = 16;
Watch watches[watch_slots];

constexpr int watched_signals[] = {SIGBUS, SIGSEGV};

// Written once, before the handler is installed, and only read after: the
// action in place for each watched signal before ours, and the page size.
struct sigaction earlier_bus_action {};
struct sigaction earlier_segv_action {};
std::uintptr_t page_bytes = 0;

struct sigaction& earlier_action(int signal) { return signal == SIGBUS ? earlier_bus_action : earlier_segv_action; }

// Hands a signal that is not a read's own fault back to the kernel, to
// deliver as it would have without our action: the earlier action is put
// back, and the signal sent again to this thread with its own siginfo. It
// waits, blocked, until the handler returns, and then meets the earlier
// action with all the kernel's rules (its mask, SA_NODEFER, SA_RESETHAND,
// SA_SIGINFO, and a fault under SIG_IGN that kills all the same). A fault
// strikes again besides, when its instruction is retried; the copy sent
// arrives first, at that instruction, and stands for the first strike, so
// the earlier action meets the fault as often as it would have. Nothing
// here needs to know which signals are faults. A signal another program
// sent while the earlier action ignores it is dropped here instead, and
// the watch stays in place.
void pass_on(int signal, siginfo_t* info) {
  const struct sigaction& earlier = earlier_action(signal);
  // SIG_IGN reads alike through either member of the handler.
  if (info->si_code <= 0 && earlier.sa_handler == SIG_IGN) return;
  // Neither call can fail for a valid signal and action, and a thread may
  // send itself any code, the kernel's among them; should the send still be
  // refused, the signal is raised without its siginfo rather than lost.
  std::ignore = ::sigaction(signal, &earlier, nullptr);
  if (::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), ::gettid(), signal, info) != 0) std::ignore = ::raise(signal);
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

// Where zeros go for a signal of `code` at `address`, in a range of the
// calling thread's whose guard starts at `guard`: the one rule for what is
// excused. Only the faults that a read of a changed file raises are:
//   - a bus error for an address past the file's end (BUS_ADRERR) in the
//     file's pages; the pages after it are past the end too, so zeros go
//     from its page to the range's end;
//   - a segmentation fault (SEGV_MAPERR or SEGV_ACCERR) in the guard, from
//     a read through a size that changed after it was checked; zeros cover
//     the whole guard.
// Nothing for any other signal. These codes are the kernel's: another
// program can send only codes of its own (SI_USER, SI_QUEUE and the like),
// whatever address it names.
std::optional<std::uintptr_t> zeros_for(int signal, int code, std::uintptr_t address, std::uintptr_t guard) {
  if (signal == SIGBUS && code == BUS_ADRERR && address < guard) return address / page_bytes * page_bytes;
  if (signal == SIGSEGV && (code == SEGV_MAPERR || code == SEGV_ACCERR) && address >= guard) return guard;
  return std::nullopt;
}

// Lays zeros where a read of the calling thread faulted in its own watched
// range, so that the read goes on; false when a changed file does not
// explain the signal. Each fault excused lowers where the zeros start, and
// a fault at or past that point is not excused again, so no fault repeats
// for ever. Zero pages read fine, so a fault there is a write: the first
// write into an untouched guard is excused once, as a read would be, and
// when it is retried on the zeros, it is passed on.
bool let_read_go_on(int signal, const siginfo_t& info) {
  const auto address = reinterpret_cast<std::uintptr_t>(info.si_addr);
  Watch* watch = own_watch_holding(address);
  if (watch == nullptr) return false;
  const std::uintptr_t zeros_from = watch->zeros_from.load(std::memory_order_relaxed);
  auto from = zeros_for(signal, info.si_code, address, watch->guard.load(std::memory_order_relaxed));
  if (!from || *from >= zeros_from) return false;
  void* zeros = ::mmap(reinterpret_cast<void*>(*from), zeros_from - *from, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (zeros == MAP_FAILED) return false;
  watch->zeros_from.store(*from, std::memory_order_release);
  return true;
}

// Async-signal-safe: lock-free atomics, gettid, getpid, mmap (a bare
// system call here), sigaction, the signal's sending and raise; nothing
// that locks or allocates.
void on_fault(int signal, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (!let_read_go_on(signal, *info)) pass_on(signal, info);
  errno = saved_errno;
}

bool handler_in_place(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
         current.sa_sigaction == on_fault;
}

// Installs the handler the first time; true when it is the action in place
// for both signals now. Checked on every call: once another action has
// taken either signal (a handler installed later, or the earlier action
// put back to pass a signal on), no new mapping is made, and a profile is
// read into memory instead. A mapping made before goes on unwatched.
bool faults_watched() {
  static const bool installed = [] {
    long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return false;
    page_bytes = static_cast<std::uintptr_t>(page);
    // Every earlier action is known before ours takes its place, so that a
    // fault on another thread meanwhile never finds it unknown.
    if (!std::ranges::all_of(watched_signals,
                             [](int signal) { return ::sigaction(signal, nullptr, &earlier_action(signal)) == 0; })) {
      return false;
    }
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return std::ranges::all_of(watched_signals, [&](int signal) { return ::sigaction(signal, &action, nullptr) == 0; });
  }();
  return installed && std::ranges::all_of(watched_signals, handler_in_place);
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
  void* base = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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
                     FileStatus::of(info));
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      reserved_(std::exchange(other.reserved_, 0)),
      skipped_(other.skipped_),
      position_(other.position_),
      watch_(other.watch_),
      mapped_(other.mapped_) {}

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

FileMapping::FileStatus FileMapping::FileStatus::of(const struct stat& status) {
  return {status.st_size, status.st_mtim, status.st_ctim, status.st_nlink};
}

bool FileMapping::FileStatus::unchanged_since(const FileStatus& mapped) const {
  auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  return size == mapped.size && same(modified, mapped.modified) &&
         (links != mapped.links || same(status_changed, mapped.status_changed));
}

bool FileMapping::intact(int fd) const {
  // Zeros laid in the range mean that a read there faulted.
  const Watch& watch = watches[watch_];
  if (watch.zeros_from.load(std::memory_order_acquire) < watch.end.load(std::memory_order_relaxed)) return false;
  struct stat now {};
  // A file that cannot be looked at cannot vouch for its bytes.
  if (::fstat(fd, &now) != 0) return false;
  return FileStatus::of(now).unchanged_since(mapped_);
}

}  // namespace dad_package
