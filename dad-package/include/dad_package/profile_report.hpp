// A cycle profile: for each tile, the intervals in which it ran the steps of
// a compiled program, as raw cycle counter values. Read from a file made by
// the profiling tool and never changed afterwards.
//
// A long run gives millions of samples that repeat a few hundred texts, so
// the records are compact: each text and each metadata list is one word
// referring to the report's store (see profile_text.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "dad_package/package_error.hpp"
#include "dad_package/profile_text.hpp"

namespace dad_package {

enum class ProfileStepKind : std::uint8_t { Exchange = 0, Compute = 1, Synchronization = 2, Idle = 3 };

struct ProfileMetadata {
  ProfileText name;
  ProfileText value;

  bool operator==(const ProfileMetadata&) const = default;
};

// A step's metadata entries, in file order with duplicates kept: one word,
// like a ProfileText. Lists read from a file live in the report's store,
// each distinct list once; lists made by a program own their entries.
class ProfileMetadataList : public profile_detail::BlockHandle<ProfileMetadataList> {
 public:
  ProfileMetadataList() = default;
  // Owned copies.
  ProfileMetadataList(const std::vector<ProfileMetadata>& entries) : BlockHandle(own(entries.data(), entries.size())) {}
  ProfileMetadataList(std::initializer_list<ProfileMetadata> entries)
      : BlockHandle(own(entries.begin(), entries.size())) {}

  const ProfileMetadata* begin() const {
    return empty() ? nullptr : reinterpret_cast<const ProfileMetadata*>(address() + header_bytes);
  }
  const ProfileMetadata* end() const { return begin() + size(); }
  const ProfileMetadata* data() const { return begin(); }
  std::size_t size() const { return count(); }
  const ProfileMetadata& operator[](std::size_t index) const { return begin()[index]; }

  friend bool operator==(const ProfileMetadataList& left, const ProfileMetadataList& right);

 private:
  friend class ProfileStore;
  friend class profile_detail::BlockHandle<ProfileMetadataList>;
  // A block is the entry count, padded to 8 bytes, then the entries.
  static constexpr std::size_t header_bytes = 8;

  explicit ProfileMetadataList(std::uintptr_t block) : BlockHandle(block) {}

  // A new owned block holding copies of `entries`, marked as owned, or 0
  // for no entries.
  static std::uintptr_t own(const ProfileMetadata* entries, std::size_t count);
  static std::uintptr_t copy_block(std::uintptr_t address);
  static void free_block(std::uintptr_t address);
};

struct ProfileStep {
  // The writer's own numbering; nothing here uses it.
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  ProfileText operation;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  // Empty when the step ran no kernel.
  ProfileText kernel;
  // File order, duplicates kept.
  ProfileMetadataList metadata;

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
  // The texts and metadata lists the records refer to; copies of a report
  // share it. Empty for a report made by a program.
  std::shared_ptr<const ProfileStore> store;

  // Reads one message from the descriptor's current position (bytes after
  // the message stay unread). The caller keeps the descriptor.
  [[nodiscard]] static std::expected<ProfileReport, PackageError> read(int fd);

  // The records alike; where they are stored does not matter.
  bool operator==(const ProfileReport& other) const { return clock_hz == other.clock_hz && tiles == other.tiles; }
};

}  // namespace dad_package
