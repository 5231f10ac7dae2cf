// The query compares identities where a read report gives each distinct
// text one, and bytes otherwise: a report read from a file and the same
// report built in memory (each text its own) must give the same results.
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "dad_common/json.hpp"
#include "dad_profile/query.hpp"
#include "dad_profile/query_json.hpp"
#include "profile.capnp.h"

namespace dad_profile {
namespace {

using dad_package::CycleSample;
using dad_package::ProfileReport;
using dad_package::ProfileStepKind;

// Two tiles sharing texts, with a kernel and a metadata value that spell
// the placeholders of the samples that lack them.
ProfileReport built_report() {
  using K = ProfileStepKind;
  // Builds one sample with the step's first field 0 and the epoch taken as phase % 2, so phases 1
  // to 5 alternate between epochs 1 and 0.
  auto sample = [](std::uint32_t phase, const char* operation, K kind, const char* kernel,
                   std::vector<dad_package::ProfileMetadata> metadata, std::uint32_t start, std::uint32_t end) {
    return CycleSample{{0, phase, phase % 2, operation, kind, kernel, metadata}, start, end};
  };
  ProfileReport report;
  report.clock_hz = 1000;
  // Tile 4 is pushed before tile 1, so anything ordered by tile must sort rather than follow
  // insertion; the tile-dependent end cycles and layer value keep the two tiles' figures apart
  // while their texts repeat.
  for (std::uint32_t tile : {4u, 1u}) {
    report.tiles.push_back(
        {tile,
         {sample(1, "load", K::Exchange, "", {}, 10, 30 + tile),
          sample(2, "matmul", K::Compute, "mm", {{"layer", "1"}, {"core", "0"}}, 30, 90),
          sample(3, "matmul", K::Compute, "(no kernel)", {{"layer", "(missing)"}}, 90, 95 + tile),
          sample(4, "matmul.b", K::Compute, "mm", {{"layer", tile == 1 ? "2" : "1"}, {"core", "0"}}, 100, 160),
          sample(5, "sync", K::Synchronization, "", {{"core", "1"}}, 160, 170)}});
  }
  return report;
}

// Encodes the built report as a Cap'n Proto Profile message field by field, writes it to an
// anonymous memory file and reads it back with ProfileReport::read, so the result has passed
// through the reader.
ProfileReport read_back(const ProfileReport& built) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<profile_capnp::Profile>();
  root.setSchemaVersion(3);
  root.setClockHz(built.clock_hz);
  auto tiles = root.initTiles(static_cast<unsigned>(built.tiles.size()));
  for (unsigned t = 0; t < built.tiles.size(); ++t) {
    const auto& tile = built.tiles[t];
    tiles[t].setPhysicalTile(tile.physical_tile);
    auto samples = tiles[t].initSamples(static_cast<unsigned>(tile.samples.size()));
    for (unsigned s = 0; s < tile.samples.size(); ++s) {
      const auto& from = tile.samples[s];
      auto step = samples[s].initStep();
      step.setPhase(from.step.phase);
      step.setEpoch(from.step.epoch);
      step.setOperation(std::string(from.step.operation.view()));
      step.setKind(static_cast<profile_capnp::StepKind>(from.step.kind));
      // An empty kernel is left unset in the message instead of written as an empty text, so the
      // later equality check requires the reader to give an absent kernel the same empty value the
      // built report holds.
      if (!from.step.kernel.empty()) step.setKernel(std::string(from.step.kernel.view()));
      auto entries = step.initMetadata(static_cast<unsigned>(from.step.metadata.size()));
      for (unsigned e = 0; e < from.step.metadata.size(); ++e) {
        entries[e].setName(std::string(from.step.metadata[e].name.view()));
        entries[e].setValue(std::string(from.step.metadata[e].value.view()));
      }
      samples[s].setStartCycle(from.start_cycle);
      samples[s].setEndCycle(from.end_cycle);
    }
  }
  int fd = ::memfd_create("profile", 0);
  capnp::writeMessageToFd(fd, message);
  ::lseek(fd, 0, SEEK_SET);
  auto read = ProfileReport::read(fd);
  ::close(fd);
  // On a read failure the error is recorded and an empty report returned, so the equality
  // assertion in the test fails instead of a missing value being used.
  EXPECT_TRUE(read) << read.error().to_string();
  return read ? std::move(*read) : ProfileReport{};
}

// Comparing compact JSON text makes every reported field, the group order and the listed samples
// take part in the comparison.
std::string result_json(const ProfileReport& report, const Query& query) {
  return dad_common::json::dump(to_json(dad_profile::query(report, query)), false);
}

TEST(QueryRead, ReadAndBuiltReportsAgree) {
  const ProfileReport built = built_report();
  const ProfileReport read = read_back(built);
  // The two reports must match as data first, so any later difference comes from how the query
  // treats them.
  ASSERT_EQ(read, built);
  std::vector<void (*)(Query&)> filters = {
      [](Query&) {},
      [](Query& q) { q.operation_contains = "matmul"; },
      [](Query& q) { q.operation_contains = "b"; },
      [](Query& q) { q.kernel = "mm"; },
      [](Query& q) { q.metadata = {{"layer", "1"}}; },
      [](Query& q) { q.metadata = {{"core", {}}}; },
  };
  // Six groupings crossed with six filter setups give 36 queries; the fixed metadata key and
  // sample limit of 3 bring the metadata grouping and the sample list into each one.
  for (GroupBy group_by : {GroupBy::Kind, GroupBy::Kernel, GroupBy::Operation, GroupBy::Phase, GroupBy::Tile,
                           GroupBy::Metadata}) {
    for (std::size_t f = 0; f < filters.size(); ++f) {
      Query query;
      query.group_by = group_by;
      query.metadata_key = "layer";
      query.sample_limit = 3;
      filters[f](query);
      EXPECT_EQ(result_json(read, query), result_json(built, query))
          << "group " << static_cast<int>(group_by) << ", filter " << f;
    }
  }
}

}  // namespace
}  // namespace dad_profile
