// The in-memory application package: what is placed on the tiles of one DAD
// (segments drawing on shared, deduplicated blobs), the host-visible tensors,
// the host-exchange protocol, the entry points and the configuration writes
// applied before loading.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dad_package/build_digest.hpp"
#include "dad_package/crc32.hpp"
#include "dad_package/package_error.hpp"

namespace dad_package {

// Every package targets one architecture and one tile memory window,
// [0x4C000, 0xE8000). They are constants, not fields: the package file stores
// them as a fixed header and the build digest hashes them as such.
inline constexpr std::string_view target_architecture = "dad21";
inline constexpr std::uint32_t tile_memory_base = 0x4C000;
inline constexpr std::uint32_t tile_memory_size = 0x9C000;
inline constexpr std::uint32_t tile_memory_end = tile_memory_base + tile_memory_size;
inline constexpr std::uint32_t package_schema_version = 2;

// One deduplicated byte string; `digest` is the SHA-256 of `bytes`.
struct Blob {
  Digest digest{};
  std::vector<std::uint8_t> bytes;
  bool operator==(const Blob&) const = default;
};

// One loadable range of a tile: blob bytes [blob_offset, blob_offset +
// file_size), then zeros up to memory_size.
struct Segment {
  std::uint32_t address = 0;
  std::uint32_t memory_size = 0;
  std::size_t blob = 0;  // position in Application::blobs
  std::uint64_t blob_offset = 0;
  std::uint32_t file_size = 0;
  std::uint32_t flags = 0;  // every builder writes 7; carried, not interpreted
  bool operator==(const Segment&) const = default;
};

struct TileImage {
  std::uint32_t physical_tile = 0;
  std::uint32_t entry_point = 0;
  std::uint32_t command_address = 0;
  std::uint32_t diagnostic_address = 0;
  std::vector<Segment> segments;
  bool operator==(const TileImage&) const = default;
};

// A tile image described without being built: its length and where each
// segment's blob bytes go, in segment order; every byte no run covers is
// zero. The runs point into the application's blobs.
struct TileImageLayout {
  struct Run {
    std::uint64_t at = 0;  // offset in the image
    std::span<const std::uint8_t> bytes;
  };
  std::uint64_t length = 0;
  std::vector<Run> runs;

  // Each run starts at or after the end of the one before it, so the image
  // is the runs in order with zeros between them (true for every tile of a
  // validated application whose segments are listed by address).
  bool ascending() const;
  // The image; where runs overlap, later ones overwrite earlier ones.
  std::vector<std::uint8_t> build() const;
};

// One piece of a binding in tile memory; `size` must fit 32 bits.
struct RegionSlice {
  std::uint32_t tile = 0;
  std::uint32_t tile_address = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;
  bool operator==(const RegionSlice&) const = default;
};

// A named host-visible tensor.
struct Binding {
  std::string name;
  std::string dtype;
  std::vector<std::uint32_t> shape;
  std::vector<RegionSlice> slices;
  bool operator==(const Binding&) const = default;
};

struct EntryPoint {
  std::string name;
  std::uint32_t command = 0;
  std::uint32_t external_syncs = 0;
  bool operator==(const EntryPoint&) const = default;
};

// A configuration register write; `offset` is a multiple of 4, unique within
// a package.
struct DeviceConfigWrite {
  std::uint32_t offset = 0;
  std::uint32_t value = 0;
  bool operator==(const DeviceConfigWrite&) const = default;
};

// A host page, named by `index` (unique within a package).
struct HostPage {
  std::uint32_t index = 0;
  std::uint64_t size = 0;
  bool operator==(const HostPage&) const = default;
};

// A byte range of the host page whose `index` is `page`.
struct HostSlice {
  std::uint32_t page = 0;
  std::uint64_t page_offset = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;
  bool operator==(const HostSlice&) const = default;
};

struct HostCall {
  std::string name;
  std::uint32_t command = 0;
  std::uint32_t phases = 0;
  std::vector<HostSlice> inputs;
  std::vector<HostSlice> outputs;
  bool operator==(const HostCall&) const = default;
};

// The host-exchange protocol; `command_page` and `attach_order` hold page
// `index` values.
struct HostExchange {
  std::uint32_t startup_mark = 0;
  std::uint32_t command_page = 0;
  std::uint64_t command_offset = 0;
  std::vector<HostPage> pages;
  std::vector<std::uint32_t> attach_order;
  std::vector<HostCall> calls;
  bool operator==(const HostExchange&) const = default;
};

struct DigestHash {
  std::size_t operator()(const Digest& digest) const noexcept {
    std::size_t value;
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
  }
};

// A default-constructed Application is the new, empty one: version "0.1.0",
// everything else empty. It is not valid (it has no tiles).
class Application {
 public:
  std::string compiler_version = "0.1.0";
  std::vector<Blob> blobs;
  std::vector<TileImage> tiles;
  std::vector<Binding> inputs;
  std::vector<Binding> outputs;
  std::vector<Binding> weights;
  HostExchange host_exchange;
  std::vector<EntryPoint> entry_points;
  std::vector<DeviceConfigWrite> device_config_writes;

  // Returns the position of the blob holding exactly `bytes`, adding one if
  // no blob has their digest yet. Never fails.
  std::size_t add_blob(std::vector<std::uint8_t> bytes);

  // Checks every package rule in a fixed order; the first failure is an
  // Invalid error with its message. Changes nothing.
  [[nodiscard]] std::expected<void, PackageError> validate() const;

  // The memory image of one tile from its lowest segment address; expects a
  // validated application.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, PackageError> tile_image(std::uint32_t physical_tile) const;
  // The same lookup, checks and trace event as tile_image, without copying
  // any bytes; the layout's runs are valid while the blobs are unchanged.
  [[nodiscard]] std::expected<TileImageLayout, PackageError> tile_image_layout(std::uint32_t physical_tile) const;
  // The same for a tile already at hand (one of `tiles`), without the lookup.
  [[nodiscard]] std::expected<TileImageLayout, PackageError> tile_image_layout(const TileImage& tile) const;

  // SHA-256 of the canonical serialisation of the application with the
  // header constants; independent of how the package file encodes it.
  Digest build_digest() const;

  // The package file. `write` validates first and writes nothing when that
  // fails; `read` returns only validated applications whose blob digests
  // and build digest have been verified. The descriptors stay open.
  [[nodiscard]] std::expected<void, PackageError> write(int fd) const;
  [[nodiscard]] static std::expected<Application, PackageError> read(int fd);
  // The same encoding in memory.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, PackageError> encode() const;
  [[nodiscard]] static std::expected<Application, PackageError> decode(std::span<const std::uint8_t> bytes);

  // Imports a legacy DADIMG tile-image file.
  [[nodiscard]] static std::expected<Application, PackageError> import_dadimg(std::span<const std::uint8_t> bytes);

  bool operator==(const Application& other) const;

 private:
  // Digest to position in `blobs`; kept by add_blob and the package reader,
  // never stored or hashed.
  std::unordered_map<Digest, std::size_t, DigestHash> blob_indices_;

  friend class PackageReader;
};

}  // namespace dad_package
