// Encoding an application into the package file: one Cap'n Proto message in
// the standard unpacked stream framing. The whole message is built in memory
// (blobs compressed one by one) before anything is written, so a failure
// before the final write leaves the file as it was.
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <kj/exception.h>
#include <sys/uio.h>

#include "application.capnp.h"
#include "blob_codec.hpp"
#include "dad_common/file_io.hpp"
#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"
#include "dad_package/application.hpp"
#include "dad_package/capnp_options.hpp"

namespace dad_package {

namespace {

namespace schema = dad_package::schema;
using Result = std::expected<void, PackageError>;

// Both helpers only view the caller's bytes; the setters they feed copy into the message, so the
// source need live only through the set call.
capnp::Data::Reader data_of(std::span<const std::uint8_t> bytes) { return {bytes.data(), bytes.size()}; }
// std::string keeps a terminating NUL, as Cap'n Proto's text expects.
capnp::Text::Reader text_of(std::string_view text) { return {text.data(), text.size()}; }

// Stores the digest of the raw bytes and their length whatever the codec, which is what the reader
// hashes and hands its decompressor. Each blob is kept in the smaller form: 1000 raw bytes that
// compress to 400 are stored as ZSTD, and 10 that grow to 23 stay raw.
[[nodiscard]] Result write_blobs(schema::Application::Builder root, const std::vector<Blob>& blobs) {
  BlobCompressor compressor;
  auto list = root.initBlobs(static_cast<unsigned>(blobs.size()));
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    const Blob& blob = blobs[i];
    auto element = list[static_cast<unsigned>(i)];
    element.setSha256(data_of(blob.digest));
    element.setUncompressedSize(blob.bytes.size());
    // A compressor failure ends the build; the message exists only in memory, so nothing has
    // reached the file.
    DAD_TRY_ASSIGN(const auto frame, compressor.compress(blob.bytes));
    dad_common::log::debug_event(log_target, "encoded package blob",
                                 {{"blob", i}, {"raw_bytes", blob.bytes.size()}, {"compressed_bytes", frame.size()}});
    // Equal lengths keep the raw form; an empty blob is always raw.
    if (frame.size() < blob.bytes.size()) {
      element.setCodec(schema::BlobCodec::ZSTD);
      element.setData(data_of(frame));
    } else {
      element.setCodec(schema::BlobCodec::RAW);
      element.setData(data_of(blob.bytes));
    }
  }
  return {};
}

// Lengths are narrowed to unsigned for the list builders; each tile's segment list is created at
// its full length before being filled.
void write_tiles(schema::Application::Builder root, const std::vector<TileImage>& tiles) {
  auto list = root.initTiles(static_cast<unsigned>(tiles.size()));
  for (unsigned i = 0; i < tiles.size(); ++i) {
    const TileImage& tile = tiles[i];
    auto element = list[i];
    element.setPhysicalTile(tile.physical_tile);
    element.setEntryPoint(tile.entry_point);
    element.setCommandAddress(tile.command_address);
    element.setDiagnosticAddress(tile.diagnostic_address);
    auto segments = element.initSegments(static_cast<unsigned>(tile.segments.size()));
    for (unsigned j = 0; j < tile.segments.size(); ++j) {
      const Segment& segment = tile.segments[j];
      auto out = segments[j];
      out.setAddress(segment.address);
      out.setMemorySize(segment.memory_size);
      // Validation has bounded the position by the blob count, which a
      // 32-bit list length bounds in turn.
      out.setBlobIndex(static_cast<std::uint32_t>(segment.blob));
      out.setBlobOffset(segment.blob_offset);
      out.setFileSize(segment.file_size);
      out.setFlags(segment.flags);
    }
  }
}

// Fills a list the caller has already created at the bindings' length, so one function serves
// inputs, outputs and weights.
void write_bindings(capnp::List<schema::Binding>::Builder list, const std::vector<Binding>& bindings) {
  for (unsigned i = 0; i < bindings.size(); ++i) {
    const Binding& binding = bindings[i];
    auto element = list[i];
    element.setName(text_of(binding.name));
    element.setDtype(text_of(binding.dtype));
    auto shape = element.initShape(static_cast<unsigned>(binding.shape.size()));
    for (unsigned j = 0; j < binding.shape.size(); ++j) shape.set(j, binding.shape[j]);
    auto slices = element.initSlices(static_cast<unsigned>(binding.slices.size()));
    for (unsigned j = 0; j < binding.slices.size(); ++j) {
      const RegionSlice& slice = binding.slices[j];
      slices[j].setTile(slice.tile);
      slices[j].setTileAddress(slice.tile_address);
      slices[j].setFileOffset(slice.file_offset);
      slices[j].setSize(slice.size);
    }
  }
}

// As with bindings, the caller sizes the list, here once for a call's inputs and once for its
// outputs.
void write_host_slices(capnp::List<schema::HostSlice>::Builder list, const std::vector<HostSlice>& slices) {
  for (unsigned i = 0; i < slices.size(); ++i) {
    list[i].setPage(slices[i].page);
    list[i].setPageOffset(slices[i].page_offset);
    list[i].setFileOffset(slices[i].file_offset);
    list[i].setSize(slices[i].size);
  }
}

// Counterpart of read_host_exchange; every value is written as held, and validate() has already
// passed the application.
void write_host_exchange(schema::HostExchange::Builder out, const HostExchange& exchange) {
  out.setStartupMark(exchange.startup_mark);
  out.setCommandPage(exchange.command_page);
  out.setCommandOffset(exchange.command_offset);
  auto pages = out.initPages(static_cast<unsigned>(exchange.pages.size()));
  for (unsigned i = 0; i < exchange.pages.size(); ++i) {
    pages[i].setIndex(exchange.pages[i].index);
    pages[i].setSize(exchange.pages[i].size);
  }
  auto order = out.initAttachOrder(static_cast<unsigned>(exchange.attach_order.size()));
  for (unsigned i = 0; i < exchange.attach_order.size(); ++i) order.set(i, exchange.attach_order[i]);
  auto calls = out.initCalls(static_cast<unsigned>(exchange.calls.size()));
  for (unsigned i = 0; i < exchange.calls.size(); ++i) {
    const HostCall& call = exchange.calls[i];
    calls[i].setName(text_of(call.name));
    calls[i].setCommand(call.command);
    calls[i].setPhases(call.phases);
    write_host_slices(calls[i].initInputs(static_cast<unsigned>(call.inputs.size())), call.inputs);
    write_host_slices(calls[i].initOutputs(static_cast<unsigned>(call.outputs.size())), call.outputs);
  }
}

// Counterpart of read_tail: the entry points, then the device configuration writes.
void write_tail(schema::Application::Builder root, const Application& application) {
  auto entries = root.initEntryPoints(static_cast<unsigned>(application.entry_points.size()));
  for (unsigned i = 0; i < application.entry_points.size(); ++i) {
    const EntryPoint& entry = application.entry_points[i];
    entries[i].setName(text_of(entry.name));
    entries[i].setCommand(entry.command);
    entries[i].setExternalSyncs(entry.external_syncs);
  }
  auto writes = root.initDeviceConfigWrites(static_cast<unsigned>(application.device_config_writes.size()));
  for (unsigned i = 0; i < application.device_config_writes.size(); ++i) {
    writes[i].setOffset(application.device_config_writes[i].offset);
    writes[i].setValue(application.device_config_writes[i].value);
  }
}

// Validates and builds the whole message; returns the build digest stored in it.
[[nodiscard]] std::expected<Digest, PackageError> build_message(capnp::MessageBuilder& message,
                                                               const Application& application) {
  // Validation runs before any building, so an application that fails it produces no message and
  // no log line saying it is being written.
  DAD_TRY(application.validate());
  dad_common::log::info(log_target, "writing application package",
                        {{"tiles", application.tiles.size()}, {"blobs", application.blobs.size()}});
  try {
    auto root = message.initRoot<schema::Application>();
    // The header carries the same constants check_header compares on reading.
    root.setSchemaVersion(package_schema_version);
    root.setCompilerVersion(text_of(application.compiler_version));
    root.setTarget(text_of(target_architecture));
    root.setTileMemoryBase(tile_memory_base);
    root.setTileMemorySize(tile_memory_size);
    DAD_TRY(write_blobs(root, application.blobs));
    write_tiles(root, application.tiles);
    write_bindings(root.initInputs(static_cast<unsigned>(application.inputs.size())), application.inputs);
    write_bindings(root.initOutputs(static_cast<unsigned>(application.outputs.size())), application.outputs);
    write_bindings(root.initWeights(static_cast<unsigned>(application.weights.size())), application.weights);
    write_host_exchange(root.initHostExchange(), application.host_exchange);
    write_tail(root, application);
    // Computed from the application itself, not the built message; the reader recomputes it from
    // what it decoded and refuses the package on a mismatch.
    Digest digest = application.build_digest();
    root.setBuildDigest(data_of(digest));
    return digest;
  } catch (const kj::Exception& exception) {
    return std::unexpected(capnp_error(exception));
  }
}

// The message in the standard unpacked stream framing: the segment table
// (segment count minus one, then each segment's size in words, padded to a
// whole word), then the segments, written straight from the builder.
[[nodiscard]] std::expected<void, PackageError> write_framed(int fd, capnp::MessageBuilder& message) {
  // The table holds the count less one and one size per segment, rounded up to an even number of
  // 32-bit entries so the segments start on a word: one segment gives 2 entries (8 bytes), two
  // give 4 (16 bytes), and three also give 4.
  auto segments = message.getSegmentsForOutput();
  std::vector<std::uint32_t> table(segments.size() + 1 + (segments.size() + 1) % 2, 0);
  table[0] = static_cast<std::uint32_t>(segments.size() - 1);
  // The table's iovec is taken before its sizes are filled in; that holds because the vector is
  // never resized afterwards, so its data pointer stays put.
  std::vector<iovec> pieces{{table.data(), table.size() * sizeof(std::uint32_t)}};
  for (std::size_t i = 0; i < segments.size(); ++i) {
    table[i + 1] = static_cast<std::uint32_t>(segments[i].size());
    // iovec asks for a non-const pointer, but these pieces are only written out.
    pieces.push_back({const_cast<capnp::word*>(segments[i].begin()), segments[i].asBytes().size()});
  }
  // An I/O failure becomes a Capnp-kind error carrying the system's text, as Application::read
  // does on the reading side.
  if (auto written = dad_common::write_all(fd, pieces); !written) {
    return std::unexpected(PackageError::capnp(written.error().text));
  }
  return {};
}

void log_written(const Digest& digest) {
  dad_common::log::info(log_target, "application package written",
                        {{"digest", dad_common::log::text(hex_digest(digest))}});
}

}  // namespace

// The builder stays alive across the write because the iovecs point into its segments; the written
// line is logged only after a successful write.
std::expected<void, PackageError> Application::write(int fd) const {
  capnp::MallocMessageBuilder message;
  DAD_TRY_ASSIGN(const Digest digest, build_message(message, *this));
  DAD_TRY(write_framed(fd, message));
  log_written(digest);
  return {};
}

// messageToFlatArray lays out the same table-then-segments framing that write_framed writes to a
// file; its words are copied into a byte vector for the caller.
std::expected<std::vector<std::uint8_t>, PackageError> Application::encode() const {
  capnp::MallocMessageBuilder message;
  DAD_TRY_ASSIGN(const Digest digest, build_message(message, *this));
  kj::Array<capnp::word> words = capnp::messageToFlatArray(message);
  auto bytes = words.asBytes();
  log_written(digest);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace dad_package
