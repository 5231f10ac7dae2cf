// A cycle profile: for each tile, the intervals in which it ran the steps of
// a compiled program, as raw cycle counter values. Read from a file made by
// the profiling tool and never changed afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "dad_package/package_error.hpp"

namespace dad_package {

enum class ProfileStepKind : std::uint8_t { Exchange = 0, Compute = 1, Synchronization = 2, Idle = 3 };

struct ProfileMetadata {
  std::string name;
  std::string value;

  bool operator==(const ProfileMetadata&) const = default;
};

struct ProfileStep {
  // The writer's own numbering; nothing here uses it.
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string operation;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  // Empty when the step ran no kernel.
  std::string kernel;
  // File order, duplicates kept.
  std::vector<ProfileMetadata> metadata;

  bool operator==(const ProfileStep&) const = default;
};

// Raw counter values: the duration is end - start modulo 2^32, and a tile's
// time base is the start of its first sample in list order.
struct CycleSample {
  ProfileStep step;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;

  bool operator==(const CycleSample&) const = default;
};

struct TileProfile {
  std::uint32_t physical_tile = 0;
  // File order, not sorted.
  std::vector<CycleSample> samples;

  bool operator==(const TileProfile&) const = default;
};

struct ProfileReport {
  // 0 when unknown; consumers then report 0 milliseconds.
  std::uint64_t clock_hz = 0;
  std::vector<TileProfile> tiles;

  // Reads one message from the descriptor's current position (bytes after
  // the message stay unread). The caller keeps the descriptor.
  [[nodiscard]] static std::expected<ProfileReport, PackageError> read(int fd);

  bool operator==(const ProfileReport&) const = default;
};

}  // namespace dad_package
