/*
 * Tests the logger: a fixture configures text or JSON output with a fixed timestamp and a writer
 * that collects each line, and the tests check how events, fields and the open span are rendered,
 * plain and with terminal styles. Further tests check how filter directives decide what is shown,
 * how settings are read from the environment, and how timestamps are formatted. The configuration
 * is process-wide, so TearDown installs a filter of "off" before the fixture whose writer captured
 * this goes away.
 */
#include "dad_common/log.hpp"

#include <gtest/gtest.h>

#include <map>

namespace dad_common::log {
namespace {

// Captures the lines of one configuration with a fixed time stamp.
class LogTest : public ::testing::Test {
 protected:
  // Filter::parse is dereferenced without a check, so only directives that parse may be passed
  // here.
  void use(Format format, std::string_view filter, bool styled) {
    Settings settings;
    settings.format = format;
    settings.filter = *Filter::parse(filter);
    settings.styled = styled;
    settings.timestamp = [] { return std::string("2026-01-31T09:05:07.000042Z"); };
    // The writer captures this, so it must be replaced before the fixture is destroyed; each
    // captured line includes its trailing newline.
    settings.write = [this](std::string_view line) { lines.emplace_back(line); };
    configure(std::move(settings));
  }
  void TearDown() override {
    Settings quiet;
    quiet.filter = *Filter::parse("off");
    configure(std::move(quiet));
  }

