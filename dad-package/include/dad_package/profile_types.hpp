// The records of a cycle profile and of a memory profile, as read from their
// files and never changed afterwards.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace dad_package {

enum class ProfileStepKind : std::uint8_t { Exchange = 0, Compute = 1, Synchronization = 2, Idle = 3 };

struct ProfileMetadata {
  std::string name;
  std::string value;
};

struct ProfileStep {
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string operation;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::string kernel;
  std::vector<ProfileMetadata> metadata;
};

struct CycleSample {
  ProfileStep step;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
};

struct TileProfile {
  std::uint32_t physical_tile = 0;
  std::vector<CycleSample> samples;
};

struct ProfileReport {
  std::uint64_t clock_hz = 0;
  std::vector<TileProfile> tiles;
};

struct MemoryRegion {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::string category;
  std::string name;
  std::optional<std::string> tensor;
  std::uint64_t live_from = 0;
  // The largest value means open-ended.
  std::uint64_t live_until = std::numeric_limits<std::uint64_t>::max();
};

struct TileMemory {
  std::uint16_t logical_tile = 0;
  std::uint16_t physical_tile = 0;
  std::vector<MemoryRegion> regions;
};

struct MemoryProfile {
  std::uint32_t memory_base = 0;
  std::uint32_t memory_size = 0;
  std::vector<TileMemory> tiles;
};

}  // namespace dad_package
