// One opened DAD: the device node's descriptor and its memory-mapped
// configuration window, the driver requests, the ICU mailbox, and the
// bring-up and sync-mark operations built on them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>

#include "dad_common/file_io.hpp"
#include "dad_driver/driver_error.hpp"
#include "dad_driver/registers.hpp"

namespace dad_driver {

template <typename T>
using Result = std::expected<T, DriverError>;

class Device {
 public:
  // Opens the node read-write, maps the window, attaches the DAD and sets its ID.
  [[nodiscard]] static Result<Device> open(std::string_view path);

  Device(Device&& other) noexcept;
  Device& operator=(Device&&) = delete;
  Device(const Device&) = delete;
  ~Device();

  [[nodiscard]] Result<std::uint32_t> read_config(std::uint32_t offset) const;
  [[nodiscard]] Result<void> write_config(std::uint32_t offset, std::uint32_t value) const;
  [[nodiscard]] static Result<void> check_offset(std::uint32_t offset);

  [[nodiscard]] Result<void> ioctl_value(std::uint64_t request, std::uint64_t value, std::string_view label) const;
  [[nodiscard]] Result<void> ioctl_pointer(std::uint64_t request, const void* record, std::string_view label) const;
  [[nodiscard]] Result<void> attach_buffer(std::uint32_t index, const void* address, std::size_t size) const;
  void detach_buffer(std::uint32_t index) const noexcept;
  [[nodiscard]] Result<void> detach_all_buffers() const;
  [[nodiscard]] Result<MailboxMessage> mailbox(const MailboxMessage& sent) const;
  [[nodiscard]] Result<void> set_break_on_sync(std::uint16_t tile, bool enable) const;

  // Bring-up: once, right after open, then the configuration image.
  [[nodiscard]] Result<void> initialize() const;
  [[nodiscard]] Result<void> replay_configuration(std::span<const std::uint8_t> image) const;
  [[nodiscard]] Result<void> clear_host_sync_marks() const;

  // HSP marks (low 16 bits of gs1 and gs2).
  [[nodiscard]] Result<void> write_sync_mark(std::uint32_t register_offset, std::uint32_t mark) const;
  [[nodiscard]] Result<void> set_mark(std::uint32_t mark) const;
  [[nodiscard]] Result<void> wait_mark(std::uint32_t register_offset, std::uint32_t expected,
                                       std::chrono::nanoseconds timeout) const;
  [[nodiscard]] Result<void> wait_autoloader(std::chrono::nanoseconds timeout) const;

  // Tile debug access (tile_debug.cpp). Tiles are physical tile numbers;
  // contexts are below 16.
  [[nodiscard]] Result<std::uint32_t> read_tile_debug(std::uint16_t tile, std::uint32_t word) const;
  [[nodiscard]] Result<void> write_tile_debug(std::uint16_t tile, std::uint32_t word, std::uint32_t value) const;
  // The context's two-bit run state; 2 and 3 are stopped.
  [[nodiscard]] Result<std::uint32_t> tile_context_state(std::uint16_t tile, std::uint32_t context) const;
  // Runs one instruction word in a stopped context, busy-polling its status for at most 100 ms.
  [[nodiscard]] Result<void> execute_tile_instruction(std::uint16_t tile, std::uint32_t context,
                                                      std::uint32_t instruction) const;
  // Runs `operation` with the context held stopped: a context this stopped is
  // resumed afterwards, on failure too; one already stopped stays stopped.
  using TileOperation = std::function<Result<std::uint32_t>()>;
  [[nodiscard]] Result<std::uint32_t> with_tile_context(std::uint16_t tile, std::uint32_t context,
                                                        const TileOperation& operation) const;
  [[nodiscard]] Result<std::uint32_t> with_stopped_tile_context(std::uint16_t tile, std::uint32_t context,
                                                                const TileOperation& operation) const;
  [[nodiscard]] Result<std::uint32_t> read_tile_word(std::uint16_t tile, std::uint32_t address) const;
  [[nodiscard]] Result<std::uint32_t> read_tile_word_from_context(std::uint16_t tile, std::uint32_t context,
                                                                  std::uint32_t address) const;
  // Expects the context to be stopped already.
  [[nodiscard]] Result<std::uint32_t> read_tile_word_in_context(std::uint16_t tile, std::uint32_t context,
                                                                std::uint32_t address) const;
  [[nodiscard]] Result<std::uint32_t> read_tile_program_counter(std::uint16_t tile, std::uint32_t context) const;
  [[nodiscard]] Result<std::uint32_t> read_tile_worker_status(std::uint16_t tile, std::uint32_t context) const;
  [[nodiscard]] Result<std::uint32_t> read_tile_m_register(std::uint16_t tile, std::uint32_t context,
                                                           std::uint32_t register_index) const;

 private:
  Device(dad_common::FileDescriptor fd, volatile std::uint32_t* config) : fd_(std::move(fd)), config_(config) {}

  dad_common::FileDescriptor fd_;
  volatile std::uint32_t* config_;
};

// Little-endian word at offset; fewer than 4 bytes there is "truncated data".
[[nodiscard]] Result<std::uint32_t> read_u32(std::span<const std::uint8_t> bytes, std::size_t offset);

// Blocks every signal of the calling thread for the rest of the process.
[[nodiscard]] Result<void> block_device_interrupt_signals();

// Host memory handed to the device: a private, pre-faulted, zeroed mapping.
class HostBuffer {
 public:
  [[nodiscard]] static Result<HostBuffer> create(std::size_t size);

  HostBuffer(HostBuffer&& other) noexcept;
  HostBuffer& operator=(HostBuffer&&) = delete;
  HostBuffer(const HostBuffer&) = delete;
  ~HostBuffer();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::span<std::uint8_t> bytes_mut() { return {data_, size_}; }
  // Attaches without a scope: the caller detaches.
  [[nodiscard]] Result<void> attach(const Device& device, std::uint32_t index) const;

 private:
  HostBuffer(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t* data_;
  std::size_t size_;
};

// Host memory attached under an index for as long as this value lives.
class BufferAttachment {
 public:
  [[nodiscard]] static Result<BufferAttachment> create(const Device& device, std::uint32_t index, const void* address,
                                                       std::size_t size);

  BufferAttachment(BufferAttachment&& other) noexcept;
  BufferAttachment& operator=(BufferAttachment&&) = delete;
  BufferAttachment(const BufferAttachment&) = delete;
  ~BufferAttachment();

  std::uint32_t index() const { return index_; }

 private:
  BufferAttachment(const Device& device, std::uint32_t index) : device_(&device), index_(index) {}

  const Device* device_;
  std::uint32_t index_;
};

}  // namespace dad_driver
