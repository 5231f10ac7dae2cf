// The application the simulated device runs once released (the first gs1
// after the final mark): each non-zero gs2 is one sync credit, used as the
// script's `app` says. An idle application only takes credits; the output
// application writes a pattern into host buffer 0; a session application
// takes the start acknowledgement and then one phase of a host call per
// credit. A diagnostic completion, when scripted, follows the release.
#include <fmt/format.h>

#include <cstring>

#include "model.hpp"

namespace simdev {

namespace {
constexpr std::uint32_t gs2 = 0x3030;
constexpr std::uint8_t poison = 0xA5;
}  // namespace

void Model::raise_gs2(std::uint32_t value) {
  set_word(gs2, value);
  gs2_held_ = true;
  stall_started_ms_ = virtual_ms();
  log_event(fmt::format("raise gs2={}", value));
}

void Model::step_gs2() {
  const std::uint32_t value = word(gs2) & 0xFFFF;
  if (stage_ != Stage::Released || value == 0 || gs2_held_ || stalls("gs2")) return;
  if (script_.app == "output")
    output_credit(value);
  else if (script_.app == "session")
    session_credit(value);
  else
    log_event(fmt::format("credit value={}", value));
  if (!gs2_held_) set_word(gs2, 0);
}

// Host memory attached under `index`, checked to hold [offset, offset + length).
std::uint8_t* Model::page(std::uint32_t index, std::uint64_t offset, std::uint64_t length) {
  const auto found = buffers_.find(index);
  if (found == buffers_.end() || offset > found->second.size || length > found->second.size - offset) {
    violation(fmt::format("page {} bytes {}+{} not attached", index, offset, length));
    return nullptr;
  }
  return reinterpret_cast<std::uint8_t*>(found->second.address) + offset;
}

// Every credit adds to a running total C; buffer 0 then holds (i + C) mod 256.
void Model::output_credit(std::uint32_t value) {
  output_total_ += value;
  log_event(fmt::format("credit value={} total={}", value, output_total_));
  const auto found = buffers_.find(0);
  if (found == buffers_.end()) return violation("output credit without buffer 0");
  auto* bytes = reinterpret_cast<std::uint8_t*>(found->second.address);
  for (std::uint32_t i = 0; i < found->second.size; ++i) bytes[i] = static_cast<std::uint8_t>(i + output_total_);
}

void Model::session_credit(std::uint32_t value) {
  if (!session_started_) {
    session_started_ = true;
    log_event(fmt::format("credit value={} start", value));
    return;
  }
  const std::uint8_t* word_bytes = page(script_.command_page, script_.command_offset, 4);
  if (word_bytes == nullptr) return;
  std::uint32_t command;
  std::memcpy(&command, word_bytes, 4);
  const SessionCall* call = nullptr;
  for (const auto& candidate : script_.calls)
    if (candidate.command == command) call = &candidate;
  if (call == nullptr || call->phases == 0) return violation(fmt::format("credit for unknown command {}", command));
  if (call_phase_ == 0)
    for (const auto& out : call->outputs)
      if (const std::uint8_t* bytes = page(out.page, out.offset, out.length))
        for (std::uint64_t i = 0; i < out.length; ++i)
          if (bytes[i] != poison) {
            violation(fmt::format("command {} output not poisoned", command));
            break;
          }
  ++call_phase_;
  log_event(fmt::format("call command={} phase={}/{}", command, call_phase_, call->phases));
  if (call_phase_ < call->phases) return;
  call_phase_ = 0;
  finish_call(*call);
}

// out[j] = (in[j mod Lin] + K) mod 256 over the concatenated slices, or
// (j + K) mod 256 for a call without inputs.
void Model::finish_call(const SessionCall& call) {
  std::vector<std::uint8_t> input;
  for (const auto& in : call.inputs)
    if (const std::uint8_t* bytes = page(in.page, in.offset, in.length))
      input.insert(input.end(), bytes, bytes + in.length);
  std::uint64_t j = 0;
  for (const auto& out : call.outputs) {
    std::uint8_t* bytes = page(out.page, out.offset, out.length);
    for (std::uint64_t i = 0; bytes != nullptr && i < out.length; ++i, ++j)
      bytes[i] = static_cast<std::uint8_t>((input.empty() ? j : input[j % input.size()]) + call.add);
  }
  log_event(fmt::format("call-end command={} output_bytes={}", call.command, j));
  if (script_.raise_gs2_at_call_end) raise_gs2(*script_.raise_gs2_at_call_end);
}

void Model::step_completion() {
  if (stage_ != Stage::Released || completed_ || !script_.completion) return;
  const Completion& c = *script_.completion;
  if (++steps_since_release_ < c.after) return;
  completed_ = true;
  script_.words[{c.tile, c.address}] = c.value;
  context(c.tile, 0).state = 3;
  debug_tiles_.insert(c.tile);
  const std::uint32_t status_offset = 0x30000 + 64 * c.tile;
  set_word(status_offset, (word(status_offset) & ~3u) | 3u);
  log_event(fmt::format("completion tile={} address=0x{:x} value={}", c.tile, c.address, c.value));
}

}  // namespace simdev
