// Test support: runs driver code in this process against the simulated
// device, which the test binary links (its open, ioctl, mmap and clock
// functions come first). Each fixture gets its own directory with a script,
// and reads the device's event log afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dad_driver::testing {

class SimulatedDevice {
 public:
  explicit SimulatedDevice(const std::string& script = "") {
    char pattern[] = "/tmp/simdev-test-XXXXXX";
    directory_ = ::mkdtemp(pattern);
    std::ofstream(directory_ / "script") << script;
    ::setenv("SIMDEV_DIR", directory_.c_str(), 1);
  }
  ~SimulatedDevice() {
    if (std::getenv("SIMDEV_KEEP")) return;
    ::unsetenv("SIMDEV_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  std::string path() const { return (directory_ / "dad0").string(); }
  const std::filesystem::path& directory() const { return directory_; }

  // The event lines without their sequence numbers.
  std::vector<std::string> events() const {
    std::ifstream in(directory_ / "log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }
  // Events that start with the prefix, in order.
  std::vector<std::string> events(const std::string& prefix) const {
    std::vector<std::string> found;
    for (auto& line : events())
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
  }
  // Position of the first event starting with the prefix, or -1.
  int position(const std::string& prefix) const {
    auto lines = events();
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }
  std::string summary() const {
    auto lines = events("summary");
    return lines.empty() ? "" : lines.back();
  }
  bool clean() const { return summary().find(" violations=0") != std::string::npos; }

 private:
  std::filesystem::path directory_;
};

}  // namespace dad_driver::testing
