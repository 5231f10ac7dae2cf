// The preload side of the simulated device. Inert unless SIMDEV_DIR is set:
// then opening $SIMDEV_DIR/dad0 (or the script's `device`) gives a memfd
// holding the configuration window, requests on it go to the model, and the
// model is stepped inside the program's monotonic clock reads, sleeps,
// requests, unmaps and closes. Everything else passes straight through.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <tuple>

#include "model.hpp"
#include "real_calls.hpp"

namespace simdev {

namespace {

// Resolves the definition of `name` that comes after this library in symbol lookup order, so a
// wrapper can hand a call on to the C library. The pointer is cast straight to the wrapper's own
// type.
template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The lookup sits in a function-local static, so each wrapper runs `dlsym` only on its first call
// and reuses the pointer afterwards.
#define REAL(name) static const auto real_##name = simdev::next<decltype(&::name)>(#name)

// The memfd handed out for the simulated node, or -1 while none is open. `mmap`, `close` and
// `ioctl` compare against it to decide whether a call belongs to the model.
int device_fd = -1;
// At most one model exists at a time. Whether it is set decides whether the stepping and
// bookkeeping paths run.
std::unique_ptr<Model> model;

std::string read_small_file(const std::string& path) {
  // Uses the real `open`. The interposed one would call `is_device`, which would read this file
  // again and recurse without end.
  const int fd = real::open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return {};
  std::string text;
  char chunk[4096];
  // Appends 4096-byte chunks until end of file or error. A chunk read once the text holds 1 MiB is
  // dropped, so the result is at most 1 MiB plus one chunk.
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0 && text.size() < (1 << 20);) text.append(chunk, n);
  // Read-only: nothing written can be lost on close.
  std::ignore = real::close(fd);
  // An empty string comes back both for a missing file and for an empty one.
  return text;
}

// The simulated node's path, or nothing when the library is inert.
bool is_device(const char* path, Script* script_out, std::string* directory_out) {
  // Every open of any path parses the script afresh while SIMDEV_DIR is set, not only opens of the
  // node.
  const char* directory = std::getenv("SIMDEV_DIR");
  if (directory == nullptr || *directory == '\0' || path == nullptr) return false;
  Script script = parse_script(read_small_file(std::string(directory) + "/script"));
  // The match is an exact string comparison. A relative or differently spelled path to the same
  // node passes through to the real `open`.
  const std::string device = script.device.empty() ? std::string(directory) + "/dad0" : script.device;
  if (device != path) return false;
  if (script_out != nullptr) *script_out = std::move(script);
  if (directory_out != nullptr) *directory_out = directory;
  return true;
}

// Returns -2 when the path is not the node, so callers fall through to the real call. Returns -1
// with `errno` set on a failure, or the window descriptor.
int open_device(const char* path, int flags) {
  Script script;
  std::string directory;
  if (!is_device(path, &script, &directory)) return -2;
  // A second open while a model exists fails with EBUSY instead of replacing the first model.
  if (model) {
    errno = EBUSY;
    return -1;
  }
  // The window is 0x80000 bytes (512 KiB), the only length the interposed `mmap` accepts.
  // Close-on-exec follows the caller's O_CLOEXEC.
  const int window = memfd_create("simdev-window", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
  if (window < 0 || ftruncate(window, 0x80000) != 0) return -1;
  model = std::make_unique<Model>(directory, std::move(script), window, flags);
  // A negative scripted value means "a result with errno 0". Open has no way to return a positive
  // result, so it becomes EIO.
  if (const int error = model->failure_for("open"); error != 0) {
    model->log_event("open failed");
    // `closing` runs before the reset, so even a failed open leaves its close and summary lines in
    // the log.
    model->closing();
    model.reset();
    // Never handed out, so no one else holds it.
    std::ignore = real::close(window);
    errno = error > 0 ? error : EIO;
    return -1;
  }
  // `device_fd` is set only after every check has passed.
  device_fd = window;
  return window;
}

void step() {
  if (model) model->step();
}

}  // namespace

namespace real {
// These wrappers give the model's own file, mapping and clock calls a way past the interposed
// versions.
int open(const char* path, int flags, mode_t mode) {
  REAL(open);
  return real_open(path, flags, mode);
}
int close(int fd) {
  REAL(close);
  return real_close(fd);
}
void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  REAL(mmap);
  return real_mmap(address, length, protection, flags, fd, offset);
}
int munmap(void* address, std::size_t length) {
  REAL(munmap);
  return real_munmap(address, length);
}
int clock_gettime(clockid_t clock, timespec* time) {
  REAL(clock_gettime);
  return real_clock_gettime(clock, time);
}
}  // namespace real

}  // namespace simdev

using simdev::model;

