// The log's lines, captured in memory while a CapturedLog lives: unstyled,
// each stamped "T" so that they compare as text. The log is switched off
// again when the capture goes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dad_common/log.hpp"

namespace log_capture {

class CapturedLog {
 public:
  // `filter` as DAD_LOG takes it, such as "dad_driver=warn".
  explicit CapturedLog(std::string_view filter) {
    dad_common::log::Settings settings;
    settings.filter = *dad_common::log::Filter::parse(filter);
    settings.styled = false;
    settings.timestamp = [] { return std::string("T"); };
    settings.write = [this](std::string_view line) { lines_.emplace_back(line); };
    dad_common::log::configure(std::move(settings));
  }
  ~CapturedLog() {
    dad_common::log::Settings quiet;
    quiet.filter = *dad_common::log::Filter::parse("off");
    dad_common::log::configure(std::move(quiet));
  }
  // The log writes into this object: it stays where it is.
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

}  // namespace log_capture
