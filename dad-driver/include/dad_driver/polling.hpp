// The clock and the sleep of every wait on the device, the driver's own and
// the front end's. Both are the C library's own calls so that a simulated
// device can step between a wait's polls.
#pragma once

#include <chrono>
#include <cstdint>

namespace dad_driver {

// Nanoseconds on the monotonic clock.
[[nodiscard]] std::int64_t monotonic_now_ns();
// One poll interval: 100 microseconds.
void sleep_poll_interval();

// A deadline on the monotonic clock.
class Deadline {
 public:
  explicit Deadline(std::chrono::nanoseconds timeout) : at_(monotonic_now_ns() + timeout.count()) {}
  [[nodiscard]] bool passed() const { return monotonic_now_ns() >= at_; }

 private:
  std::int64_t at_;
};

}  // namespace dad_driver
