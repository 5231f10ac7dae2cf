// The structured logger. Lines are built whole and handed to one writer
// (standard output, shared with result lines, so each line goes out in one
// write). Text lines carry the time stamp, the level, the entered spans and
// the fields, optionally with ANSI styling; JSON lines carry the same data
// as one compact object. The event target only selects; it is never
// written.
#include "dad_common/log.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "dad_common/json.hpp"
#include "dad_common/text.hpp"

namespace dad_common::log {

namespace {

// Levels index the tables below from 0 to 4; `off` is 5, so a directive whose lowest level is
// `off` lets no event through, as no level reaches 5.
constexpr int level_count = 5;
constexpr int off = level_count;

struct RecordedField {
  std::string name;
  Value value;
};

struct RecordedSpan {
  std::string name;
  std::vector<RecordedField> fields;
};

// One process-wide state: the settings from configure() and the stack of entered spans, outermost
// first, which each event line shows.
struct Logger {
  bool configured = false;
  Settings settings;
  std::vector<RecordedSpan> spans;
};

// Built on first use as a function-local static, so logging works before any other setup.
Logger& logger() {
  static Logger instance;
  return instance;
}

// Matching ignores case, so "WARN" and "warn" both give 3 and "off" gives 5; any other word gives
// nothing, which Filter::parse takes as a target or a fault.
std::optional<int> level_from_name(std::string_view name) {
  static constexpr std::string_view names[] = {"trace", "debug", "info", "warn", "error", "off"};
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int i = 0; i <= off; ++i) {
    if (names[i] == lower) return i;
  }
  return std::nullopt;
}

// A target may hold only letters, digits and `_ : - .`, and may not be empty.
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (char c : target) {
    bool allowed = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

// The level column: five wide, padded on the left.
constexpr std::string_view level_column[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
// Indexed by the level's value, like level_column and level_json.
constexpr std::string_view level_style[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
constexpr std::string_view level_json[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};

constexpr std::string_view reset = "\x1b[0m";

// Wraps a piece in its style and the reset code only when styling is on; otherwise the text passes
// unchanged.
struct Painter {
  bool styled;
  std::string operator()(std::string_view style, std::string_view text) const {
    if (!styled) return std::string(text);
    return std::string(style) + std::string(text) + std::string(reset);
  }
};

// Text values are quoted and escaped by debug_string; Display and Debug values were already
// rendered and go out as they are.
std::string value_text(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Text: return debug_string(value.text);
    case Value::Kind::Display:
    case Value::Kind::Debug: return value.text;
    case Value::Kind::Unsigned: return std::to_string(value.unsigned_value);
    case Value::Kind::Signed: return std::to_string(value.signed_value);
    case Value::Kind::Bool: return value.bool_value ? "true" : "false";
    case Value::Kind::Float: return json::float_debug_text(value.float_value);
  }
  return {};
}

// All three textual kinds become JSON strings, so JSON lines lose the quoting that text lines give
// Text values.
nlohmann::ordered_json value_json(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Text:
    case Value::Kind::Display:
    case Value::Kind::Debug: return value.text;
    case Value::Kind::Unsigned: return value.unsigned_value;
    case Value::Kind::Signed: return value.signed_value;
    case Value::Kind::Bool: return value.bool_value;
    case Value::Kind::Float: return value.float_value;
  }
  return nullptr;
}

// name=value pieces joined by blanks, as both span braces and events use them.
std::string field_list(const std::vector<RecordedField>& fields, const Painter& paint) {
  std::string text;
  for (const auto& field : fields) {
    if (!text.empty()) text += ' ';
    text += paint("\x1b[3m", field.name) + paint("\x1b[2m", "=") + value_text(field.value);
  }
  return text;
}

// Layout: time stamp, level column, then each span outermost first as `name{fields}:`, a blank
// after the spans, then the message and the event's fields, with a blank between them only when
// both are present.
std::string text_line(Level level, std::string_view timestamp, std::string_view message,
                      const std::vector<RecordedField>& fields, const std::vector<RecordedSpan>& spans, bool styled) {
  Painter paint{styled};
  auto index = static_cast<std::size_t>(level);
  std::string line = paint("\x1b[2m", timestamp) + " " + paint(level_style[index], level_column[index]) + " ";
  for (const auto& span : spans) {
    line += paint("\x1b[1m", span.name);
    if (!span.fields.empty()) line += paint("\x1b[1m", "{") + field_list(span.fields, paint) + paint("\x1b[1m", "}");
    line += paint("\x1b[2m", ":");
  }
  if (!spans.empty()) line += ' ';
  std::string body(message);
  std::string rest = field_list(fields, paint);
  if (!body.empty() && !rest.empty()) body += ' ';
  return line + body + rest + "\n";
}

// The span name is set after the fields, so a field called "name" is replaced by it.
nlohmann::ordered_json span_json(const RecordedSpan& span) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& field : span.fields) object[field.name] = value_json(field.value);
  object["name"] = span.name;
  return object;
}

