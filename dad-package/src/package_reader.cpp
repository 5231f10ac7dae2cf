// Decoding a package file into a validated application. Every blob is
// decoded and checked against its SHA-256, the application is validated, and
// the stored build digest must match the one computed from what was decoded.
//
// Cap'n Proto readers visit words lazily, so the reader's traversal limit is
// a small multiple of the message's own size: pointers that alias one large
// list cannot make the reader copy without bound. Each list is fetched once
// and then walked, which keeps an ordinary package far below that limit.
#include <capnp/serialize.h>
#include <cstring>
#include <kj/exception.h>
#include <new>

#include "application.capnp.h"
#include "blob_codec.hpp"
#include "dad_common/little_endian.hpp"
#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"
#include "dad_common/text.hpp"
#include "dad_package/application.hpp"
#include "dad_package/capnp_options.hpp"
#include "message_frame.hpp"

namespace dad_package {

namespace {

namespace schema = dad_package::schema;
using Result = std::expected<void, PackageError>;

// Copies the text only once its bytes pass the UTF-8 check, so every string the decoded
// application holds is valid UTF-8; a failing field becomes a Utf8 error carrying the checker's
// description.
[[nodiscard]] std::expected<std::string, PackageError> read_text(capnp::Text::Reader text) {
  std::string_view view(text.begin(), text.size());
  if (auto error = dad_common::utf8_error(view)) return std::unexpected(PackageError::utf8(*error));
  return std::string(view);
}

// Every structural refusal goes through here as the Invalid kind, which reports no separate cause.
std::unexpected<PackageError> invalid(std::string message) {
  return std::unexpected(PackageError::invalid(std::move(message)));
}

// Lengths are compared before memcmp, so a stored field of any other length, shorter or longer
// than the digest, fails without reading past either buffer.
bool digest_matches(capnp::Data::Reader stored, const Digest& digest) {
  return stored.size() == digest.size() && std::memcmp(stored.begin(), digest.data(), digest.size()) == 0;
}

// Every mismatch gives the same text, so the error does not say which of the four header fields
// differed.
[[nodiscard]] Result check_header(schema::Application::Reader root) {
  if (root.getSchemaVersion() != package_schema_version) return invalid("incompatible package header");
  // The target is read only once the version has passed; reading it can
  // fail on its own (a bad pointer, bytes that are not UTF-8).
  std::string target;
  DAD_TRY_ASSIGN(target, read_text(root.getTarget()));
  if (target != target_architecture || root.getTileMemoryBase() != tile_memory_base ||
      root.getTileMemorySize() != tile_memory_size) {
    return invalid("incompatible package header");
  }
  return {};
}

// Copies each field as stored, with no range check; the values are first judged when decode_root
// calls application.validate() after every list has been read.
void read_segments(capnp::List<schema::Segment>::Reader list, std::vector<Segment>& segments) {
  segments.reserve(list.size());
  for (auto segment : list) {
    segments.push_back(Segment{segment.getAddress(), segment.getMemorySize(), segment.getBlobIndex(),
                               segment.getBlobOffset(), segment.getFileSize(), segment.getFlags()});
  }
}

// Returns a Result only to match the other readers; nothing here fails short of an exception. Each
// tile is built in place, and its segment list is fetched once.
[[nodiscard]] Result read_tiles(capnp::List<schema::TileImage>::Reader list, std::vector<TileImage>& tiles) {
  tiles.reserve(list.size());
  for (auto tile : list) {
    TileImage& out = tiles.emplace_back();
    out.physical_tile = tile.getPhysicalTile();
    out.entry_point = tile.getEntryPoint();
    out.command_address = tile.getCommandAddress();
    out.diagnostic_address = tile.getDiagnosticAddress();
    read_segments(tile.getSegments(), out.segments);
  }
  return {};
}

// A name or dtype that is not UTF-8 stops the read at that binding and leaves the vector partly
// filled; decode_root then drops the whole application.
[[nodiscard]] Result read_bindings(capnp::List<schema::Binding>::Reader list, std::vector<Binding>& bindings) {
  bindings.reserve(list.size());
  for (auto binding : list) {
    Binding& out = bindings.emplace_back();
    DAD_TRY_ASSIGN(out.name, read_text(binding.getName()));
    DAD_TRY_ASSIGN(out.dtype, read_text(binding.getDtype()));
    auto shape = binding.getShape();
    out.shape.reserve(shape.size());
    for (std::uint32_t dimension : shape) out.shape.push_back(dimension);
    auto slices = binding.getSlices();
    out.slices.reserve(slices.size());
    for (auto slice : slices) {
      out.slices.push_back(
          RegionSlice{slice.getTile(), slice.getTileAddress(), slice.getFileOffset(), slice.getSize()});
    }
  }
  return {};
}

void read_host_slices(capnp::List<schema::HostSlice>::Reader list, std::vector<HostSlice>& slices) {
  slices.reserve(list.size());
  for (auto slice : list) {
    slices.push_back(HostSlice{slice.getPage(), slice.getPageOffset(), slice.getFileOffset(), slice.getSize()});
  }
}

// Only a call name can fail here; the page, order and slice values are copied as stored, for
// validate() to judge later.
[[nodiscard]] Result read_host_exchange(schema::HostExchange::Reader exchange, HostExchange& out) {
  out.startup_mark = exchange.getStartupMark();
  out.command_page = exchange.getCommandPage();
  out.command_offset = exchange.getCommandOffset();
  auto pages = exchange.getPages();
  out.pages.reserve(pages.size());
  for (auto page : pages) out.pages.push_back(HostPage{page.getIndex(), page.getSize()});
  auto order = exchange.getAttachOrder();
  out.attach_order.reserve(order.size());
  for (std::uint32_t index : order) out.attach_order.push_back(index);
  auto calls = exchange.getCalls();
  out.calls.reserve(calls.size());
  for (auto call : calls) {
    HostCall& copy = out.calls.emplace_back();
    DAD_TRY_ASSIGN(copy.name, read_text(call.getName()));
    copy.command = call.getCommand();
    copy.phases = call.getPhases();
    read_host_slices(call.getInputs(), copy.inputs);
    read_host_slices(call.getOutputs(), copy.outputs);
  }
  return {};
}

[[nodiscard]] Result read_tail(schema::Application::Reader root, Application& application) {
  auto entries = root.getEntryPoints();
  application.entry_points.reserve(entries.size());
  for (auto entry : entries) {
    EntryPoint& out = application.entry_points.emplace_back();
    DAD_TRY_ASSIGN(out.name, read_text(entry.getName()));
    out.command = entry.getCommand();
    out.external_syncs = entry.getExternalSyncs();
  }
  auto writes = root.getDeviceConfigWrites();
  application.device_config_writes.reserve(writes.size());
  for (auto write : writes) application.device_config_writes.push_back({write.getOffset(), write.getValue()});
  return {};
}

// Logged before the file is touched, so a file that cannot be read still
// shows that a package read began.
void log_reading() { dad_common::log::info(log_target, "reading application package"); }

}  // namespace

// Holds the decoding steps shared by Application::read and Application::decode; read_blobs is the
// one step that also fills application.blob_indices_.
class PackageReader {
 public:
  // The message in `words`; the caller has logged the start of the read.
  [[nodiscard]] static std::expected<Application, PackageError> decode(kj::ArrayPtr<const capnp::word> words) {
    try {
      // The flat-array reader lacks the stream reader's segment limit.
      auto bytes = words.asBytes();
      // The first four bytes hold the segment count less one, little-endian; value_or(0) passes a
      // shorter buffer on to the message reader. Widening before adding keeps 0xFFFFFFFF from
      // wrapping to 0: a stored 511 gives 512 and is refused, a stored 510 gives 511 and passes.
      std::uint32_t last_segment = dad_common::load_le<std::uint32_t>({bytes.begin(), bytes.size()}, 0).value_or(0);
      if (std::uint64_t{last_segment} + 1 >= frame_segment_limit) {
        return std::unexpected(PackageError::capnp("Message has too many segments."));
      }
      // The options come from the message's own word count, which sets the traversal bound; the
      // reader only views `words`, so they must outlive the decode.
      capnp::FlatArrayMessageReader message(words, capnp_reader_options(words.size()));
      return decode_root(message.getRoot<schema::Application>());
    } catch (const kj::Exception& exception) {
      return std::unexpected(capnp_error(exception));
    } catch (const std::bad_alloc&) {
      return std::unexpected(PackageError::out_of_memory());
    }
  }

