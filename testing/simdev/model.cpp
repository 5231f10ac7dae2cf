// The device model behind the simulated node. It answers the driver
// requests, runs autoloader jobs, takes the loader's batches of framed tile
// images through the attached transport buffer, and follows the gs1/gs2
// handshakes, checking everything the real device would rely on and
// logging each event (and each violation) as one line.
#include "model.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "real_calls.hpp"

namespace simdev {

namespace {

// Matches the size of the memfd and of the program's mapping.
constexpr std::size_t window_bytes = 0x80000;
constexpr std::uint32_t ccsr = 0x2000, autoloader = 0x2068, descriptor = 0x206C;
constexpr std::uint32_t gs1 = 0x302C, gs2 = 0x3030, host_access = 0x3044;
// The value written to the ccsr word when the node goes live. Scripted registers may override it
// afterwards.
constexpr std::uint32_t live_ccsr = 0x00000C03;
// The high half is set and the low half is zero, so a check of only the low 16 bits reads it as no
// credit.
constexpr std::uint32_t final_mark_gs2 = 0xBEEF0000;
// 0x2842000 bytes is 42,213,376. A buffer at index 0 counts as the transport only at exactly this
// size.
constexpr std::uint32_t transport_size = 0x2842000;
constexpr std::uint32_t header_bytes = 4096;
// Each 1024-byte frame holds a 16-byte header, a 992-byte payload and a 16-byte trailer.
constexpr std::uint32_t frame_bytes = 1024, payload_bytes = 992;
constexpr std::uint32_t last_frame_flag = 0x08000000;

struct RequestName {
  unsigned long number;
  const char* name;
};
// Request numbers are matched exactly. Any other number is logged as a violation and fails with
// ENOTTY.
constexpr RequestName request_names[] = {
    {0xC008ED0A, "attach-dad"},      {0xC008ED0E, "set-dad-id"},       {0xC008ED0B, "attach-buffer"},
    {0xC008ED0C, "detach"},          {0x0000ED12, "detach-all"},       {0xC008ED1F, "mailbox"},
    {0x0000ED22, "stop-monitoring"}, {0x0000ED23, "start-monitoring"}, {0x0000ED24, "accumulate-errors"},
    {0x4004ED2D, "notify-reset"},    {0x4008ED2F, "set-secondary-id"},
};
// The initialisation requests, in the one order the driver accepts.
constexpr const char* init_order[] = {"stop-monitoring",   "mailbox",      "start-monitoring",
                                      "accumulate-errors", "notify-reset", "set-secondary-id"};

// `memcpy` avoids an unaligned load and gives the value in host byte order.
std::uint32_t le32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::uint32_t crc32(const std::vector<std::uint8_t>& bytes) {
  // The table is built once, on first use. `0u - (c & 1)` is all ones when the low bit is set, so
  // the polynomial is XORed in only then.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int i = 0; i < 8; ++i) c = (c >> 1) ^ (0xEDB88320 & (0u - (c & 1)));
      t[n] = c;
    }
    return t;
  }();
  // Starting at all ones and inverting at the end gives the common reflected CRC-32.
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Blocks 0 to 7 are 0x400 apart from 0x5404. Blocks 8 to 15 start again at 0x1B804, so block 9 is
// 0x1BC04.
std::uint32_t exchange_block(unsigned i) { return i < 8 ? 0x5404 + 0x400 * i : 0x1B804 + 0x400 * (i - 8); }

// Compares against a block of the value with memcmp: the checks scan the
// whole 42 MB transport at every handshake.
bool all_bytes(const std::uint8_t* p, std::size_t n, std::uint8_t value) {
  // `block[0]` stays zero from static initialisation. The initialiser of `filled` fills `block[1]`
  // with 0xFF once.
  static std::uint8_t block[2][65536];
  [[maybe_unused]] static bool filled = (std::memset(block[1], 0xFF, sizeof block[1]), true);
  if (value != 0 && value != 0xFF) return std::all_of(p, p + n, [value](std::uint8_t b) { return b == value; });
  // A bool index picks the all-0xFF block for 0xFF and the zero block for 0.
  const std::uint8_t* pattern = block[value == 0xFF];
  // Compares in 64 KiB steps, with a shorter final step when n is not a multiple of the block
  // size.
  for (std::size_t at = 0; at < n; at += sizeof block[0])
    if (std::memcmp(p + at, pattern, std::min(sizeof block[0], n - at)) != 0) return false;
  return true;
}

std::string signal_mask_text() {
  sigset_t mask;
  // Only reads the mask, which cannot fail.
  std::ignore = pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  int blocked = 0, blockable = 0;
  // The C library keeps two real-time signals for itself; count the standard ones.
  for (int s = 1; s < 32; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    ++blockable;
    blocked += sigismember(&mask, s) == 1;
  }
  if (blocked == 0) return "none";
  // The result is "none", "all" of the 29 blockable standard signals, or a count of how many are
  // blocked.
  return blocked == blockable ? "all" : std::to_string(blocked);
}

}  // namespace

