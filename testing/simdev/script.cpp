// Parser of the simulated device's fault script. Lines it does not
// understand are kept as problems and logged as violations, so a typo in a
// test's script fails the test instead of silently testing nothing.
#include "script.hpp"

#include <cstdlib>
#include <sstream>

namespace simdev {

namespace {

// Base 0 lets strtoull take decimal, 0x-prefixed hex or 0-prefixed octal. The text counts only if
// every character was consumed, so "12abc" is rejected. Empty text is refused first because
// strtoull would leave end on the terminating '\0' and pass it.
bool number(const std::string& text, std::uint64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtoull(text.c_str(), &end, 0);
  return *end == '\0';
}

// The name is required. The key/value pairs that follow may come in any order, and a repeated key
// keeps its last value. A key with no value, a value that is not a number, or an unknown key
// rejects the whole line. For example, "fail mmap errno 12 nth 2" gives name mmap, error 12 and
// nth 2, and leaves result unset.
bool parse_failure(std::istringstream& words, Failure& failure) {
  if (!(words >> failure.name)) return false;
  std::string key;
  std::string value;
  std::uint64_t n = 0;
  while (words >> key) {
    if (!(words >> value) || !number(value, n)) return false;
    if (key == "errno")
      failure.error = static_cast<int>(n);
    else if (key == "ret")
      failure.result = static_cast<int>(n);
    else if (key == "nth")
      failure.nth = static_cast<unsigned>(n);
    else
      return false;
  }
  return true;
}

// P:O:L is split at the first two colons, so "1:0x40:16" gives page 1, offset 64 and length 16.
// The last field takes everything after the second colon, which makes "1:2:3:4" fail in number().
bool parse_slice(const std::string& text, SliceRange& slice) {
  const auto first = text.find(':'), second = text.find(':', first + 1);
  std::uint64_t page = 0;
  if (first == std::string::npos || second == std::string::npos) return false;
  return number(text.substr(0, first), page) && (slice.page = static_cast<std::uint32_t>(page), true) &&
         number(text.substr(first + 1, second - first - 1), slice.offset) &&
         number(text.substr(second + 1), slice.length);
}

// Command and phases come first. Each "in" or "out" chooses the list that the following slices
// join, as in "call 3 2 in 0:0:8 out 1:16:8 add 4".
bool parse_call(std::istringstream& words, Script& script) {
  SessionCall call;
  std::uint64_t command = 0, phases = 0, add = 0;
  std::string a, b;
  if (!(words >> a >> b) || !number(a, command) || !number(b, phases)) return false;
  call.command = static_cast<std::uint32_t>(command);
  call.phases = static_cast<std::uint32_t>(phases);
  std::vector<SliceRange>* list = nullptr;
  for (std::string word; words >> word;) {
    if (word == "in")
      list = &call.inputs;
    else if (word == "out")
      list = &call.outputs;
    else if (word == "add") {
      if (!(words >> a) || !number(a, add)) return false;
      call.add = static_cast<std::uint32_t>(add);
      // Clearing the list means a slice written straight after "add K" is rejected until a new in
      // or out appears.
      list = nullptr;
    } else {
      SliceRange slice;
      // A slice that comes before any in or out, or one that is malformed, rejects the line.
      if (list == nullptr || !parse_slice(word, slice)) return false;
      list->push_back(slice);
    }
  }
  // The call is appended only once the whole line has parsed, so the calls keep the script's
  // order.
  script.calls.push_back(call);
  return true;
}

bool parse_tile(std::istringstream& words, Script& script) {
  std::string a, b, c, d;
  std::uint64_t tile = 0, x = 0, y = 0, z = 0;
  if (!(words >> a >> b) || !number(a, tile)) return false;
  // The tile's entry is made by operator[] before the rest of the line is checked.
  TileSetup& setup = script.tiles[static_cast<std::uint32_t>(tile)];
  if (b == "debug-control")
    return words >> c && number(c, x) && (setup.debug_control = static_cast<std::uint32_t>(x), true);
  if (b == "tdi-busy") return setup.tdi_busy = true;
  if (b == "tdi-error") return words >> c && number(c, x) && (setup.tdi_error = static_cast<std::uint32_t>(x), true);
  // The context number must be below 16, because the tile debug model packs 16 two-bit context
  // states into one 32-bit word.
  if (b != "ctx" || !(words >> c >> d) || !number(c, x) || x >= 16) return false;
  ContextSetup& context = setup.contexts[static_cast<std::uint32_t>(x)];
  // "unstoppable" takes no value. The assignment yields true, so the line succeeds.
  if (d == "unstoppable") return context.unstoppable = true;
  std::string e;
  if (!(words >> e) || !number(e, y)) return false;
  // A state must fit in two bits. For example, "tile 7 ctx 3 state 2" marks context 3 as stopped.
  if (d == "state") return y < 4 && (context.state = static_cast<std::uint32_t>(y), true);
  if (d == "pc") return context.pc = static_cast<std::uint32_t>(y), true;
  if (d == "status") return context.status = static_cast<std::uint32_t>(y), true;
  // The register index must be below 16 and is followed by its value. For example, "tile 7 ctx 0 m
  // 5 0x4C010" sets m[5].
  if (d == "m") return y < 16 && words >> e && number(e, z) && (context.m[y] = static_cast<std::uint32_t>(z), true);
  return false;
}

// Tile and address are required. After them, "after N" and a bare number setting the value may
// appear in any order, and the last one wins. Anything left out keeps the Completion defaults of
// value 1, after 1.
bool parse_completion(std::istringstream& words, Script& script) {
  Completion completion;
  std::string a, b;
  std::uint64_t x = 0, y = 0;
  if (!(words >> a >> b) || !number(a, x) || !number(b, y)) return false;
  completion.tile = static_cast<std::uint32_t>(x);
  completion.address = static_cast<std::uint32_t>(y);
  for (std::string word; words >> word;) {
    if (word == "after") {
      if (!(words >> a) || !number(a, x)) return false;
      completion.after = static_cast<unsigned>(x);
    } else if (number(word, x)) {
      completion.value = static_cast<std::uint32_t>(x);
    } else {
      return false;
    }
  }
  // This replaces any earlier completion line. A later never-complete line resets it again.
  script.completion = completion;
  return true;
}

// A line that is blank, or empty once its comment is stripped, succeeds without effect. Unlike
// fail, call, tile and completion, the single-shape directives ignore any words left after the
// ones they read.
bool parse_line(const std::string& line, Script& script) {
  std::istringstream words(line);
  std::string directive;
  if (!(words >> directive)) return true;
  std::string a, b, c;
  std::uint64_t x = 0, y = 0;
  // Only the first word is taken, so a path is cut at its first space.
  if (directive == "device") return static_cast<bool>(words >> script.device);
  if (directive == "reg") {
    if (!(words >> a >> b) || !number(a, x) || !number(b, y)) return false;
    // A later reg line for the same offset overrides an earlier one.
    script.registers[static_cast<std::uint32_t>(x)] = static_cast<std::uint32_t>(y);
    return true;
  }
  if (directive == "fail") {
    Failure failure;
    if (!parse_failure(words, failure)) return false;
    script.failures.push_back(failure);
    return true;
  }
  if (directive == "icu-reply") {
    if (!(words >> a) || !number(a, x)) return false;
    script.icu_reply = static_cast<std::uint32_t>(x);
    return true;
  }
  if (directive == "stall") {
    if (!(words >> a >> b) || !number(b, x)) return false;
    if (a != "gs1" && a != "gs2" && a != "autoloader") return false;
    script.stalls[a] = static_cast<unsigned>(x);
    return true;
  }
  if (directive == "raise") {
    std::string when;
    // Exactly four words with a literal "at" are needed, as in "raise gs1 0x5 at sentinel". Only
    // the three channel/moment pairs below are accepted.
    if (!(words >> a >> b >> c >> when) || !number(b, x) || c != "at") return false;
    const auto value = static_cast<std::uint32_t>(x);
    if (a == "gs1" && when == "sentinel") return script.raise_gs1_at_sentinel = value, true;
    if (a == "gs2" && when == "release") return script.raise_gs2_at_release = value, true;
    if (a == "gs2" && when == "call-end") return script.raise_gs2_at_call_end = value, true;
    return false;
  }
  if (directive == "app")
    return words >> a && (a == "idle" || a == "output" || a == "session") && (script.app = a, true);
  if (directive == "command") {
    if (!(words >> a >> b) || !number(a, x) || !number(b, y)) return false;
    script.command_page = static_cast<std::uint32_t>(x);
    script.command_offset = y;
    return true;
  }
  if (directive == "call") return parse_call(words, script);
  if (directive == "tile") return parse_tile(words, script);
  if (directive == "word") {
    std::uint64_t z = 0;
    if (!(words >> a >> b >> c) || !number(a, x) || !number(b, y) || !number(c, z)) return false;
    script.words[{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)}] = static_cast<std::uint32_t>(z);
    return true;
  }
  if (directive == "completion") return parse_completion(words, script);
  if (directive == "never-complete") return script.completion.reset(), true;
  // Only "on" is accepted, so "warp off" becomes a problem line rather than switching warp off.
  if (directive == "warp") return words >> a && a == "on" && (script.warp = true);
  if (directive == "dump-tiles") return words >> a && a == "on" && (script.dump_tiles = true);
  return false;
}

}  // namespace

// Parsing never fails as a whole. The lines apply in order, so single settings take their last
// value while fail and call lines accumulate. Each rejected line, with its comment already
// stripped, is kept in problems.
Script parse_script(const std::string& text) {
  Script script;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Everything from the first '#' is dropped, so a device path cannot contain '#'.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    if (!parse_line(line, script)) script.problems.push_back(line);
  }
  return script;
}

}  // namespace simdev
