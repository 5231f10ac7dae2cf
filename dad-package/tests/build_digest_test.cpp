/*
 * Pins the build digest of an Application from several sides: hash_application writes a canonical
 * stream into a Sha256Stream, and build_digest gives its hash. The tests fix the stream length and
 * the hex digest for two small applications, check that a nonzero external sync count adds bytes,
 * check that each listed edit moves the digest, and check that blob bytes leave it alone.
 */
#include "dad_package/build_digest.hpp"

#include <functional>
#include <gtest/gtest.h>

#include "application_fixtures.hpp"
#include "dad_package/application.hpp"
#include "sha256_stream.hpp"

namespace dad_package {
namespace {

// Feeds the canonical stream to a fresh hasher and reads back how many bytes it took, so a layout
// change shows up as a length apart from the digest.
std::uint64_t stream_length(const Application& application) {
  Sha256Stream hasher;
  hash_application(hasher, application);
  return hasher.length();
}

// The expected values were computed from the stream layout by an
// independent script.
TEST(BuildDigest, HashesTheCanonicalStream) {
  Application minimal = testing::minimal_application();
  EXPECT_EQ(stream_length(minimal), 158u);
  EXPECT_EQ(hex_digest(minimal.build_digest()), "d0b1a4b5bff44399be9a532791adea0e286bd864332870806606bc203912ff21");

  Application loaded;
  // add_blob returns the new blob's index, and the segment below refers to the blob by that index.
  std::size_t blob = loaded.add_blob(std::vector<std::uint8_t>(16, 0));
  loaded.tiles.push_back(TileImage{0, 0x4C010, 0, 0, {Segment{0x4C010, 16, blob, 0, 16, 7}}});
  loaded.entry_points.push_back(EntryPoint{"elf-directory", 0, 1});
  EXPECT_EQ(stream_length(loaded), 265u);
  EXPECT_EQ(hex_digest(loaded.build_digest()), "59550d28a52e02cd6d3b500884f8523681af7a4b54376bbc725540afb6e1ed56");
}

TEST(BuildDigest, ExternalSyncsAddAMarkerOnlyWhenNonZero) {
  Application application = testing::minimal_application();
  application.entry_points.push_back(EntryPoint{"e", 0, 0});
  // Baseline length with external_syncs at zero.
  std::uint64_t without = stream_length(application);
  application.entry_points[0].external_syncs = 1;
  // Going from zero to one sync lengthens the stream by 18 bytes, so a zero count writes none of
  // those bytes.
  EXPECT_EQ(stream_length(application), without + 18);
}

// One named change to an application; the name labels the failure when the digest stays put.
struct Edit {
  const char* name;
  std::function<void(Application&)> apply;
};

TEST(BuildDigest, ChangesWithEveryHashedField) {
  const Edit edits[] = {
      {"binding moved to outputs",
       [](Application& a) { a.outputs.insert(a.outputs.begin(), a.inputs[0]), a.inputs.clear(); }},
      {"tiles swapped", [](Application& a) { std::swap(a.tiles[0], a.tiles[1]); }},
      {"segments swapped", [](Application& a) { std::swap(a.tiles[0].segments[0], a.tiles[0].segments[1]); }},
      {"pages swapped", [](Application& a) { std::swap(a.host_exchange.pages[0], a.host_exchange.pages[1]); }},
      {"tile entry point", [](Application& a) { a.tiles[0].entry_point ^= 1; }},
      {"command address", [](Application& a) { a.tiles[0].command_address = 4; }},
      {"diagnostic address", [](Application& a) { a.tiles[0].diagnostic_address = 4; }},
      {"segment flags", [](Application& a) { a.tiles[1].segments[1].flags = 5; }},
      {"blob digest", [](Application& a) { a.blobs[0].digest[31] ^= 1; }},
      {"compiler version", [](Application& a) { a.compiler_version = "0.1.1"; }},
      {"shape", [](Application& a) { a.inputs[0].shape = {3, 2}; }},
      {"host slice file offset", [](Application& a) { a.host_exchange.calls[0].outputs[0].file_offset = 1; }},
      {"attach order", [](Application& a) { std::swap(a.host_exchange.attach_order[0], a.host_exchange.attach_order[1]); }},
      {"config value", [](Application& a) { a.device_config_writes[0].value = 1; }},
  };
  const Digest original = testing::rich_application().build_digest();
  for (const Edit& edit : edits) {
    // Each edit gets a fresh copy, so only its own field differs from the original; the swaps show
    // that order is hashed too.
    Application application = testing::rich_application();
    edit.apply(application);
    EXPECT_NE(application.build_digest(), original) << edit.name;
  }
}

TEST(BuildDigest, IgnoresBlobBytes) {
  Application application = testing::rich_application();
  Digest before = application.build_digest();
  // Blob bytes are not hashed: only the blob's digest field is, as the blob digest edit above
  // shows.
  application.blobs[0].bytes.push_back(1);
  EXPECT_EQ(application.build_digest(), before);
}

}  // namespace
}  // namespace dad_package
