// The application loader: installs a secondary bootloader on every tile
// through the hardware autoloader, streams the framed tile images to it in
// batches of 64 through one pinned transport buffer, then presents the
// execute sentinel and raises the final mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dad_driver/device.hpp"
#include "dad_package/application.hpp"

namespace dad_driver {

// The loader transport buffer: a 4096-byte header of 64 (offset, frame
// count) entries, then the batch's frames back to back.
inline constexpr std::size_t transport_size = 0x2842000;
inline constexpr std::uint32_t transport_index = 0;
inline constexpr std::size_t transport_header_bytes = 4096;
inline constexpr std::size_t tiles_per_batch = 64;
inline constexpr std::size_t max_tiles = 2048;
// Every tile image starts here; the bootloader occupies the bytes below.
inline constexpr std::uint32_t secondary_loader_address = 0x4C010;
// Images are zero-extended to this length, so every tile sends at least 17 frames.
inline constexpr std::size_t min_tile_image_bytes = 16'692;

// A tile frame: 16 header bytes, 992 payload bytes, 16 bytes of 0xFF.
inline constexpr std::size_t frame_bytes = 1024;
inline constexpr std::size_t frame_payload_bytes = 992;
inline constexpr std::uint32_t last_frame_flag = 0x08000000;

// Frames needed for an image of `length` bytes.
constexpr std::size_t frame_count(std::size_t length) {
  return (length + frame_payload_bytes - 1) / frame_payload_bytes;
}

// How frames reach memory: through the caches, or streamed past them into
// memory the host does not read again, such as the transport buffer.
enum class FrameStores { cached, streaming };

// The image cut into frames; an empty image cannot be framed.
[[nodiscard]] Result<std::vector<std::uint8_t>> frame_tile(std::uint32_t physical_tile,
                                                           std::span<const std::uint8_t> image);
// Frames `image`, zero-extended, into `out`: as many frames as `out` holds
// whole (frame_count of the padded length, for a padded image), every byte
// of them written, and nothing past them. Image bytes beyond those frames
// are left out.
void frame_tile_into(std::span<std::uint8_t> out, std::uint32_t physical_tile, std::span<const std::uint8_t> image,
                     FrameStores stores = FrameStores::cached);
// The same for an image given as ascending, non-overlapping runs of bytes
// with zeros between and after them (TileImageLayout::ascending), so a
// tile is framed straight from the package's blobs.
void frame_runs_into(std::span<std::uint8_t> out, std::uint32_t physical_tile,
                     std::span<const dad_package::TileImageLayout::Run> runs,
                     FrameStores stores = FrameStores::cached);

// Fills the transport buffer with batch `batch` of the application (its
// tiles 64b to 64b + 63): header entries, then the framed images back to
// back from byte 4096. `previous_end` is where the last batch's frames
// ended; the buffer reads as if zeroed first. Returns the new end.
[[nodiscard]] Result<std::size_t> fill_batch(const dad_package::Application& application, std::size_t batch,
                                             std::span<std::uint8_t> transport, std::size_t previous_end);

// The exchange-block control registers.
namespace xb {
inline constexpr unsigned instances = 16;
constexpr std::uint32_t address(unsigned instance) {
  return instance < 8 ? 0x5404 + 0x400 * instance : 0x1B804 + 0x400 * (instance - 8);
}
// The low 6 bits of the request id at bits 3, 9, 15 and 21, plus bit 1.
constexpr std::uint32_t control(std::uint32_t request_id) {
  const std::uint32_t id = request_id & 0x3F;
  return id << 3 | id << 9 | id << 15 | id << 21 | 0x2;
}
inline constexpr std::uint32_t parked = control(63);
}  // namespace xb

// Parks the exchange blocks and clears ccsr bits 0x402 while tiles stream;
// puts them back when it ends, on failure too, and logs a warning with the
// error when it cannot.
class ExchangeBufferGuard {
 public:
  [[nodiscard]] static Result<ExchangeBufferGuard> create(const Device& device);

  ExchangeBufferGuard(ExchangeBufferGuard&& other) noexcept;
  ExchangeBufferGuard& operator=(ExchangeBufferGuard&&) = delete;
  ExchangeBufferGuard(const ExchangeBufferGuard&) = delete;
  ~ExchangeBufferGuard();

  [[nodiscard]] Result<void> restore_primary() const;
  [[nodiscard]] Result<void> restore_all() const;

 private:
  ExchangeBufferGuard(const Device& device, std::uint32_t saved_ccsr);

  const Device* device_;
  std::uint32_t operational_[xb::instances];
  std::uint32_t saved_ccsr_;
};

class Loader {
 public:
  // Takes the bootloader from the one non-empty loadable segment at 0x4C000.
  [[nodiscard]] static Result<Loader> create(const Device& device, std::span<const std::uint8_t> elf);

  [[nodiscard]] Result<void> load(const dad_package::Application& application, std::uint32_t final_mark) const;
  [[nodiscard]] Result<void> install_bootloader(std::size_t tile_count) const;

  // The padded bootloader: 1024 to 4096 bytes, a multiple of 1024.
  std::span<const std::uint8_t> bootloader() const { return bootloader_; }

 private:
  Loader(const Device& device, std::vector<std::uint8_t> bootloader)
      : device_(&device), bootloader_(std::move(bootloader)) {}

  const Device* device_;
  std::vector<std::uint8_t> bootloader_;
};

}  // namespace dad_driver