std::int64_t& warp_offset_ns() {
  // The offset is shared by the clock wrapper, the sleep hook and `virtual_ms`. It outlives any
  // one model.
  static std::int64_t offset = 0;
  return offset;
}

Model::Model(std::string directory, Script script, int window_fd, int open_flags)
    : directory_(std::move(directory)), script_(std::move(script)), window_fd_(window_fd) {
  // The log is truncated on each device open, so it holds one session.
  log_fd_ = real::open((directory_ + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The model's own view of the window. If this mapping fails, `window_` stays null and `step`
  // does nothing.
  void* own = real::mmap(nullptr, window_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, window_fd_, 0);
  window_ = own == MAP_FAILED ? nullptr : static_cast<volatile std::uint32_t*>(own);
  const int access = open_flags & O_ACCMODE;
  log_event(fmt::format("open access={} cloexec={} signals={}",
                        access == O_RDWR     ? "rdwr"
                        : access == O_RDONLY ? "rdonly"
                                             : "wronly",
                        (open_flags & O_CLOEXEC) ? 1 : 0, signal_mask_text()));
  // Each script line the parser rejected is reported as a violation at open.
  for (const auto& line : script_.problems) violation("script line not understood: " + line);
}

Model::~Model() {
  // The model is going away; there is no one left to tell.
  if (window_ != nullptr) std::ignore = real::munmap(const_cast<std::uint32_t*>(window_), window_bytes);
  if (log_fd_ >= 0) std::ignore = real::close(log_fd_);
}

void Model::log_event(const std::string& line) {
  // Sequence numbers start at 1 and count every line, violations included.
  const std::string text = fmt::format("{} {}\n", ++sequence_, line);
  // A lost log line shows as a test failure on the missing event.
  if (log_fd_ >= 0) std::ignore = ::write(log_fd_, text.data(), text.size());
}

void Model::violation(const std::string& what) {
  ++violations_;
  log_event("violation " + what);
}

// Offsets are byte offsets into the window. Callers keep them word-aligned and below 0x80000.
std::uint32_t Model::word(std::uint32_t offset) const { return window_[offset / 4]; }
void Model::set_word(std::uint32_t offset, std::uint32_t value) { window_[offset / 4] = value; }

std::int64_t Model::virtual_ms() const {
  timespec now{};
  // The monotonic clock always exists, and `now` is ours to fill.
  std::ignore = real::clock_gettime(CLOCK_MONOTONIC, &now);
  // Includes the warp offset, so model times match what the program reads from its clock.
  return (now.tv_sec * 1'000'000'000LL + now.tv_nsec + warp_offset_ns()) / 1'000'000;
}

int Model::failure_for(const std::string& name) {
  // Calls are counted by name whether or not a failure is scripted, so `nth` refers to the nth
  // call overall.
  const unsigned count = ++calls_[name];
  for (const auto& failure : script_.failures) {
    // An `nth` of 0 matches every call. The first matching entry in script order wins.
    if (failure.name != name || (failure.nth != 0 && failure.nth != count)) continue;
    if (failure.result) {
      errno = 0;
      // For example, a scripted result of 5 returns -5, and `request` turns that into result 5
      // with errno 0.
      return -*failure.result;  // negative: a positive result with errno 0
    }
    return failure.error;
  }
  return 0;
}

void Model::mapped(void* address) {
  program_window_ = address;
  log_event("mmap window");
}

void Model::unmapping(void* address, std::size_t length) {
  // The model steps before the unmap, while the range is still readable.
  step();
  const auto start = reinterpret_cast<std::uint64_t>(address);
  if (address == program_window_) {
    log_event("munmap window");
    program_window_ = nullptr;
    return;
  }
  for (const auto& [index, buffer] : buffers_)
    if (buffer.address < start + length && start < buffer.address + buffer.size)
      violation(fmt::format("munmap of attached buffer {}", index));
  log_event(fmt::format("munmap bytes={}", length));
}

long Model::request(unsigned long number, std::uintptr_t argument) {
  const auto known = std::find_if(std::begin(request_names), std::end(request_names),
                                  [number](const RequestName& r) { return r.number == number; });
  // An unknown request is neither counted by `failure_for` nor followed by a step.
  if (known == std::end(request_names)) {
    violation(fmt::format("unknown request 0x{:x}", number));
    errno = ENOTTY;
    return -1;
  }
  const std::string name = known->name;
  // The order check runs first, so a request whose failure is scripted still advances the
  // initialisation order.
  check_order(name, argument);
  long result = 0;
  int error = 0;
  if (const int failure = failure_for(name); failure != 0) {
    // A negative failure becomes a positive result with errno 0. A positive one becomes -1 with
    // that errno.
    result = failure < 0 ? -failure : -1;
    error = failure < 0 ? 0 : failure;
  } else {
    // `errno` is cleared so a handler's `errno` is read only when the handler returns non-zero.
    errno = 0;
    result = handle(name, argument);
    error = result == 0 ? 0 : errno;
  }
  log_event(fmt::format("ioctl {} result={} errno={}", name, result, error));
  // Stepping after the log line keeps any events the request caused after it in the log.
  step();
  errno = error;
  return result;
}

void Model::check_order(const std::string& name, std::uintptr_t argument) {
  const bool pointer = name == "attach-buffer" || name == "mailbox" || name == "set-secondary-id";
  // Only `detach` takes a plain value. Every other request that takes no pointer must pass 0.
  if (!pointer && name != "detach" && argument != 0) violation(fmt::format("{} with argument {}", name, argument));
  if (name == "set-secondary-id" && *reinterpret_cast<const std::uint32_t*>(argument) != 0)
    violation("set-secondary-id with a non-zero ID");
  if (name == "attach-dad" && attached_dad_) violation("attach-dad twice");
  if (name != "attach-dad" && !attached_dad_) violation(name + " before attach-dad");
  // Only `attach-dad` and `set-dad-id` may come before the node is live.
  if (name != "attach-dad" && name != "set-dad-id" && !live_) violation(name + " before set-dad-id");
  const auto position = std::find(std::begin(init_order), std::end(init_order), name);
  if (position == std::end(init_order)) return;
  // `init_step_` advances even on a mismatch, so one misplaced request also flags the next.
  // Mailbox first, then stop-monitoring, gives two violations.
  if (init_step_ >= std::size(init_order) || name != init_order[init_step_]) violation(name + " out of order");
  ++init_step_;
}

long Model::handle(const std::string& name, std::uintptr_t argument) {
  if (name == "attach-dad") attached_dad_ = true;
  if (name == "set-dad-id") go_live();
  if (name == "mailbox") return mailbox(argument);
  if (name == "attach-buffer") return attach(argument);
  if (name == "detach") return detach(argument);
  // Drops every attached buffer, the transport included.
  if (name == "detach-all") buffers_.clear();
  return 0;
}

void Model::go_live() {
  for (std::uint32_t offset = 0; offset < window_bytes; offset += 4)
    if (word(offset) != 0) {
      violation(fmt::format("window word 0x{:x} written before set-dad-id", offset));
      break;
    }
  set_word(ccsr, live_ccsr);
  set_up_tiles();
  for (const auto& [offset, value] : script_.registers)
    if (offset % 4 == 0 && offset < window_bytes) set_word(offset, value);
  // Read back after the scripted registers, so a scripted ccsr becomes the value the exchange
  // checks expect.
  live_ccsr_ = word(ccsr);
  live_ = true;
}

long Model::mailbox(std::uintptr_t argument) {
  // The argument points to two 64-bit addresses: five sent words and five reply words.
  const auto* records = reinterpret_cast<const std::uint64_t*>(argument);
  const auto* sent = reinterpret_cast<const std::uint32_t*>(records[0]);
  auto* received = reinterpret_cast<std::uint32_t*>(records[1]);
  if (sent[0] != 0x4078020E || sent[1] || sent[2] || sent[3] || sent[4])
    violation(fmt::format("mailbox message 0x{:x}", sent[0]));
  if (received[0] || received[1] || received[2] || received[3] || received[4])
    violation("mailbox reply buffer not zeroed");
  received[0] = script_.icu_reply;
  for (int i = 1; i < 5; ++i) received[i] = 0;
  return 0;
}

long Model::attach(std::uintptr_t argument) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(argument);
  // The argument's layout is index at byte 0, size at byte 4 and a 64-bit address at byte 8.
  const std::uint32_t index = le32(data), size = le32(data + 4);
  std::uint64_t address;
  std::memcpy(&address, data + 8, 8);
  const long page = sysconf(_SC_PAGESIZE);
  const bool aligned = address % page == 0;
  // Pinned memory is resident from the start: mincore shows a missing populate.
  const std::size_t pages = (size + page - 1) / page;
  std::vector<unsigned char> residency(pages);
  // `mincore` is called only for aligned addresses. Bit 0 of each entry marks the page resident.
  bool resident = aligned && mincore(reinterpret_cast<void*>(address), size, residency.data()) == 0 &&
                  std::all_of(residency.begin(), residency.end(), [](unsigned char r) { return r & 1; });
  const std::uint32_t access = word(host_access);
  log_event(fmt::format("attach index={} size={} aligned={} resident={} host_access=0x{:x}", index, size,
                        aligned ? 1 : 0, resident ? 1 : 0, access));
  if (buffers_.count(index)) violation(fmt::format("index {} attached twice", index));
  if (!aligned || !resident) violation(fmt::format("buffer {} not page-aligned and resident", index));
  // The model clears host access after every attach, so the program must write 0x800 again before
  // each one.
  if (access != 0x800) violation(fmt::format("attach {} without host access enabled", index));
  set_word(host_access, 0);
  // A repeated index still replaces the earlier buffer after its violation.
  buffers_[index] = {address, size};
  return 0;
}

long Model::detach(std::uintptr_t argument) {
  if (script_.log_detach) log_event(fmt::format("detach index={}", argument));
  // The argument is the index itself. An index not attached fails with EINVAL.
  if (buffers_.erase(static_cast<std::uint32_t>(argument)) == 0) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

bool Model::stalls(const std::string& channel) {
  // Once stalled, a channel stays stalled for the life of the model.
  if (stalled_.count(channel)) return true;
  const unsigned event = ++events_[channel];
  const auto stall = script_.stalls.find(channel);
  // Stalls on exactly the scripted event number. With 3, the third pending event on that channel
  // stalls it.
  if (stall == script_.stalls.end() || stall->second != event) return false;
  stalled_.insert(channel);
  stall_started_ms_ = virtual_ms();
  log_event(fmt::format("stall {} event={}", channel, event));
  return true;
}

void Model::step() {
  // The flag stops a nested step if a step's work reaches an interposed call. The autoloader runs
  // before gs1, which needs two jobs.
  if (!live_ || window_ == nullptr || stepping_) return;
  stepping_ = true;
  step_autoloader();
  step_gs1();
  step_gs2();
  step_completion();
  step_tile_debug();
  stepping_ = false;
}

void Model::slept(std::int64_t nanoseconds) {
  ++sleeps_;
  // Lengths go into a set, so repeated sleeps of the same length appear once in the summary.
  sleep_lengths_.insert(nanoseconds);
}

void Model::step_autoloader() {
  const std::uint32_t control = word(autoloader);
  // Bit 0x100 starts a job. Clearing it at the end is what signals the job is done.
  if (!(control & 0x100) || stalls("autoloader")) return;
  const std::uint32_t desc = word(descriptor);
  const unsigned job = ++autoloader_jobs_;
  if (job == 1) {
    // Descriptor bits 10 to 13 give the bootloader frame count, which must be 1 to 4. Apart from
    // those bits, job 1's descriptor must be 0x2000000.
    bootloader_frames_ = (desc >> 10) & 0xF;
    if ((desc & ~0x3C00u) != 0x2000000 || bootloader_frames_ < 1 || bootloader_frames_ > 4 || control != 0x10013F)
      violation(fmt::format("autoloader job 1 descriptor=0x{:x} control=0x{:x}", desc, control));
    log_event(fmt::format("autoloader job=1 descriptor=0x{:x} control=0x{:x}", desc, control));
  } else {
    // Bits 9 to 19 hold the tile count minus one. Control 0x7F3F gives 63 + 1 = 64 tiles.
    tile_count_ = ((control >> 9) & 0x7FF) + 1;
    // A third or later job is always a violation.
    if (job != 2 || desc != (bootloader_frames_ | 0x209C000) || (control & 0x1FF) != 0x13F ||
        (control & ~0xFFFFFu) != 0 || tile_count_ % 64 != 0)
      violation(fmt::format("autoloader job {} descriptor=0x{:x} control=0x{:x}", job, desc, control));
    log_event(
        fmt::format("autoloader job={} descriptor=0x{:x} control=0x{:x} tiles={}", job, desc, control, tile_count_));
  }
  set_word(autoloader, control & ~0x100u);
}

const std::uint8_t* Model::transport() const {
  const auto found = buffers_.find(0);
  // Only buffer 0 of exactly the transport size counts. Anything else leaves no transport.
  if (found == buffers_.end() || found->second.size != transport_size) return nullptr;
  return reinterpret_cast<const std::uint8_t*>(found->second.address);
}

bool Model::transport_is_sentinel() const {
  const std::uint8_t* buffer = transport();
  // Checks the 4096-byte header before the whole 42 MB, so a loaded batch is rejected quickly.
  return buffer != nullptr && all_bytes(buffer, header_bytes, 0xFF) && all_bytes(buffer, transport_size, 0xFF);
}

void Model::step_gs1() {
  if (stage_ == Stage::Loading && script_.raise_gs1_at_sentinel && (word(gs1) & 0xFFFF) == 0 &&
      transport_is_sentinel()) {
    // This scripted raise is one-shot, and marking gs1 stalled keeps the model from answering its
    // own value.
    set_word(gs1, *script_.raise_gs1_at_sentinel);
    script_.raise_gs1_at_sentinel.reset();
    log_event(fmt::format("raise gs1={}", word(gs1)));
    stalled_.insert("gs1");
    stall_started_ms_ = virtual_ms();
    return;
  }
  // Until the bootloader runs on the tiles nothing answers gs1.
  const std::uint32_t value = word(gs1) & 0xFFFF;
  // gs1 does nothing until job 2 has run, and nothing after release.
  if (value == 0 || autoloader_jobs_ < 2 || stage_ == Stage::Released || stalls("gs1")) return;
  switch (stage_) {
    case Stage::Loading:
      if (transport() == nullptr) {
        violation(fmt::format("gs1={} without a transport buffer", value));
        set_word(gs1, 0);
      } else if (transport_is_sentinel()) {
        log_event(fmt::format("sentinel gs1={}", value));
        stage_ = Stage::Sentinel;
        set_word(gs1, 0);
      } else {
        take_batch();
        set_word(gs1, 0);
      }
      break;
    case Stage::Sentinel:
      // The next non-zero gs1 after the sentinel is taken as the final mark.
      log_event(fmt::format("final-mark value={} tiles={}", value, tiles_.size()));
      if (tiles_.size() != tile_count_) violation("tile count differs from the autoloader's");
      stage_ = Stage::FinalMark;
      set_word(gs1, 0);
      // The low half reads 0, so no wait sees it; a later host write shows.
      set_word(gs2, final_mark_gs2);
      break;
    case Stage::FinalMark:
      // The release leaves gs1 as written.
      release();
      break;
    case Stage::Released:
      break;
  }
}

void Model::release() {
  stage_ = Stage::Released;
  if (buffers_.count(0)) violation("released with the transport still attached");
  check_exchange_blocks(false);
  const std::uint32_t gs2_value = word(gs2);
  log_event(fmt::format("release mark={} host_access=0x{:x} gs2={}", word(gs1) & 0xFFFF, word(host_access),
                        gs2_value == final_mark_gs2 ? std::string("untouched") : fmt::format("{}", gs2_value)));
  // gs2 is cleared only if the host never overwrote the final-mark value.
  if (gs2_value == final_mark_gs2) set_word(gs2, 0);
  if (script_.raise_gs2_at_release) raise_gs2(*script_.raise_gs2_at_release);
}

void Model::check_exchange_blocks(bool parked) {
  for (unsigned i = 0; i < 16; ++i) {
    // Blocks 0 to 7 must always hold 0x2. Blocks 8 to 15 hold one value while parked for a batch
    // and another at release.
    const std::uint32_t want = i < 8 ? 0x2 : (parked ? 0x7FFFFFA : 0x20820A);
    if (word(exchange_block(i)) != want)
      violation(fmt::format("exchange block 0x{:x} holds 0x{:x}", exchange_block(i), word(exchange_block(i))));
  }
  // Parked, the ccsr must equal the live value with bits 0x402 cleared.
  const std::uint32_t want_ccsr = parked ? (live_ccsr_ & ~0x402u) : live_ccsr_;
  if (word(ccsr) != want_ccsr) violation(fmt::format("ccsr holds 0x{:x}", word(ccsr)));
}

void Model::take_batch() {
  const std::uint8_t* buffer = transport();
  const unsigned batch = batches_++;
  check_exchange_blocks(true);
  // The first 512 header bytes are 64 entries of 8 bytes (start, frames). The rest of the header
  // must be zero.
  if (!all_bytes(buffer + 512, header_bytes - 512, 0)) violation(fmt::format("batch {} header tail not zero", batch));
  std::uint32_t offset = header_bytes;
  for (std::uint32_t entry = 0; entry < 64; ++entry) {
    const std::uint32_t start = le32(buffer + 8 * entry), frames = le32(buffer + 8 * entry + 4);
    // Entries must be back to back. Entry 0 at 4096 with 17 frames puts entry 1 at 21,504.
    // Dividing rather than multiplying keeps the upper bound from overflowing.
    if (start != offset || frames < 17 || frames > (transport_size - offset) / frame_bytes) {
      violation(fmt::format("batch {} entry {} offset={} frames={}", batch, entry, start, frames));
      // The first bad entry ends the batch without the trailing-zero check or the batch line.
      return;
    }
    if (!take_tile(buffer, start, frames, entry)) return;
    offset += frames * frame_bytes;
  }
  // Everything after the 64th entry's frames must be zero.
  if (!all_bytes(buffer + offset, transport_size - offset, 0))
    violation(fmt::format("batch {} not zero after its frames", batch));
  log_event(fmt::format("batch index={} bytes={}", batch, offset));
}

bool Model::take_tile(const std::uint8_t* buffer, std::uint32_t start, std::uint32_t frames, std::uint32_t entry) {
  // The tile number comes from the first frame, and every later frame must repeat it.
  const std::uint32_t tile = le32(buffer + start + 4);
  std::vector<std::uint8_t> image;
  image.reserve(std::size_t{frames} * payload_bytes);
  for (std::uint32_t k = 0; k < frames; ++k) {
    const std::uint8_t* frame = buffer + start + k * frame_bytes;
    const std::uint32_t flag = k + 1 == frames ? last_frame_flag : 0;
    if (le32(frame) != k || le32(frame + 4) != tile || le32(frame + 8) != flag || le32(frame + 12) != 0 ||
        !all_bytes(frame + 16 + payload_bytes, 16, 0xFF)) {
      violation(fmt::format("entry {} tile {} frame {} malformed", entry, tile, k));
      return false;
    }
    image.insert(image.end(), frame + 16, frame + 16 + payload_bytes);
  }
  // A repeated tile replaces the earlier image.
  if (tiles_.count(tile)) violation(fmt::format("tile {} sent twice", tile));
  log_event(fmt::format("tile phys={} frames={} crc=0x{:08x}", tile, frames, crc32(image)));
  tiles_[tile] = std::move(image);
  return true;
}

void Model::write_tiles() {
  const std::string dir = directory_ + "/tiles";
  // It may be there from an earlier close; a missing one shows as missing dumps.
  std::ignore = ::mkdir(dir.c_str(), 0755);
  for (const auto& [tile, image] : tiles_) {
    // Files are named by physical tile number. A file that cannot be created is skipped.
    const int fd = real::open(fmt::format("{}/{}.bin", dir, tile).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) continue;
    // A short dump shows when the test compares it with the image.
    std::ignore = ::write(fd, image.data(), image.size());
    std::ignore = real::close(fd);
  }
}

void Model::closing() {
  // One last step lets a pending handshake show in the log before the summary.
  step();
  std::string attached;
  for (const auto& [index, buffer] : buffers_) attached += fmt::format("{}{}", attached.empty() ? "" : ",", index);
  std::string stall;
  // Stall time is logged only when a stall or raise has recorded a start time.
  if (stall_started_ms_ >= 0) stall = fmt::format(" stall_ms={}", virtual_ms() - stall_started_ms_);
  log_event(fmt::format("close attached=[{}]{}", attached, stall));
  std::string changed;
  for (std::uint32_t offset = 0; window_ != nullptr && offset < window_bytes; offset += 4)
    if (word(offset) != 0) changed += fmt::format(" 0x{:x}=0x{:x}", offset, word(offset));
  log_event("final" + changed);
  if (script_.dump_tiles) write_tiles();
  std::string lengths;
  for (auto length : sleep_lengths_) lengths += fmt::format("{}{}", lengths.empty() ? "" : ",", length);
  log_event(fmt::format("summary sleeps={} sleep_ns=[{}] violations={}", sleeps_, lengths, violations_));
}

}  // namespace simdev