 private:
  // The header is checked before anything else is read. Blobs are decoded and hashed before the
  // lists that point into them, validation runs once everything is in place, and the build digest
  // is compared last.
  [[nodiscard]] static std::expected<Application, PackageError> decode_root(schema::Application::Reader root) {
    DAD_TRY(check_header(root));
    Application application;
    DAD_TRY_ASSIGN(application.compiler_version, read_text(root.getCompilerVersion()));
    DAD_TRY(read_blobs(root.getBlobs(), application));
    DAD_TRY(read_tiles(root.getTiles(), application.tiles));
    DAD_TRY(read_bindings(root.getInputs(), application.inputs));
    DAD_TRY(read_bindings(root.getOutputs(), application.outputs));
    DAD_TRY(read_bindings(root.getWeights(), application.weights));
    DAD_TRY(read_host_exchange(root.getHostExchange(), application.host_exchange));
    DAD_TRY(read_tail(root, application));
    DAD_TRY(application.validate());
    if (!digest_matches(root.getBuildDigest(), application.build_digest())) return invalid("build digest mismatch");
    dad_common::log::info(log_target, "application package read",
                          {{"tiles", application.tiles.size()},
                           {"blobs", application.blobs.size()},
                           {"compiler", dad_common::log::text(application.compiler_version)}});
    return application;
  }

