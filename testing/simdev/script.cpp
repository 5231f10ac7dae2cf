// Parser of the simulated device's fault script. Lines it does not
// understand are kept as problems and logged as violations, so a typo in a
// test's script fails the test instead of silently testing nothing.
#include "script.hpp"

#include <cstdlib>
#include <sstream>

namespace simdev {

namespace {

bool number(const std::string& text, std::uint64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtoull(text.c_str(), &end, 0);
  return *end == '\0';
}

bool parse_failure(std::istringstream& words, Failure& failure) {
  if (!(words >> failure.name)) return false;
  std::string key;
  std::string value;
  std::uint64_t n = 0;
  while (words >> key) {
    if (!(words >> value) || !number(value, n)) return false;
    if (key == "errno") failure.error = static_cast<int>(n);
    else if (key == "ret") failure.result = static_cast<int>(n);
    else if (key == "nth") failure.nth = static_cast<unsigned>(n);
    else return false;
  }
  return true;
}

bool parse_line(const std::string& line, Script& script) {
  std::istringstream words(line);
  std::string directive;
  if (!(words >> directive)) return true;
  std::string a, b, c;
  std::uint64_t x = 0, y = 0;
  if (directive == "device") return static_cast<bool>(words >> script.device);
  if (directive == "reg") {
    if (!(words >> a >> b) || !number(a, x) || !number(b, y)) return false;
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
    if (!(words >> a >> b >> c) || a != "gs1" || !number(b, x) || c != "at" || !(words >> c) || c != "sentinel")
      return false;
    script.raise_gs1_at_sentinel = static_cast<std::uint32_t>(x);
    return true;
  }
  if (directive == "warp") return words >> a && a == "on" && (script.warp = true);
  if (directive == "dump-tiles") return words >> a && a == "on" && (script.dump_tiles = true);
  return false;
}

}  // namespace

Script parse_script(const std::string& text) {
  Script script;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    if (!parse_line(line, script)) script.problems.push_back(line);
  }
  return script;
}

}  // namespace simdev