namespace {

mode_t mode_argument(int flags, va_list arguments) {
  // The mode is read only when O_CREAT or O_TMPFILE is set, as the `open` interface requires. It
  // arrives promoted to int.
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

int open_common(const char* path, int flags, mode_t mode) {
  if (const int fd = simdev::open_device(path, flags); fd != -2) return fd;
  return simdev::real::open(path, flags, mode);
}

int openat_common(int directory, const char* path, int flags, mode_t mode) {
  // Only absolute paths, or paths relative to the working directory, are checked against the node.
  // A path relative to another directory descriptor always goes to the real `openat`.
  if (directory == AT_FDCWD || (path != nullptr && path[0] == '/'))
    if (const int fd = simdev::open_device(path, flags); fd != -2) return fd;
  REAL(openat);
  return real_openat(directory, path, flags, mode);
}

void sleep_hook(const timespec* length) {
  if (!model || length == nullptr) return;
  // For example, a 0 s plus 100,000 ns sleep gives 100,000 ns.
  const std::int64_t ns = length->tv_sec * 1'000'000'000LL + length->tv_nsec;
  model->slept(ns);
  // 999 more: with warp a 100 us sleep moves the clock on by 100 ms, so a
  // 10 s deadline passes after about a hundred polls.
  if (model->warp()) simdev::warp_offset_ns() += 999 * ns;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_common(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_common(path, flags, mode);
}

// The fortified variants take no mode argument, so they pass 0.
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) { return open_common(path, flags, 0); }
__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
  return open_common(path, flags, 0);
}

__attribute__((visibility("default"))) int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return openat_common(directory, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return openat_common(directory, path, flags, mode);
}

__attribute__((visibility("default"))) void* mmap(void* address, size_t length, int protection, int flags, int fd,
                                                  off_t offset) noexcept {
  // Only mappings of the node's descriptor are checked. Everything else goes straight to the real
  // `mmap`.
  if (model && fd == simdev::device_fd) {
    if (const int error = model->failure_for("mmap"); error != 0) {
      model->log_event("mmap failed");
      errno = error > 0 ? error : EIO;
      return MAP_FAILED;
    }
    // The whole window must be mapped in one piece from offset 0, with length exactly 0x80000.
    if (length != 0x80000 || offset != 0) {
      errno = EINVAL;
      return MAP_FAILED;
    }
    // A shared mapping of the memfd sees the same pages as the model's own mapping, so the
    // program's register writes are visible to the model.
    void* window = simdev::real::mmap(address, length, protection, flags, fd, offset);
    if (window != MAP_FAILED) model->mapped(window);
    return window;
  }
  return simdev::real::mmap(address, length, protection, flags, fd, offset);
}

__attribute__((visibility("default"))) void* mmap64(void* address, size_t length, int protection, int flags, int fd,
                                                    off_t offset) noexcept {
  // Forwards to the interposed `mmap`, so the window checks apply to both names.
  return mmap(address, length, protection, flags, fd, offset);
}

__attribute__((visibility("default"))) int munmap(void* address, size_t length) noexcept {
  // The model is told, and stepped, before the real unmap, while the range is still mapped.
  if (model) model->unmapping(address, length);
  return simdev::real::munmap(address, length);
}

__attribute__((visibility("default"))) int close(int fd) {
  // The model is torn down before the real close, so its final window dump still reads a live
  // mapping.
  if (model && fd == simdev::device_fd) {
    model->closing();
    model.reset();
    simdev::device_fd = -1;
  }
  return simdev::real::close(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list arguments;
  va_start(arguments, request);
  // One pointer-sized argument is taken for every request. The model treats it as a pointer or a
  // plain value depending on the request.
  const auto argument = va_arg(arguments, std::uintptr_t);
  va_end(arguments);
  if (model && fd == simdev::device_fd) {
    // The model's `long` result is narrowed to the `int` that `ioctl` returns.
    return static_cast<int>(model->request(request, argument));
  }
  REAL(ioctl);
  return real_ioctl(fd, request, argument);
}

__attribute__((visibility("default"))) int clock_gettime(clockid_t clock, struct timespec* time) noexcept {
  // The warp offset keeps applying after the model is gone, so the monotonic clock never steps
  // back once warp has moved it.
  if (clock == CLOCK_MONOTONIC && (model || simdev::warp_offset_ns() != 0)) {
    // Stepping inside clock reads lets a polling loop that only reads the time still drive the
    // device forward.
    simdev::step();
    const int result = simdev::real::clock_gettime(clock, time);
    // For example, a real reading of 5 s with a 2 s offset gives 7,000,000,000 ns, split back into
    // 7 s and 0 ns.
    std::int64_t ns = time->tv_sec * 1'000'000'000LL + time->tv_nsec + simdev::warp_offset_ns();
    time->tv_sec = ns / 1'000'000'000;
    time->tv_nsec = ns % 1'000'000'000;
    return result;
  }
  return simdev::real::clock_gettime(clock, time);
}

__attribute__((visibility("default"))) int nanosleep(const struct timespec* length, struct timespec* remaining) {
  // The model steps before the sleep. The sleep is recorded afterwards with the requested length,
  // not the time actually slept.
  simdev::step();
  REAL(nanosleep);
  const int result = real_nanosleep(length, remaining);
  sleep_hook(length);
  return result;
}

__attribute__((visibility("default"))) int clock_nanosleep(clockid_t clock, int flags, const struct timespec* length,
                                                           struct timespec* remaining) {
  simdev::step();
  REAL(clock_nanosleep);
  const int result = real_clock_nanosleep(clock, flags, length, remaining);
  // Absolute sleeps carry a deadline rather than a length, so they are neither recorded nor
  // warped.
  if ((flags & TIMER_ABSTIME) == 0) sleep_hook(length);
  return result;
}

__attribute__((visibility("default"))) int usleep(useconds_t microseconds) {
  simdev::step();
  REAL(usleep);
  const int result = real_usleep(microseconds);
  // For example, 1,500,000 us becomes 1 s and 500,000,000 ns.
  const timespec length{static_cast<time_t>(microseconds / 1'000'000),
                        static_cast<long>(microseconds % 1'000'000) * 1000};
  sleep_hook(&length);
  return result;
}

}  // extern "C"

// A program that exits with the node still open gets its summary anyway.
__attribute__((destructor)) static void finish_session() {
  // Runs at program exit. If `close` already cleared the model, nothing is logged twice.
  if (!model) return;
  model->log_event("exit without close");
  model->closing();
  model.reset();
}
