/*
 * Tests the text helpers: debug_string quotes text and escapes whatever would not show plainly,
 * utf8_error describes the first invalid UTF-8 sequence by its index and length, lossy_utf8
 * replaces each invalid sequence, and os_error_text appends the errno number to the system
 * message.
 */
#include "dad_common/text.hpp"

#include <gtest/gtest.h>

namespace dad_common {
namespace {

TEST(DebugString, EscapesControlsInvisiblesAndExtendingMarks) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {std::string_view("a\0b", 3), R"("a\0b")"},
      {"\t\r\n\"\\'", R"("\t\r\n\"\\'")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"\x7f", R"("\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},
      {"\xc2\xa0", R"("\u{a0}")"},
      {"\xc2\xad", R"("\u{ad}")"},
      {"\xe2\x80\x8b", R"("\u{200b}")"},
      {"\xe2\x80\x8d", R"("\u{200d}")"},
      {"\xe2\x80\xa8", R"("\u{2028}")"},
      {"\xe2\x80\xa9", R"("\u{2029}")"},
      {"\xe3\x80\x80", R"("\u{3000}")"},
      {"\xef\xbb\xbf", R"("\u{feff}")"},
      {"\xef\xb8\x8f", R"("\u{fe0f}")"},
      {"e\xcc\x81", R"("e\u{301}")"},
      {"\xee\x80\x80", R"("\u{e000}")"},
      {"\xf3\xa0\x80\x81", R"("\u{e0001}")"},
      {"\xcd\xb8", R"("\u{378}")"},
      {"\xef\xbe\x9e", R"("\u{ff9e}")"},
      {"a b", R"("a b")"},
      {"\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac\xef\xbf\xbd\xf0\x9f\x98\x80",
       "\"\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac\xef\xbf\xbd\xf0\x9f\x98\x80\""},
      {"a\xff", "\"a\xef\xbf\xbd\""},
  };
  for (auto [text, shown] : cases) EXPECT_EQ(debug_string(text), shown) << shown;
}

TEST(Utf8Error, ReportsWhereTheFirstFaultStartsAndItsLength) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ab\xff"
       "cd",
       "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xe2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"ok\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 2"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf0\x9f\x98\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc1", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf5", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc3\xa9\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
  };
  for (auto [text, message] : cases) EXPECT_EQ(utf8_error(text), std::optional<std::string>(message)) << message;
  // Valid sequences at the edges of the ranges rejected above pass.
  for (std::string_view valid : {"", "ascii", "\xc3\xa9", "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf", "\xef\xbf\xbd"}) {
    EXPECT_EQ(utf8_error(valid), std::nullopt) << valid;
  }
}

TEST(LossyUtf8, ReplacesEachInvalidSequenceOnce) {
  // A cut-off prefix gets one replacement, but a surrogate encoding is invalid at its second byte,
  // so each of its three bytes is replaced separately.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\xe2\x82"
       "A",
       "\xef\xbf\xbd"
       "A"},
      {"a\xff\xfe"
       "b",
       "a\xef\xbf\xbd\xef\xbf\xbd"
       "b"},
      {"\xf0\x9f\x98", "\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"ok", "ok"},
  };
  for (auto [text, lossy] : cases) EXPECT_EQ(lossy_utf8(text), lossy);
}

TEST(OsErrorText, AddsTheNumber) { EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)"); }

}  // namespace
}  // namespace dad_common
