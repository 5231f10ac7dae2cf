// The fault script of the simulated device ($SIMDEV_DIR/script): one
// directive per line, '#' starts a comment.
//
//   device PATH                      node to simulate (default $SIMDEV_DIR/dad0)
//   reg OFFSET VALUE                 window word set when the device goes live
//   fail NAME [errno E|ret R] [nth K]  make open, mmap or a request fail
//   icu-reply WORD                   word 0 of the ICU reset reply
//   stall gs1|gs2|autoloader K       the K-th event is never answered
//   raise gs1 VALUE at sentinel      gs1 := VALUE once the 0xFF sentinel is seen
//   warp on                          each sleep advances the clock 1000 times its length
//   dump-tiles on                    write tiles/<phys>.bin at close
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace simdev {

struct Failure {
  std::string name;  // "open", "mmap" or a request label such as "attach-buffer"
  int error = 5;     // errno set by the failing call (EIO by default)
  std::optional<int> result;  // a positive result returned in place of -1
  unsigned nth = 0;           // only the nth call fails; 0: every call
};

struct Script {
  std::string device;
  std::map<std::uint32_t, std::uint32_t> registers;
  std::vector<Failure> failures;
  std::uint32_t icu_reply = 0x40780000;
  std::map<std::string, unsigned> stalls;  // "gs1", "gs2", "autoloader" -> event number
  std::optional<std::uint32_t> raise_gs1_at_sentinel;
  bool warp = false;
  bool dump_tiles = false;
  std::vector<std::string> problems;  // lines that did not parse
};

Script parse_script(const std::string& text);

}  // namespace simdev
