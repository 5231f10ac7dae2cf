// Reader of cycle-profile files: one Cap'n Proto message whose root is a
// `Profile`. Everything is copied out of the message, texts validated, and
// the message buffers are gone before the report is returned. Failures keep
// the order of the fields as they are read, so the first problem met is the
// one reported.
#include "dad_package/profile_report.hpp"

#include <capnp/serialize.h>
#include <kj/exception.h>

#include <cerrno>
#include <new>

#include "dad_common/result.hpp"
#include "dad_package/capnp_options.hpp"
#include "profile.capnp.h"
#include "profile_message.hpp"
#include "profile_text.hpp"

namespace dad_package {

namespace {

using profile_files::checked_text;
using profile_files::read_stream_message;

constexpr std::uint16_t kLastStepKind = 3;

[[nodiscard]] std::expected<ProfileStep, PackageError> read_step(profile_capnp::ProfileStep::Reader source) {
  ProfileStep step;
  DAD_TRY_ASSIGN(step.operation, checked_text(source.getOperation()));
  // The library hands unknown enumerators through unchanged.
  auto kind = static_cast<std::uint16_t>(source.getKind());
  if (kind > kLastStepKind) return std::unexpected(PackageError::schema_enum(kind));
  step.kind = static_cast<ProfileStepKind>(kind);
  DAD_TRY_ASSIGN(step.kernel, checked_text(source.getKernel()));
  auto entries = source.getMetadata();
  step.metadata.reserve(entries.size());
  for (auto entry : entries) {
    DAD_TRY_ASSIGN(auto name, checked_text(entry.getName()));
    DAD_TRY_ASSIGN(auto value, checked_text(entry.getValue()));
    step.metadata.push_back({std::move(name), std::move(value)});
  }
  step.local_index = source.getLocalIndex();
  step.phase = source.getPhase();
  step.epoch = source.getEpoch();
  return step;
}

[[nodiscard]] std::expected<TileProfile, PackageError> read_tile(profile_capnp::TileProfile::Reader source) {
  TileProfile tile;
  auto samples = source.getSamples();
  tile.samples.reserve(samples.size());
  for (auto sample : samples) {
    DAD_TRY_ASSIGN(auto step, read_step(sample.getStep()));
    tile.samples.push_back({std::move(step), sample.getStartCycle(), sample.getEndCycle()});
  }
  tile.physical_tile = source.getPhysicalTile();
  return tile;
}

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
  return report;
}

}  // namespace

std::expected<ProfileReport, PackageError> ProfileReport::read(int fd) {
  try {
    DAD_TRY_ASSIGN(auto message, read_stream_message(fd));
    capnp::SegmentArrayMessageReader reader(kj::arrayPtr(message.segments.data(), message.segments.size()),
                                            capnp_reader_options(message.total_words()));
    return read_root(reader.getRoot<profile_capnp::Profile>());
  } catch (const kj::Exception& error) {
    return std::unexpected(capnp_error(error));
  } catch (const std::bad_alloc&) {
    return std::unexpected(PackageError::io(dad_common::os_error_text(ENOMEM)));
  }
}

}  // namespace dad_package
