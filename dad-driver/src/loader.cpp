// Loading an application: validate, install the bootloader, then stream the
// tiles in batches of 64 through the transport buffer, each batch handed
// over with one gs1 handshake, then the execute sentinel and the final mark.
// The transport buffer, its attachment and the exchange-block guard are
// declared in that order so that on every path they end in the reverse one:
// registers restored, then index 0 detached, then the memory unmapped.
#include "dad_driver/loader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "dad_common/little_endian.hpp"
#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"

namespace dad_driver {

namespace log = dad_common::log;

namespace {

constexpr auto handshake_timeout = std::chrono::seconds(10);

// The wait's own text follows the context, so a handshake timeout reads
// "device timeout: bootloader batch 3: device timeout: HSP register ...".
[[nodiscard]] Result<void> wrap(Result<void> wait, const std::string& context) {
  if (wait) return wait;
  return std::unexpected(DriverError::timeout(context + ": " + wait.error().to_string()));
}

// Entry `i` of the transport header: where the tile's frames start and how
// many there are.
[[nodiscard]] bool write_header_entry(std::span<std::uint8_t> transport, std::size_t i, std::size_t offset,
                                      std::size_t frames) {
  return dad_common::store_le<std::uint32_t>(transport, 8 * i, static_cast<std::uint32_t>(offset)) &&
         dad_common::store_le<std::uint32_t>(transport, 8 * i + 4, static_cast<std::uint32_t>(frames));
}

}  // namespace

Result<std::size_t> fill_batch(const dad_package::Application& application, std::size_t batch,
                               std::span<std::uint8_t> transport, std::size_t previous_end) {
  if (application.tiles.size() / tiles_per_batch <= batch) {
    return std::unexpected(DriverError::invalid("tile count is not complete loader batches"));
  }
  if (transport.size() < transport_header_bytes) {
    return std::unexpected(DriverError::invalid("tile batch exceeds transport"));
  }
  std::size_t offset = transport_header_bytes;
  for (std::size_t i = 0; i < tiles_per_batch; ++i) {
    const auto& tile = application.tiles[batch * tiles_per_batch + i];
    const auto lowest = std::min_element(tile.segments.begin(), tile.segments.end(),
                                         [](const auto& a, const auto& b) { return a.address < b.address; });
    if (lowest == tile.segments.end() || lowest->address != secondary_loader_address)
      return std::unexpected(DriverError::invalid(fmt::format(
          "tile {} does not begin at secondary-loader address 0x{:x}", tile.physical_tile, secondary_loader_address)));
    // The tile's image as tile_image builds it, but framed straight from
    // the blobs instead of copied into a fresh image first. The tile is at
    // hand, so it is not looked up again by its number.
    DAD_TRY_ASSIGN(const dad_package::TileImageLayout image, application.tile_image_layout(tile));
    const std::size_t padded = std::max<std::size_t>(image.length, min_tile_image_bytes);
    const std::size_t framed = frame_count(padded) * frame_bytes;
    // The header entry is written only once the frames are known to fit.
    if (framed > transport.size() - offset || !write_header_entry(transport, i, offset, framed / frame_bytes))
      return std::unexpected(DriverError::invalid("tile batch exceeds transport"));
    if (image.ascending())
      frame_runs_into(transport.subspan(offset, framed), tile.physical_tile, image.runs, FrameStores::streaming);
    else
      frame_tile_into(transport.subspan(offset, framed), tile.physical_tile, image.build(), FrameStores::streaming);
    offset += framed;
  }
  // Bytes 512 to 4095 of the header are never written; frames overwrite
  // every byte they cover, so only what the last batch wrote past this
  // batch's end is left to clear. The buffer then reads as zeroed first.
  const std::size_t left_over = std::min(previous_end, transport.size());
  if (left_over > offset) std::memset(transport.data() + offset, 0, left_over - offset);
  return offset;
}

Result<void> Loader::load(const dad_package::Application& application, std::uint32_t final_mark) const {
  // The package must be valid and fill whole batches.
  DAD_TRY(application.validate());
  const std::size_t tile_count = application.tiles.size();
  log::info(log_target, "loading application", {{"tile_count", tile_count}, {"final_mark", final_mark}});
  if (tile_count == 0 || tile_count % tiles_per_batch != 0 || tile_count > max_tiles)
    return std::unexpected(DriverError::invalid("tile count is not complete loader batches"));
  // Bootloader on every tile, transport attached, exchange blocks parked.
  DAD_TRY(install_bootloader(tile_count));
  DAD_TRY(device_->write_config(reg::host_access_control, reg::host_access_enable));
  DAD_TRY_ASSIGN(HostBuffer transport, HostBuffer::create(transport_size));
  DAD_TRY_ASSIGN(
      const BufferAttachment attachment,
      BufferAttachment::create(*device_, transport_index, transport.bytes().data(), transport.bytes().size()));
  DAD_TRY_ASSIGN(const ExchangeBufferGuard guard, ExchangeBufferGuard::create(*device_));
  DAD_TRY(guard.restore_primary());
  // The batches, one handshake each.
  const std::span<std::uint8_t> buffer = transport.bytes_mut();
  std::size_t written = transport_header_bytes;
  for (std::size_t batch = 0; batch < tile_count / tiles_per_batch; ++batch) {
    DAD_TRY_ASSIGN(written, fill_batch(application, batch, buffer, written));
    std::atomic_thread_fence(std::memory_order_seq_cst);
    log::debug_event(log_target, "submitting application tile batch",
                     {{"batch", batch}, {"first_tile", batch * tiles_per_batch}, {"transport_bytes", written}});
    DAD_TRY(device_->set_mark(1));
    DAD_TRY(wrap(device_->wait_mark(reg::gs1, 0, handshake_timeout), fmt::format("bootloader batch {}", batch)));
  }
  // The execute sentinel.
  std::memset(buffer.data(), 0xFF, buffer.size());
  std::atomic_thread_fence(std::memory_order_seq_cst);
  DAD_TRY(wrap(device_->wait_mark(reg::gs1, 0, handshake_timeout), "before execute sentinel"));
  DAD_TRY(device_->set_mark(1));
  DAD_TRY(wrap(device_->wait_mark(reg::gs1, 0, handshake_timeout), "execute sentinel"));
  // The final mark: the application makes its initial synchronisation.
  const std::uint32_t mark = final_mark != 0 ? final_mark : static_cast<std::uint32_t>(tile_count / tiles_per_batch);
  DAD_TRY(device_->set_mark(mark));
  DAD_TRY(wrap(device_->wait_mark(reg::gs1, 0, handshake_timeout), "application initial sync"));
  DAD_TRY(guard.restore_all());
  log::info(log_target, "application loaded and initial synchronization completed", {{"tile_count", tile_count}});
  return {};
}

}  // namespace dad_driver