// "span" holds the innermost span and "spans" every span outermost first; "message" comes first
// among the fields, and a field of that name takes its place.
std::string json_line(Level level, std::string_view timestamp, std::string_view message,
                      const std::vector<RecordedField>& fields, const std::vector<RecordedSpan>& spans) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["timestamp"] = timestamp;
  line["level"] = level_json[static_cast<std::size_t>(level)];
  nlohmann::ordered_json event_fields = nlohmann::ordered_json::object();
  event_fields["message"] = message;
  for (const auto& field : fields) event_fields[field.name] = value_json(field.value);
  line["fields"] = std::move(event_fields);
  if (!spans.empty()) {
    line["span"] = span_json(spans.back());
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& span : spans) list.push_back(span_json(span));
    line["spans"] = std::move(list);
  }
  return json::dump(line, false) + "\n";
}

// A failing clock gives a placeholder rather than dropping the event.
std::string current_timestamp() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return "<unknown time>";
  return timestamp_text(now.tv_sec, now.tv_nsec);
}

// Copies each name into an owned string, so a recorded span outlives the views its caller passed.
std::vector<RecordedField> record(std::initializer_list<Field> fields) {
  std::vector<RecordedField> recorded;
  recorded.reserve(fields.size());
  for (const auto& field : fields) recorded.push_back(RecordedField{std::string(field.name), field.value});
  return recorded;
}

}  // namespace

// Directives are comma-separated; empty pieces, as in "info,,net", are skipped. A bare level
// applies to every target, a bare word is a target, and `target=level` sets both. One bad piece
// rejects the whole string. Example: "info,net=debug" gives an all-target directive at 2 and a
// "net" directive at 1.
std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  while (true) {
    auto comma = directives.find(',');
    std::string_view directive = directives.substr(0, comma);
    if (!directive.empty()) {
      auto equals = directive.find('=');
      Directive parsed;
      if (equals == std::string_view::npos) {
        if (auto level = level_from_name(directive)) {
          parsed.lowest = *level;
        } else if (valid_target(directive)) {
          parsed.target = std::string(directive);
        } else {
          return std::nullopt;
        }
      } else {
        std::string_view target = directive.substr(0, equals);
        auto level = level_from_name(directive.substr(equals + 1));
        if (!level || !valid_target(target)) return std::nullopt;
        parsed.target = std::string(target);
        parsed.lowest = *level;
      }
      filter.directives_.push_back(std::move(parsed));
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  return filter;
}

// The longest matching target prefix decides. Matching is by bytes, so "net" also covers
// "network", and an empty target covers all. With no match the event is off. Example: with
// "info,net=debug", a debug event for "net::tcp" picks "net", and 1 >= 1 lets it through.
bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* chosen = nullptr;
  // Later directives win among equally specific ones.
  for (const auto& directive : directives_) {
    if (!target.starts_with(directive.target)) continue;
    if (!chosen || directive.target.size() >= chosen->target.size()) chosen = &directive;
  }
  return chosen && static_cast<int>(level) >= chosen->lowest;
}

// Always UTC; nanoseconds are cut down to microseconds, not rounded.
std::string timestamp_text(std::int64_t seconds, long nanoseconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (!::gmtime_r(&time, &parts)) return "<unknown time>";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, nanoseconds / 1000);
  return buffer;
}

// The lookup is passed in so the environment can be replaced. Only the exact value "json" selects
// JSON lines. A DAD_LOG that fails to parse leaves the default filter. NO_COLOR turns styling off
// only when it is set and not empty.
Settings settings_from_environment(const std::function<std::optional<std::string>(const char* name)>& variable) {
  Settings settings;
  auto format = variable("DAD_LOG_FORMAT");
  settings.format = format && *format == "json" ? Format::Json : Format::Text;
  auto directives = variable("DAD_LOG");
  if (directives && !directives->empty()) {
    if (auto filter = Filter::parse(*directives)) settings.filter = std::move(*filter);
  }
  auto no_color = variable("NO_COLOR");
  settings.styled = !(no_color && !no_color->empty());
  return settings;
}

// Entered spans are dropped, so lines after this show only spans entered since.
void configure(Settings settings) {
  Logger& state = logger();
  state.settings = std::move(settings);
  state.configured = true;
  state.spans.clear();
}

Settings settings_from_process_environment() {
  return settings_from_environment([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

void configure_from_environment() { configure(settings_from_process_environment()); }

// Nothing is enabled until configure() has run.
bool enabled(Level level, std::string_view target) {
  const Logger& state = logger();
  return state.configured && state.settings.filter.enabled(level, target);
}

// The filter is checked before any formatting, so a disabled event costs no more than that check.
// A `write` hook in the settings replaces the single fwrite to standard output, as does a
// `timestamp` hook the clock.
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  if (!enabled(level, target)) return;
  const Logger& state = logger();
  const Settings& settings = state.settings;
  std::string timestamp = settings.timestamp ? settings.timestamp() : current_timestamp();
  std::vector<RecordedField> recorded = record(fields);
  std::string line = settings.format == Format::Json
                         ? json_line(level, timestamp, message, recorded, state.spans)
                         : text_line(level, timestamp, message, recorded, state.spans, settings.styled);
  if (settings.write) {
    settings.write(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
}

// A span is pushed only when its level and target are enabled at entry; entered_ records that, so
// the destructor pops only a span this object pushed. Spans must end in the reverse order of
// entry, as the pop takes the last one.
Span::Span(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields) {
  if (!enabled(level, target)) return;
  logger().spans.push_back(RecordedSpan{std::string(name), record(fields)});
  entered_ = true;
}

// The stack may already be empty if configure() ran while this span was entered.
Span::~Span() {
  if (entered_ && !logger().spans.empty()) logger().spans.pop_back();
}

}  // namespace dad_common::log
