// Reader of cycle-profile files: one Cap'n Proto message whose root is a
// `Profile`. Failures keep the order of the fields as they are read, so the
// first problem met is the one reported.
//
// A profile repeats a few hundred texts millions of times, so the records
// refer to the report's store, where each distinct text and metadata list
// is kept once; a text's encoding is checked the first time its bytes are
// met, since the same bytes pass or fail alike. The message is walked in
// place when the file is mapped, and the pages walked are let go as the
// reader goes, so the reader holds the records and a window of the file.
#include "dad_package/profile_report.hpp"

#include "dad_common/result.hpp"
#include "profile.capnp.h"
#include "profile_message.hpp"
#include "profile_store.hpp"

namespace dad_package {

namespace {

using profile_files::ProfileMessage;
using profile_files::read_profile;

constexpr std::uint16_t kLastStepKind = 3;
// Samples read between two releases of the pages walked: a few megabytes
// of an ordinary profile.
constexpr std::size_t kSamplesPerRelease = std::size_t{1} << 16;

class ProfileDecoder {
 public:
  explicit ProfileDecoder(const ProfileMessage& message) : message_(message) {}

  [[nodiscard]] std::expected<ProfileReport, PackageError> read_root(profile_capnp::Profile::Reader root) {
    std::uint32_t version = root.getSchemaVersion();
    if (version < 1 || version > 3) {
      return std::unexpected(PackageError::invalid("unsupported profile schema version " + std::to_string(version)));
    }
    // Versions 1 to 3 share one layout and read alike.
    ProfileReport report;
    auto tiles = root.getTiles();
    report.tiles.reserve(tiles.size());
    for (auto tile : tiles) {
      DAD_TRY_ASSIGN(auto read, read_tile(tile));
      report.tiles.push_back(std::move(read));
    }
    report.clock_hz = root.getClockHz();
    report.store = interner_.store();
    return report;
  }

 private:
  [[nodiscard]] std::expected<TileProfile, PackageError> read_tile(profile_capnp::TileProfile::Reader source) {
    TileProfile tile;
    auto samples = source.getSamples();
    tile.samples.reserve(samples.size());
    for (auto sample : samples) {
      // Read in place: a sample is written once, where it stays.
      CycleSample& out = tile.samples.emplace_back();
      DAD_TRY(read_step(sample.getStep(), out.step));
      out.start_cycle = sample.getStartCycle();
      out.end_cycle = sample.getEndCycle();
      if (++unreleased_ == kSamplesPerRelease) {
        message_.release_pages();
        unreleased_ = 0;
      }
    }
    tile.physical_tile = source.getPhysicalTile();
    return tile;
  }

  [[nodiscard]] std::expected<void, PackageError> read_step(profile_capnp::ProfileStep::Reader source,
                                                            ProfileStep& step) {
    DAD_TRY_ASSIGN(step.operation, interner_.text(source.getOperation(), recent_operation_));
    // The library hands unknown enumerators through unchanged.
    auto kind = static_cast<std::uint16_t>(source.getKind());
    if (kind > kLastStepKind) return std::unexpected(PackageError::schema_enum(kind));
    step.kind = static_cast<ProfileStepKind>(kind);
    // Each field is read itself, not probed with has...() first: a pointer
    // of the wrong kind then fails with the library's own text for the
    // field, where the probe would fail with a text of its own. Most steps
    // have no kernel and no metadata, which read as empty here already.
    if (capnp::Text::Reader kernel = source.getKernel(); kernel.size() != 0) {
      DAD_TRY_ASSIGN(step.kernel, interner_.text(kernel, recent_kernel_));
    }
    if (auto metadata = source.getMetadata(); metadata.size() != 0) {
      DAD_TRY_ASSIGN(step.metadata, read_metadata(metadata));
    }
    step.local_index = source.getLocalIndex();
    step.phase = source.getPhase();
    step.epoch = source.getEpoch();
    return {};
  }

  [[nodiscard]] std::expected<ProfileMetadataList, PackageError> read_metadata(
      capnp::List<profile_capnp::MetadataEntry>::Reader source) {
    entries_.clear();
    for (auto entry : source) {
      DAD_TRY_ASSIGN(auto name, interner_.text(entry.getName(), recent_name_));
      DAD_TRY_ASSIGN(auto value, interner_.text(entry.getValue(), recent_value_));
      entries_.push_back({std::move(name), std::move(value)});
    }
    return interner_.metadata(entries_, recent_metadata_);
  }

  const ProfileMessage& message_;
  ProfileInterner interner_;
  // The last text of each field and the last list, tried before the
  // interner's tables.
  ProfileText recent_operation_;
  ProfileText recent_kernel_;
  ProfileText recent_name_;
  ProfileText recent_value_;
  ProfileMetadataList recent_metadata_;
  // The entries of the step being read.
  std::vector<ProfileMetadata> entries_;
  std::size_t unreleased_ = 0;
};

}  // namespace

std::expected<ProfileReport, PackageError> ProfileReport::read(int fd) {
  return read_profile<profile_capnp::Profile>(fd, [](const ProfileMessage& message, auto root) {
    return ProfileDecoder(message).read_root(root);
  });
}

}  // namespace dad_package
