/*
 * Tests how error_report lays out an Error as text. No causes gives one line. One cause is
 * indented without an index. Several causes get right-aligned indices, and the later lines of a
 * multi-line cause continue under its text. The last test checks that context() moves the former
 * message to the front of the causes.
 */
#include <gtest/gtest.h>

#include "tessel/error.hpp"

namespace tessel {
namespace {

TEST(ErrorReport, LaysOutCausesByCount) {
  const std::pair<Error, std::string_view> cases[] = {
      {Error::text("bad"), "Error: bad\n"},
      {Error::text("inner").context("read a.o"), "Error: read a.o\n\nCaused by:\n    inner\n"},
      {Error{"top", {"a", "b", "c"}}, "Error: top\n\nCaused by:\n    0: a\n    1: b\n    2: c\n"},
      {Error{"top", {"one\ntwo"}}, "Error: top\n\nCaused by:\n    one\n    two\n"},
      {Error{"top", {"one\ntwo", "x"}}, "Error: top\n\nCaused by:\n    0: one\n       two\n    1: x\n"},
  };
  for (const auto& [error, report] : cases) EXPECT_EQ(error_report(error), report);
}

TEST(ErrorReport, RightAlignsTwoDigitIndices) {
  // Eleven causes give indices 0 to 10, so each single-digit index gets a leading space to line up
  // with 10.
  Error error{"top", std::vector<std::string>(11, "c")};
  std::string report = error_report(error);
  EXPECT_NE(report.find("\n    9: c\n   10: c\n"), std::string::npos) << report;
}

TEST(ErrorContext, PutsTheFormerMessageFirstAmongTheCauses) {
  Error error = Error{"middle", {"inner"}}.context("outer");
  EXPECT_EQ(error.message, "outer");
  EXPECT_EQ(error.causes, (std::vector<std::string>{"middle", "inner"}));
}

}  // namespace
}  // namespace tessel