  std::vector<std::string> lines;
};

TEST_F(LogTest, PlainTextLineHasSpanThenMessageThenFields) {
  use(Format::Text, "info", false);
  {
    // An event logged while the span lives shows the span's name and fields before its message, as
    // command{command="load"}: in the first line.
    Span span(Level::Info, "tessel", "command", {{"command", text("load")}});
    // Covers each field kind: text is quoted and escaped, display and debug values are written as
    // they are, numbers and bools are bare, and a plain string literal is quoted like text.
    info("dad_driver", "loaded",
         {{"tiles", 64u},
          {"delta", -3},
          {"ok", true},
          {"path", display("/tmp/a b")},
          {"name", text("a\"b\n")},
          {"list", debug("[1, 2]")},
          {"ratio", 0.5},
          {"literal", "x"}});
  }
  // Once the span's block has ended, the line carries no span prefix.
  info("tessel", "outside");
  ASSERT_EQ(lines.size(), 2u);
  // The level is padded to five characters after a single blank, which gives two blanks before
  // INFO but only one before ERROR.
  EXPECT_EQ(lines[0],
            "2026-01-31T09:05:07.000042Z  INFO command{command=\"load\"}: loaded tiles=64 delta=-3 ok=true "
            "path=/tmp/a b name=\"a\\\"b\\n\" list=[1, 2] ratio=0.5 literal=\"x\"\n");
  EXPECT_EQ(lines[1], "2026-01-31T09:05:07.000042Z  INFO outside\n");
}

TEST_F(LogTest, StyledTextLineWrapsEachPieceInItsOwnSequence) {
  use(Format::Text, "trace", true);
  Span span(Level::Info, "tessel", "command", {{"command", text("load")}});
  info("tessel", "go", {{"n", 1}});
  ASSERT_EQ(lines.size(), 1u);
  // Each piece is wrapped in its own escape sequence and reset: the timestamp, the level, the span
  // name, each brace, each field name, and each '=' and ':'; the values themselves get none.
  EXPECT_EQ(lines[0],
            "\x1b[2m2026-01-31T09:05:07.000042Z\x1b[0m \x1b[32m INFO\x1b[0m "
            "\x1b[1mcommand\x1b[0m\x1b[1m{\x1b[0m\x1b[3mcommand\x1b[0m\x1b[2m=\x1b[0m\"load\"\x1b[1m}\x1b[0m"
            "\x1b[2m:\x1b[0m go \x1b[3mn\x1b[0m\x1b[2m=\x1b[0m1\n");
}

TEST_F(LogTest, LevelColumnAndColourPerLevel) {
  use(Format::Text, "trace", true);
  trace("t", "m");
  debug_event("t", "m");
  info("t", "m");
  warn("t", "m");
  error("t", "m");
  // Every level has its own colour and is padded to the same five-character column.
  const std::string_view expected[] = {"\x1b[35mTRACE", "\x1b[34mDEBUG", "\x1b[32m INFO", "\x1b[33m WARN",
                                       "\x1b[31mERROR"};
  ASSERT_EQ(lines.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
}

TEST_F(LogTest, JsonLineCarriesSpanAndSpansOnlyInsideASpan) {
  // Styling is requested, yet the JSON lines below contain no escape sequences.
  use(Format::Json, "info", true);
  {
    Span span(Level::Info, "tessel", "command", {{"command", text("profile-query")}});
    info("tessel", "starting command");
    // The unsigned maximum is written exactly, 1.0 keeps its ".0", and the tab in a display value
    // is escaped as \t.
    info("tessel", "row", {{"n", 18446744073709551615ull}, {"ok", false}, {"path", display("a\tb")}, {"x", 1.0}});
  }
  info("tessel", "after");
  ASSERT_EQ(lines.size(), 3u);
  // Inside a span, each line carries a "span" object and a "spans" array with the span's fields
  // and its name.
  const std::string span = R"("span":{"command":"profile-query","name":"command"},)"
                           R"("spans":[{"command":"profile-query","name":"command"}]})";
  EXPECT_EQ(lines[0], R"({"timestamp":"2026-01-31T09:05:07.000042Z","level":"INFO",)"
                      R"("fields":{"message":"starting command"},)" +
                          span + "\n");
  EXPECT_EQ(lines[1], R"({"timestamp":"2026-01-31T09:05:07.000042Z","level":"INFO",)"
                      R"("fields":{"message":"row","n":18446744073709551615,"ok":false,"path":"a\tb","x":1.0},)" +
                          span + "\n");
  // Outside any span, neither the "span" key nor the "spans" key appears.
  EXPECT_EQ(lines[2], R"({"timestamp":"2026-01-31T09:05:07.000042Z","level":"INFO","fields":{"message":"after"}})"
                      "\n");
}

TEST_F(LogTest, SpanIsNotRecordedWhenItsLevelIsFilteredOut) {
  use(Format::Text, "error", false);
  // The span is at Info under an error filter, so it isn't recorded and the error line has no span
  // prefix.
  Span span(Level::Info, "tessel", "command", {{"command", text("load")}});
  info("tessel", "starting command");
  error("dad_driver", "failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "2026-01-31T09:05:07.000042Z ERROR failed\n");
}

TEST(LogFilter, LongestMatchingTargetDecides) {
  struct Case {
    std::string_view directives;
    Level level;
    std::string_view target;
    bool shown;
  };
  // A target matches by string prefix, so "dad" covers "dad_driver"; a target with no directive of
  // its own falls back to the bare level; a bare target enables every level; a trailing comma is
  // ignored; of two bare levels the later one wins; and "OFF" is accepted in capitals.
  const Case cases[] = {
      {"info", Level::Info, "tessel", true},
      {"info", Level::Debug, "tessel", false},
      {"info", Level::Error, "dad_driver", true},
      {"off", Level::Error, "tessel", false},
      {"OFF", Level::Error, "tessel", false},
      {"dad_driver=debug", Level::Debug, "dad_driver", true},
      {"dad_driver=debug", Level::Info, "tessel", false},
      {"dad=debug", Level::Debug, "dad_driver", true},
      {"warn,dad_elf=trace", Level::Trace, "dad_elf", true},
      {"warn,dad_elf=trace", Level::Info, "dad_package", false},
      {"trace,tessel=off", Level::Error, "tessel", false},
      {"trace,tessel=off", Level::Trace, "dad_elf", true},
      {"dad_driver", Level::Trace, "dad_driver", true},
      {"info,", Level::Info, "tessel", true},
      {"info,debug", Level::Debug, "tessel", true},
  };
  for (const auto& c : cases) {
    auto filter = Filter::parse(c.directives);
    ASSERT_TRUE(filter) << c.directives;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.shown) << c.directives << " " << c.target;
  }
  // Each is rejected: an unknown level, an empty target, two '=', brackets, a ';' and a blank.
  for (std::string_view bad : {"tessel=loud", "=info", "a=b=c", "[x]", "info; debug", "a b"}) {
    EXPECT_FALSE(Filter::parse(bad)) << bad;
  }
}

TEST(LogSettings, ReadTheEnvironment) {
  // settings_from_environment takes a lookup function, and here it reads a map and returns nullopt
  // for names the map lacks.
  auto settings_of = [](std::map<std::string, std::string> variables) {
    return settings_from_environment([&variables](const char* name) -> std::optional<std::string> {
      auto found = variables.find(name);
      if (found == variables.end()) return std::nullopt;
      return found->second;
    });
  };
  EXPECT_EQ(settings_of({{"DAD_LOG_FORMAT", "json"}}).format, Format::Json);
  // The format name is matched case-sensitively: only "json" selects JSON, and any other value or
  // no value gives text.
  EXPECT_EQ(settings_of({{"DAD_LOG_FORMAT", "JSON"}}).format, Format::Text);
  EXPECT_EQ(settings_of({}).format, Format::Text);
  EXPECT_TRUE(settings_of({}).styled);
  // NO_COLOR turns styling off only when it is set to a non-empty value.
  EXPECT_TRUE(settings_of({{"NO_COLOR", ""}}).styled);
  EXPECT_FALSE(settings_of({{"NO_COLOR", "1"}}).styled);
  // An empty, invalid or unparsable DAD_LOG falls back to showing Info and not Debug.
  for (std::string_view directives : {"", "tessel=loud", "???"}) {
    auto filter = settings_of({{"DAD_LOG", std::string(directives)}}).filter;
    EXPECT_TRUE(filter.enabled(Level::Info, "tessel")) << directives;
    EXPECT_FALSE(filter.enabled(Level::Debug, "tessel")) << directives;
  }
  EXPECT_FALSE(settings_of({{"DAD_LOG", "error"}}).filter.enabled(Level::Warn, "tessel"));
}

TEST(LogTimestamp, MicrosecondsTruncated) {
  // Nanoseconds are truncated to microseconds: 42 999 gives .000042 and 999 999 999 gives .999999,
  // never rounding up into the next second.
  EXPECT_EQ(timestamp_text(1769850307, 42999), "2026-01-31T09:05:07.000042Z");
  EXPECT_EQ(timestamp_text(0, 999999999), "1970-01-01T00:00:00.999999Z");
}

}  // namespace
}  // namespace dad_common::log
