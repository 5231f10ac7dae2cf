// The build digest: SHA-256 over a canonical little-endian serialisation of
// the application and the package header constants. Blob contents enter only
// through their digests, so how a package file encodes its blobs never
// changes it. The stream goes straight into one incremental hash.
#include "dad_package/build_digest.hpp"

#include "dad_package/application.hpp"
#include "sha256_stream.hpp"

namespace dad_package {

namespace {

// The canonical stream's two field widths; each argument converts to its
// field's width, whatever its own type.
void le32(Sha256Stream& hasher, std::uint32_t value) { hasher.update_le(value); }
void le64(Sha256Stream& hasher, std::uint64_t value) { hasher.update_le(value); }

// Every count and length is written as 64 bits whatever its type, and each list's count comes
// before its items, so moving an item from one list to the next changes the stream.
void hash_len(Sha256Stream& hasher, std::uint64_t length) { le64(hasher, length); }

// The length comes before the bytes, so adjacent texts cannot trade bytes: "ab" then "c" hashes as
// 2,a,b,1,c and "a" then "bc" as 1,a,2,b,c.
void hash_string(Sha256Stream& hasher, std::string_view text) {
  hash_len(hasher, text.size());
  hasher.update(text.data(), text.size());
}

void hash_tiles(Sha256Stream& hasher, const std::vector<TileImage>& tiles) {
  hash_len(hasher, tiles.size());
  for (const TileImage& tile : tiles) {
    le32(hasher, tile.physical_tile);
    le32(hasher, tile.entry_point);
    le32(hasher, tile.command_address);
    le32(hasher, tile.diagnostic_address);
    hash_len(hasher, tile.segments.size());
    for (const Segment& segment : tile.segments) {
      le32(hasher, segment.address);
      le32(hasher, segment.memory_size);
      // The blob field is an index into the application's blob list and is widened to 64 bits
      // here, so reordering blobs changes the digest even when the bytes are the same.
      le64(hasher, segment.blob);
      le64(hasher, segment.blob_offset);
      le32(hasher, segment.file_size);
      le32(hasher, segment.flags);
    }
  }
}

void hash_bindings(Sha256Stream& hasher, const std::vector<Binding>& bindings) {
  hash_len(hasher, bindings.size());
  for (const Binding& binding : bindings) {
    hash_string(hasher, binding.name);
    hash_string(hasher, binding.dtype);
    hash_len(hasher, binding.shape.size());
    // Each dimension is hashed at 32 bits in its stored order, after the count of dimensions.
    for (std::uint32_t dimension : binding.shape) le32(hasher, dimension);
    hash_len(hasher, binding.slices.size());
    for (const RegionSlice& slice : binding.slices) {
      le32(hasher, slice.tile);
      le32(hasher, slice.tile_address);
      le64(hasher, slice.file_offset);
      le64(hasher, slice.size);
    }
  }
}

// Used for both a call's inputs and its outputs; each list carries its own count, so the boundary
// between the two lists stays fixed.
void hash_host_slices(Sha256Stream& hasher, const std::vector<HostSlice>& slices) {
  hash_len(hasher, slices.size());
  for (const HostSlice& slice : slices) {
    le32(hasher, slice.page);
    le64(hasher, slice.page_offset);
    le64(hasher, slice.file_offset);
    le64(hasher, slice.size);
  }
}

void hash_host_exchange(Sha256Stream& hasher, const HostExchange& exchange) {
  le32(hasher, exchange.startup_mark);
  le32(hasher, exchange.command_page);
  le64(hasher, exchange.command_offset);
  hash_len(hasher, exchange.pages.size());
  for (const HostPage& page : exchange.pages) {
    le32(hasher, page.index);
    le64(hasher, page.size);
  }
  // The attach order is hashed as stored, so the same pages attached in another order give another
  // digest.
  hash_len(hasher, exchange.attach_order.size());
  for (std::uint32_t index : exchange.attach_order) le32(hasher, index);
  hash_len(hasher, exchange.calls.size());
  for (const HostCall& call : exchange.calls) {
    hash_string(hasher, call.name);
    le32(hasher, call.command);
    le32(hasher, call.phases);
    hash_host_slices(hasher, call.inputs);
    hash_host_slices(hasher, call.outputs);
  }
}

void hash_entry_points(Sha256Stream& hasher, const std::vector<EntryPoint>& entry_points) {
  hash_len(hasher, entry_points.size());
  for (const EntryPoint& entry : entry_points) {
    hash_string(hasher, entry.name);
    le32(hasher, entry.command);
    // The marker appears only for a non-zero count, so packages made before
    // entry points carried sync counts keep their digests.
    if (entry.external_syncs != 0) {
      static constexpr std::string_view marker = "external-syncs";
      hasher.update(marker.data(), marker.size());
      // The count follows the marker at 32 bits; a count of zero writes nothing, so an entry point
      // with no sync count hashes exactly as before.
      le32(hasher, entry.external_syncs);
    }
  }
}

}  // namespace

// The package constants come first, then the fields in a fixed order; changing the order of these
// calls changes every digest.
void hash_application(Sha256Stream& hasher, const Application& application) {
  le32(hasher, package_schema_version);
  hash_string(hasher, target_architecture);
  le32(hasher, tile_memory_base);
  le32(hasher, tile_memory_size);
  hash_string(hasher, application.compiler_version);
  hash_len(hasher, application.blobs.size());
  // Each blob adds only its digest bytes, with no length prefix; the count just above fixes how
  // many follow.
  for (const Blob& blob : application.blobs) hasher.update(blob.digest.data(), blob.digest.size());
  hash_tiles(hasher, application.tiles);
  hash_bindings(hasher, application.inputs);
  hash_bindings(hasher, application.outputs);
  hash_bindings(hasher, application.weights);
  hash_host_exchange(hasher, application.host_exchange);
  hash_entry_points(hasher, application.entry_points);
  hash_len(hasher, application.device_config_writes.size());
  // Writes are hashed in list order, offset before value, so two lists with the same writes in a
  // different order get different digests.
  for (const DeviceConfigWrite& write : application.device_config_writes) {
    le32(hasher, write.offset);
    le32(hasher, write.value);
  }
}

// A fresh stream is used on each call, so the function is const and gives the same digest for
// equal applications.
Digest Application::build_digest() const {
  Sha256Stream hasher;
  hash_application(hasher, *this);
  return hasher.finish();
}

}  // namespace dad_package