  [[nodiscard]] static Result read_blobs(capnp::List<schema::Blob>::Reader list, Application& application) {
    BlobDecompressor decompressor;
    application.blobs.reserve(list.size());
    for (auto blob : list) {
      auto data = blob.getData();
      // Widened to a number so that a codec the schema lacks reaches the default branch and is
      // reported by its value.
      auto codec = static_cast<std::uint16_t>(blob.getCodec());
      std::vector<std::uint8_t> bytes;
      switch (codec) {
        case static_cast<std::uint16_t>(schema::BlobCodec::RAW):
          bytes.assign(data.begin(), data.end());
          break;
        case static_cast<std::uint16_t>(schema::BlobCodec::ZSTD): {
          DAD_TRY_ASSIGN(bytes, decompressor.decompress({data.begin(), data.size()}, blob.getUncompressedSize()));
          break;
        }
        default:
          return std::unexpected(PackageError::schema_enum(codec));
      }
      // Taken over the decoded bytes, so a ZSTD blob is checked after decompression, against the
      // digest of its raw form.
      Digest digest = sha256(bytes);
      if (!digest_matches(blob.getSha256(), digest)) return invalid("blob digest mismatch");
      // The index recorded is the position push_back gives the blob next, so the third blob maps
      // to 2; a second blob with the same decoded bytes fails the emplace and is refused.
      if (!application.blob_indices_.emplace(digest, application.blobs.size()).second) {
        return invalid("duplicate package blob digest");
      }
      application.blobs.push_back(Blob{digest, std::move(bytes)});
    }
    return {};
  }
};

// Logs before reading. A read the system refused becomes a Capnp-kind error carrying only its I/O
// text, without the part being read. Running out of memory is reported as an I/O error naming
// ENOMEM.
std::expected<Application, PackageError> Application::read(int fd) {
  log_reading();
  try {
    auto frame = read_message_frame(fd);
    // A frame that ends early or that the library refuses is handed on as
    // it is, for the message reader to report in its own words.
    if (!frame) return std::unexpected(PackageError::capnp(std::move(frame).error().error.text));
    // words() covers only the bytes read, rounded up to whole words, so a short frame is decoded
    // with whatever it holds.
    return PackageReader::decode(frame->words());
  } catch (const std::bad_alloc&) {
    return std::unexpected(PackageError::out_of_memory());
  }
}

// Copies the bytes into a fresh word array because the span need not be 8-byte aligned or end on a
// word; 13 bytes, say, take two words whose last three bytes are zero.
std::expected<Application, PackageError> Application::decode(std::span<const std::uint8_t> bytes) {
  log_reading();
  kj::Array<capnp::word> words;
  try {
    words = kj::heapArray<capnp::word>((bytes.size() + 7) / 8);
  } catch (const std::bad_alloc&) {
    return std::unexpected(PackageError::out_of_memory());
  }
  // An empty span skips both calls, since its data pointer and the empty array's may be null,
  // which memset and memcpy do not accept even for a length of zero.
  if (words.size() != 0) {
    std::memset(words.begin(), 0, words.size() * sizeof(capnp::word));
    std::memcpy(words.begin(), bytes.data(), bytes.size());
  }
  return PackageReader::decode(words);
}

}  // namespace dad_package
