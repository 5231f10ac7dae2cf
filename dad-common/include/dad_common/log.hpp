// Structured logging shared by every module: events with a message and
// named fields, one span ("command") opened by the program entry, and text
// or JSON lines on standard output. The event target is the emitting
// module's name; the filter comes from DAD_LOG.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dad_common::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// One field value. Texts are written as debug strings ("quoted"); displayed
// and debug-formatted values are written as given, unquoted.
struct Value {
  enum class Kind : std::uint8_t { Text, Display, Debug, Unsigned, Signed, Bool, Float };
  Kind kind = Kind::Text;
  std::string text;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  bool bool_value = false;
  double float_value = 0.0;

  Value(bool b) : kind(Kind::Bool), bool_value(b) {}
  Value(unsigned v) : kind(Kind::Unsigned), unsigned_value(v) {}
  Value(unsigned long v) : kind(Kind::Unsigned), unsigned_value(v) {}
  Value(unsigned long long v) : kind(Kind::Unsigned), unsigned_value(v) {}
  Value(unsigned short v) : kind(Kind::Unsigned), unsigned_value(v) {}
  Value(unsigned char v) : kind(Kind::Unsigned), unsigned_value(v) {}
  Value(signed char v) : kind(Kind::Signed), signed_value(v) {}
  Value(short v) : kind(Kind::Signed), signed_value(v) {}
  Value(int v) : kind(Kind::Signed), signed_value(v) {}
  Value(long v) : kind(Kind::Signed), signed_value(v) {}
  Value(long long v) : kind(Kind::Signed), signed_value(v) {}
  Value(float v) : kind(Kind::Float), float_value(v) {}
  Value(double v) : kind(Kind::Float), float_value(v) {}
  // A literal is text; without this it would silently become a bool.
  Value(const char* s) : kind(Kind::Text), text(s) {}
  Value(Kind k, std::string t) : kind(k), text(std::move(t)) {}
};

// A text field, written quoted and escaped.
inline Value text(std::string_view s) { return Value(Value::Kind::Text, std::string(s)); }
// A value written through its display form, unquoted (paths, addresses).
inline Value display(std::string s) { return Value(Value::Kind::Display, std::move(s)); }
// A value written through its debug form, unquoted ("[1, 2]").
inline Value debug(std::string s) { return Value(Value::Kind::Debug, std::move(s)); }

struct Field {
  std::string_view name;
  Value value;
};

// Which events pass: comma-separated directives, each a level ("info"), a
// target ("dad_driver", every level) or both ("dad_driver=debug"); "off"
// is a level that shows nothing. The directive with the longest target
// that prefixes the event's target decides; an event that no directive
// matches is off.
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view directives);
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int lowest = 0;      // the lowest level shown; past Error for "off"
  };
  std::vector<Directive> directives_;
};

enum class Format : std::uint8_t { Text, Json };

struct Settings {
  Format format = Format::Text;
  Filter filter = *Filter::parse("info");
  bool styled = true;
  // The time stamp text; empty function: the system clock.
  std::function<std::string()> timestamp;
  // Receives each whole line, line break included; empty: standard output.
  std::function<void(std::string_view line)> write;
};

// DAD_LOG_FORMAT exactly "json" selects JSON lines; DAD_LOG holds the
// filter ("info" when unset, empty or unparsable); NO_COLOR set and not
// empty turns the styling off.
Settings settings_from_environment(const std::function<std::optional<std::string>(const char* name)>& variable);
// The same, from this process's environment.
Settings settings_from_process_environment();

// Until one of these runs, every event is dropped (unit tests of other
// modules stay quiet).
void configure(Settings settings);
// Reads DAD_LOG_FORMAT, DAD_LOG and NO_COLOR; called once at start-up.
void configure_from_environment();

// RFC 3339 UTC with microseconds, truncated: 2026-01-31T09:05:07.000042Z.
std::string timestamp_text(std::int64_t seconds, long nanoseconds);

bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void debug_event(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Trace, target, message, fields);
}

// The one span: entered while it lives, recorded only when the filter
// enables its level for its target.
class Span {
 public:
  Span(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields);
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  bool entered_ = false;
};

}  // namespace dad_common::log
