// Writes a synthetic cycle profile shaped like a compiled program's: every
// tile runs the same schedule of phases, each an exchange, a compute step
// with a kernel and a layer entry, a synchronisation and sometimes an idle
// gap, with durations that vary from tile to tile.
//
//   profile-fixture TILES SAMPLES_PER_TILE OUTPUT
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include "profile.capnp.h"

namespace {

constexpr const char* kOperations[] = {"qkv.matmul", "attn.softmax", "attn.matmul", "proj.matmul",
                                       "ffn.up",     "ffn.gelu",     "ffn.down",    "layernorm"};
constexpr const char* kKernels[] = {"mm_f32_64", "softmax_row", "mm_f32_64", "mm_f32_32",
                                    "mm_f32_128", "gelu_tanh",   "mm_f32_128", "layernorm_f32"};
constexpr profile_capnp::StepKind kKinds[] = {profile_capnp::StepKind::EXCHANGE, profile_capnp::StepKind::COMPUTE,
                                              profile_capnp::StepKind::SYNCHRONIZATION,
                                              profile_capnp::StepKind::IDLE};

std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  return x ^ (x >> 16);
}

void fill_tile(profile_capnp::TileProfile::Builder tile, std::uint32_t number, std::uint32_t count) {
  tile.setPhysicalTile(number);
  auto samples = tile.initSamples(count);
  std::uint32_t cycle = 1000 + number * 7;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t step_index = i / 4;
    std::uint32_t operation = step_index % 8;
    auto kind = kKinds[i % 4];
    auto sample = samples[i];
    auto step = sample.initStep();
    step.setLocalIndex(i);
    step.setPhase(step_index / 2);
    step.setEpoch(step_index % 2);
    step.setKind(kind);
    step.setOperation(kOperations[operation]);
    std::uint32_t length = 20 + mix(number * 65599u + i) % 400;
    if (kind == profile_capnp::StepKind::COMPUTE) {
      step.setKernel(kKernels[operation]);
      auto metadata = step.initMetadata(1);
      metadata[0].setName("layer");
      metadata[0].setValue(std::to_string(step_index / 8 % 12));
      length *= 8;
    }
    sample.setStartCycle(cycle);
    cycle += length;
    sample.setEndCycle(cycle);
    cycle += 3;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: profile-fixture TILES SAMPLES_PER_TILE OUTPUT\n", stderr);
    return 2;
  }
  auto tiles = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  auto per_tile = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<profile_capnp::Profile>();
  root.setSchemaVersion(3);
  root.setClockHz(1'330'000'000);
  auto list = root.initTiles(tiles);
  for (std::uint32_t t = 0; t < tiles; ++t) fill_tile(list[t], t, per_tile);
  int fd = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(argv[3]);
    return 1;
  }
  capnp::writeMessageToFd(fd, message);
  // The write throws on failure; a local file's close adds none.
  std::ignore = ::close(fd);
  return 0;
}
