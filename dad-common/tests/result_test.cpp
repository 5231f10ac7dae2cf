/*
 * Tests DAD_TRY_ASSIGN and DAD_TRY over std::expected: on success the value is passed on to the
 * caller's code, and on failure the enclosing function returns at once, with the error converted
 * to that function's error type through an implicit constructor.
 */
#include "dad_common/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace dad_common {
namespace {

struct InnerError {
  std::string text;
  std::string to_string() const { return "inner: " + text; }
  std::vector<std::string> causes() const { return {text}; }
};

// Wraps InnerError, so a failed inner result converts on its way up.
struct OuterError {
  std::string message;
  std::vector<std::string> chain;
  OuterError(std::string message) : message(std::move(message)) {}
  // The chain comes from cause_chain, which the test below shows yields the error's to_string
  // followed by its causes().
  OuterError(const InnerError& inner) : message("outer: " + inner.to_string()), chain(cause_chain(inner)) {}
};

std::expected<std::unique_ptr<int>, InnerError> make(bool ok) {
  if (!ok) return std::unexpected(InnerError{"gone"});
  return std::make_unique<int>(7);
}

std::expected<int, OuterError> doubled(bool ok) {
  // The value is a move-only unique_ptr; on failure doubled returns here and the second make is
  // never called.
  DAD_TRY_ASSIGN(auto value, make(ok));
  DAD_TRY_ASSIGN(auto again, make(true));
  // 7 * 2 + 7 - 7 gives 14.
  return *value * 2 + *again - 7;
}

std::expected<void, OuterError> checked(bool ok) {
  DAD_TRY(make(ok));
  return {};
}

TEST(Result, PassesValuesOnAndConvertsFailuresToTheCallersError) {
  EXPECT_EQ(doubled(true), 14);
  auto failed = doubled(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "outer: inner: gone");
  EXPECT_EQ(failed.error().chain, (std::vector<std::string>{"inner: gone", "gone"}));
  EXPECT_TRUE(checked(true));
  EXPECT_EQ(checked(false).error().message, "outer: inner: gone");
}

TEST(Result, AssignsAnExistingTarget) {
  auto run = [](bool ok) -> std::expected<int, InnerError> {
    std::unique_ptr<int> slot;
    // This form assigns an already declared variable instead of declaring a new one.
    DAD_TRY_ASSIGN(slot, make(ok));
    return *slot;
  };
  EXPECT_EQ(run(true), 7);
  EXPECT_EQ(run(false).error().text, "gone");
}

}  // namespace
}  // namespace dad_common
