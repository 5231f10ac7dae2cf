// One opened DAD: the device node's descriptor and its memory-mapped
// configuration window, the driver requests, the ICU mailbox, and the
// bring-up and sync-mark operations built on them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "dad_driver/driver_error.hpp"
#include "dad_driver/registers.hpp"

namespace dad_driver {

template <typename T>
using Result = std::expected<T, DriverError>;

class Device {
 public:
  // Opens the node read-write, maps the window, attaches the DAD and sets its ID.
  static Result<Device> open(std::string_view path);

  Device(Device&& other) noexcept;
  Device& operator=(Device&&) = delete;
  Device(const Device&) = delete;
  ~Device();

  Result<std::uint32_t> read_config(std::uint32_t offset) const;
  Result<void> write_config(std::uint32_t offset, std::uint32_t value) const;
  static Result<void> check_offset(std::uint32_t offset);

  Result<void> ioctl_value(std::uint64_t request, std::uint64_t value, std::string_view label) const;
  Result<void> ioctl_pointer(std::uint64_t request, const void* record, std::string_view label) const;
  Result<void> attach_buffer(std::uint32_t index, const void* address, std::size_t size) const;
  void detach_buffer(std::uint32_t index) const noexcept;
  Result<void> detach_all_buffers() const;
  Result<MailboxMessage> mailbox(const MailboxMessage& sent) const;
  Result<void> set_break_on_sync(std::uint16_t tile, bool enable) const;

  // Bring-up: once, right after open, then the configuration image.
  Result<void> initialize() const;
  Result<void> replay_configuration(std::span<const std::uint8_t> image) const;
  Result<void> clear_host_sync_marks() const;

  // HSP marks (low 16 bits of gs1 and gs2).
  Result<void> write_sync_mark(std::uint32_t register_offset, std::uint32_t mark) const;
  Result<void> set_mark(std::uint32_t mark) const;
  Result<void> wait_mark(std::uint32_t register_offset, std::uint32_t expected, std::chrono::nanoseconds timeout) const;
  Result<void> wait_autoloader(std::chrono::nanoseconds timeout) const;

 private:
  Device(int fd, volatile std::uint32_t* config) : fd_(fd), config_(config) {}

  int fd_;
  volatile std::uint32_t* config_;
};

// Little-endian word at offset; fewer than 4 bytes there is "truncated data".
Result<std::uint32_t> read_u32(std::span<const std::uint8_t> bytes, std::size_t offset);

// Blocks every signal of the calling thread for the rest of the process.
Result<void> block_device_interrupt_signals();

// Host memory handed to the device: a private, pre-faulted, zeroed mapping.
class HostBuffer {
 public:
  static Result<HostBuffer> create(std::size_t size);

  HostBuffer(HostBuffer&& other) noexcept;
  HostBuffer& operator=(HostBuffer&&) = delete;
  HostBuffer(const HostBuffer&) = delete;
  ~HostBuffer();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::span<std::uint8_t> bytes_mut() { return {data_, size_}; }
  // Attaches without a scope: the caller detaches.
  Result<void> attach(const Device& device, std::uint32_t index) const;

 private:
  HostBuffer(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t* data_;
  std::size_t size_;
};

// Host memory attached under an index for as long as this value lives.
class BufferAttachment {
 public:
  static Result<BufferAttachment> create(const Device& device, std::uint32_t index, const void* address,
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
