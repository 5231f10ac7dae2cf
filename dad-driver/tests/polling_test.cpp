#include "dad_driver/polling.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace dad_driver {
namespace {

using namespace std::chrono_literals;

struct PollCase {
  const char* name;
  std::chrono::nanoseconds timeout;
  int done_at;   // the poll that says done; 0: none
  int fails_at;  // the poll that fails; 0: none
  const char* outcome;
  int polls;
};

class PollUntil : public ::testing::TestWithParam<PollCase> {};

// The poll decides first; the deadline is looked at only after a poll that
// is not done, and the timeout's own result is the wait's.
TEST_P(PollUntil, EndsAsThePollOrTheDeadlineSays) {
  const auto& c = GetParam();
  int polls = 0;
  auto result = poll_until(
      c.timeout, PollPace::busy,
      [&]() -> std::expected<bool, std::string> {
        ++polls;
        if (polls == c.fails_at) return std::unexpected("failed");
        return polls == c.done_at;
      },
      [] { return std::unexpected(std::string("timed out")); });
  EXPECT_EQ(result ? std::string("done") : result.error(), c.outcome);
  EXPECT_EQ(polls, c.polls);
}

INSTANTIATE_TEST_SUITE_P(Table, PollUntil,
                         ::testing::Values(PollCase{"ZeroTimeoutPollsOnce", 0ns, 0, 0, "timed out", 1},
                                           PollCase{"DoneAtOnceDespiteZeroTimeout", 0ns, 1, 0, "done", 1},
                                           PollCase{"FailureDespiteZeroTimeout", 0ns, 0, 1, "failed", 1},
                                           PollCase{"DoneLater", 10s, 3, 0, "done", 3},
                                           PollCase{"FailureEndsTheWait", 10s, 5, 2, "failed", 2}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace dad_driver
