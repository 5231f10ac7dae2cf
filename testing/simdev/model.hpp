// The simulated DAD: a 512 KiB configuration window shared with the program
// through a memfd, the driver requests, and a device model that is stepped
// on the program's own thread whenever it sleeps, reads the monotonic clock
// or issues a request. One thread and no locks, so the log depends only on
// what the program does.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "script.hpp"

namespace simdev {

class Model {
 public:
  // Starts a session for an opened node: reads the script, truncates the log.
  Model(std::string directory, Script script, int window_fd, int open_flags);
  ~Model();

  int window_fd() const { return window_fd_; }
  bool warp() const { return script_.warp; }
  // Fault injection for open and mmap: returns the errno to fail with, or 0.
  int failure_for(const std::string& name);
  void log_event(const std::string& line);

  void mapped(void* address);
  void unmapping(void* address, std::size_t length);
  long request(unsigned long number, std::uintptr_t argument);
  void step();
  void slept(std::int64_t nanoseconds);
  // The program closed the node: log what is left and the summary.
  void closing();

 private:
  struct Buffer {
    std::uint64_t address;
    std::uint32_t size;
  };
  enum class Stage : std::uint8_t { Loading, Sentinel, FinalMark, Released };

  std::uint32_t word(std::uint32_t offset) const;
  void set_word(std::uint32_t offset, std::uint32_t value);
  void violation(const std::string& what);
  long handle(const std::string& name, std::uintptr_t argument);
  void check_order(const std::string& name, std::uintptr_t argument);
  long mailbox(std::uintptr_t argument);
  long attach(std::uintptr_t argument);
  long detach(std::uintptr_t argument);
  void go_live();
  void step_autoloader();
  void step_gs1();
  bool stalls(const std::string& channel);
  bool transport_is_sentinel() const;
  const std::uint8_t* transport() const;
  void take_batch();
  bool take_tile(const std::uint8_t* transport, std::uint32_t offset, std::uint32_t frames, std::uint32_t entry);
  void check_exchange_blocks(bool parked);
  void release();
  void write_tiles();
  // The application after the release (application_model.cpp).
  void step_gs2();
  void raise_gs2(std::uint32_t value);
  void output_credit(std::uint32_t value);
  void session_credit(std::uint32_t value);
  std::uint8_t* page(std::uint32_t index, std::uint64_t offset, std::uint64_t length);
  void finish_call(const SessionCall& call);
  void step_completion();
  // The tiles' debug blocks (tile_debug_model.cpp).
  void set_up_tiles();
  void step_tile_debug();
  void execute_instruction(std::uint32_t tile);
  std::uint32_t memory_word(std::uint32_t tile, std::uint32_t address) const;
  ContextSetup& context(std::uint32_t tile, std::uint32_t number);
  std::int64_t virtual_ms() const;

  std::string directory_;
  Script script_;
  int window_fd_;
  int log_fd_ = -1;
  volatile std::uint32_t* window_ = nullptr;
  void* program_window_ = nullptr;
  std::uint64_t sequence_ = 0;
  unsigned violations_ = 0;
  std::map<std::string, unsigned> calls_;
  std::map<std::string, unsigned> events_;
  std::set<std::string> stalled_;
  std::set<std::int64_t> sleep_lengths_;
  std::uint64_t sleeps_ = 0;
  std::int64_t stall_started_ms_ = -1;
  bool live_ = false;
  bool attached_dad_ = false;
  std::size_t init_step_ = 0;
  std::uint32_t live_ccsr_ = 0;
  std::map<std::uint32_t, Buffer> buffers_;
  unsigned autoloader_jobs_ = 0;
  std::uint32_t bootloader_frames_ = 0;
  std::uint32_t tile_count_ = 0;
  Stage stage_ = Stage::Loading;
  unsigned batches_ = 0;
  std::map<std::uint32_t, std::vector<std::uint8_t>> tiles_;
  bool stepping_ = false;
  // After the release.
  bool gs2_held_ = false;
  std::uint64_t output_total_ = 0;
  bool session_started_ = false;
  std::uint32_t call_phase_ = 0;
  std::uint64_t steps_since_release_ = 0;
  bool completed_ = false;
  // Tile debug: contexts by (tile, context), the state a stop replaced, and
  // each context's M0 as the TDI instructions leave it.
  std::map<std::pair<std::uint32_t, std::uint32_t>, ContextSetup> contexts_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> stopped_from_;
  std::set<std::uint32_t> debug_tiles_;
};

// Monotonic clock offset added by time warp; kept for the whole process so
// that the program's clock never runs backwards.
std::int64_t& warp_offset_ns();

}  // namespace simdev
