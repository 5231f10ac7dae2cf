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
//
// The application that runs after the release, and the tiles' debug blocks:
//
//   app idle|output|session          what a gs2 credit does (default idle)
//   command P O                      session: the command word's page and offset
//   call CMD PHASES [in P:O:L...] [out P:O:L...] [add K]
//                                    session: a call and its slices
//   raise gs2 VALUE at release|call-end
//   tile T ctx C state S|pc V|status V|m R V|unstoppable
//   tile T debug-control V|tdi-busy|tdi-error S
//   word T ADDRESS VALUE             tile memory word, ahead of the loaded image
//   completion T ADDRESS [VALUE] [after N]
//                                    N steps after the release (1), the word
//                                    becomes VALUE (1) and context 0 state 3
//   never-complete                   no completion (the default)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace simdev {

struct Failure {
  std::string name;           // "open", "mmap" or a request label such as "attach-buffer"
  int error = 5;              // errno set by the failing call (EIO by default)
  std::optional<int> result;  // a positive result returned in place of -1
  unsigned nth = 0;           // only the nth call fails; 0: every call
};

struct SliceRange {
  std::uint32_t page = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct SessionCall {
  std::uint32_t command = 0;
  std::uint32_t phases = 0;
  std::vector<SliceRange> inputs;
  std::vector<SliceRange> outputs;
  std::uint32_t add = 0;
};

struct ContextSetup {
  std::uint32_t state = 0;
  std::uint32_t pc = 0;
  std::uint32_t status = 0;
  std::uint32_t m[16] = {};
  bool unstoppable = false;
};

struct TileSetup {
  std::map<std::uint32_t, ContextSetup> contexts;
  std::optional<std::uint32_t> debug_control;
  bool tdi_busy = false;
  std::uint32_t tdi_error = 0;
};

struct Completion {
  std::uint32_t tile = 0;
  std::uint32_t address = 0;
  std::uint32_t value = 1;
  unsigned after = 1;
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
  std::string app = "idle";
  std::uint32_t command_page = 0;
  std::uint64_t command_offset = 0;
  std::vector<SessionCall> calls;
  std::optional<std::uint32_t> raise_gs2_at_release;
  std::optional<std::uint32_t> raise_gs2_at_call_end;
  std::map<std::uint32_t, TileSetup> tiles;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> words;  // (tile, address) -> value
  std::optional<Completion> completion;
  std::vector<std::string> problems;  // lines that did not parse
};

Script parse_script(const std::string& text);

}  // namespace simdev
