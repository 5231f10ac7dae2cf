// The clock and the sleep of every wait on the device, the driver's own and
// the front end's, and the one loop that waits with them. Both are the C
// library's own calls so that a simulated device can step between a wait's
// polls.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <type_traits>
#include <utility>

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

// What a wait does between two polls.
enum class PollPace : std::uint8_t {
  // Sleeps one poll interval: waits on the device's own progress.
  sleep,
  // Polls again at once: waits short enough that a sleep would dominate.
  busy,
};

// Polls until `poll` says done or the deadline passes. `poll` returns
// std::expected<bool, E>: true ends the wait, false polls again, an error
// ends the wait with that error. Once the deadline has passed after a poll
// that was not done, the wait ends with `timed_out()`, which gives an error
// (std::unexpected) or a whole result.
//
// The clock is read once for the deadline before the first poll, then once
// after every poll that is not done, and never elsewhere: a simulated device
// steps on clock reads, so this order is part of the contract. The device is
// polled at least once, even with a zero timeout.
template <typename Poll, typename TimedOut>
[[nodiscard]] auto poll_until(std::chrono::nanoseconds timeout, PollPace pace, Poll&& poll, TimedOut&& timed_out)
    -> std::expected<void, typename std::invoke_result_t<Poll&>::error_type> {
  const Deadline deadline(timeout);
  for (;;) {
    auto done = poll();
    if (!done) return std::unexpected(std::move(done).error());
    if (*done) return {};
    if (deadline.passed()) return timed_out();
    if (pace == PollPace::sleep) sleep_poll_interval();
  }
}

}  // namespace dad_driver
