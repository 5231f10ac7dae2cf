// The tiles' debug blocks: stop requests (word 1) stop running contexts,
// resumes (word 6) restart them, and an instruction (word 9 = 6, opcode in
// word 3, context in word 4) runs on the stopped context, leaving its
// status in word 8, which reads 0x8 (busy) while nothing is waiting.
// Instructions move values between the context's M0, its program counter,
// worker status and M registers, tile memory and the debug data word 7.
#include <fmt/format.h>

#include <cstring>

#include "model.hpp"

namespace simdev {

namespace {

// This bound limits both which scripted tiles are set up and how many tiles each step scans.
constexpr std::uint32_t tile_count = 5120;
// Word 8 reads busy while no instruction has finished. The other two values are the status codes
// that execute_instruction reports.
constexpr std::uint32_t busy = 0x8;
constexpr std::uint32_t bad_address = 0x2, bad_instruction = 0x4;

// Each tile's debug block is 16 words (64 bytes) starting at window offset 0x30000. For example,
// tile 2 word 9 is at 0x30000 + 0x80 + 0x24 = 0x300A4, and word 15 of tile 5119 lands at 0x7FFFC,
// the last word of the 512 KiB window.
constexpr std::uint32_t block(std::uint32_t tile, std::uint32_t word) { return 0x30000 + 64 * tile + 4 * word; }

}  // namespace

// On first use, the script's setup for this tile and context is copied into contexts_, or an
// all-zero setup if none was scripted. Later calls return that same stored object, so the M0
// changes made by instructions persist between steps and the script itself stays unchanged.
ContextSetup& Model::context(std::uint32_t tile, std::uint32_t number) {
  const auto key = std::make_pair(tile, number);
  auto found = contexts_.find(key);
  if (found != contexts_.end()) return found->second;
  ContextSetup setup;
  if (auto t = script_.tiles.find(tile); t != script_.tiles.end())
    if (auto c = t->second.contexts.find(number); c != t->second.contexts.end()) setup = c->second;
  return contexts_.emplace(key, setup).first->second;
}

// States are packed two bits per context, with context n at bit 2n. For example, ctx 3 state 2
// contributes 2 << 6 = 0x80. Marking each tile in debug_tiles_ makes every step visit it.
void Model::set_up_tiles() {
  for (const auto& [tile, setup] : script_.tiles) {
    if (tile >= tile_count) continue;
    debug_tiles_.insert(tile);
    std::uint32_t states = 0;
    for (const auto& [number, c] : setup.contexts) states |= c.state << (2 * number);
    set_word(block(tile, 0), states);
    if (setup.debug_control) set_word(block(tile, 5), *setup.debug_control);
    set_word(block(tile, 8), busy);
  }
}

// A scripted word overrides the image. Otherwise byte 0 of the loaded tile image stands at address
// 0x4C010, so 0x4C018 reads bytes 8 to 11 in native byte order. A tile with no image, or an
// address outside it, reads 0.
std::uint32_t Model::memory_word(std::uint32_t tile, std::uint32_t address) const {
  if (auto w = script_.words.find({tile, address}); w != script_.words.end()) return w->second;
  const auto image = tiles_.find(tile);
  if (image == tiles_.end() || address < 0x4C010 || address - 0x4C010 + 4 > image->second.size()) return 0;
  std::uint32_t value;
  std::memcpy(&value, image->second.data() + (address - 0x4C010), 4);
  return value;
}

// A tile is skipped until one of its control words is written or the script names it. From then on
// it is visited on every step. The stop word is never cleared, so a stop bit still set there stops
// the context again on a step after its resume.
void Model::step_tile_debug() {
  for (std::uint32_t tile = 0; tile < tile_count; ++tile) {
    const std::uint32_t resume = word(block(tile, 6)), stop = word(block(tile, 1)), command = word(block(tile, 9));
    if (resume == 0 && stop == 0 && command != 6 && !debug_tiles_.count(tile)) continue;
    debug_tiles_.insert(tile);
    std::uint32_t states = word(block(tile, 0));
    for (std::uint32_t c = 0; c < 16; ++c) {
      const std::uint32_t bit = 1u << c, state = (states >> (2 * c)) & 3;
      std::uint32_t next = state;
      // States 2 and 3 count as stopped. A resume restores the state recorded at the stop, or 0
      // for a context that started out stopped.
      if ((resume & bit) && state >= 2) {
        next = stopped_from_.count({tile, c}) ? stopped_from_[{tile, c}] : 0;
        stopped_from_.erase({tile, c});
        log_event(fmt::format("resume tile={} ctx={}", tile, c));
      } else if ((stop & bit) && state < 2 && !context(tile, c).unstoppable) {
        stopped_from_[{tile, c}] = state;
        next = 2;
        log_event(fmt::format("stop tile={} ctx={}", tile, c));
      }
      states = (states & ~(3u << (2 * c))) | next << (2 * c);
    }
    set_word(block(tile, 0), states);
    // The resume word is cleared once acted on. That makes a resume a single request, unlike a
    // stop.
    if (resume != 0) set_word(block(tile, 6), 0);
    // The instruction runs after the stops of the same step, so a stop and an instruction written
    // together see the context stopped. When no instruction is pending, the previous status is
    // replaced by busy on this step.
    if (command == 6)
      execute_instruction(tile);
    else
      set_word(block(tile, 8), busy);
  }
}

void Model::execute_instruction(std::uint32_t tile) {
  const auto setup = script_.tiles.find(tile);
  // Word 9 is left at 6, so the instruction is retried on every step and never completes.
  if (setup != script_.tiles.end() && setup->second.tdi_busy) return;  // never finishes
  const std::uint32_t opcode = word(block(tile, 3)), number = word(block(tile, 4));
  // The function returns before word 9 is cleared, so this violation repeats on every step while
  // word 9 stays 6.
  if (number >= 16) return violation(fmt::format("instruction on tile {} context {}", tile, number));
  // An instruction on a running context is logged as a violation but still executes.
  if (((word(block(tile, 0)) >> (2 * number)) & 3) < 2)
    violation(fmt::format("instruction on running context {} of tile {}", number, tile));
  ContextSetup& c = context(tile, number);
  std::uint32_t status = 0;
  if (opcode == 0x41000000)
    c.m[0] = c.pc;
  else if (opcode == 0x41000001)
    c.m[0] = c.status;
  else if (opcode == 0x41010070)
    c.m[0] = word(block(tile, 7));
  else if (opcode == 0x01F01000) {
    // The address in M0 must be word aligned and lie between 0x4C000 and 0xE7FFC. For example,
    // 0x4C002 or 0xE8000 give bad_address and leave M0 unchanged.
    if (c.m[0] % 4 != 0 || c.m[0] < 0x4C000 || c.m[0] > 0xE7FFC)
      status = bad_address;
    else
      c.m[0] = memory_word(tile, c.m[0]);
  } else if ((opcode & ~0xF00000u) == 0x43008070) {
    // Bits 20 to 23 select the register, so 0x43308070 copies M3 into the data word.
    set_word(block(tile, 7), c.m[(opcode >> 20) & 0xF]);
  } else {
    status = bad_instruction;
  }
  // A scripted error replaces the status after the instruction's effect has already been applied.
  if (setup != script_.tiles.end() && setup->second.tdi_error != 0) status = setup->second.tdi_error;
  log_event(fmt::format("tdi tile={} ctx={} opcode=0x{:x} status=0x{:x}", tile, number, opcode, status));
  // Clearing word 9 marks the instruction done. Word 8 holds its status, 0 on success, until the
  // next step puts busy back.
  set_word(block(tile, 9), 0);
  set_word(block(tile, 8), status);
}

}  // namespace simdev
