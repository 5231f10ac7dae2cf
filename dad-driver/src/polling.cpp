// Waiting on the device is polling: a fixed 100-microsecond sleep between
// reads, no back-off, up to a deadline on the monotonic clock.
#include "dad_driver/polling.hpp"

#include <cerrno>
#include <ctime>
#include <tuple>

namespace dad_driver {

std::int64_t monotonic_now_ns() {
  timespec now{};
  // The monotonic clock always exists, and `now` is ours to fill.
  std::ignore = clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void sleep_poll_interval() {
  timespec interval{0, 100'000};
  // A signal cannot cut the sleep short for long: signals are blocked while
  // a device is loaded, and a short sleep only means an earlier poll.
  std::ignore = nanosleep(&interval, nullptr);
}

}  // namespace dad_driver
