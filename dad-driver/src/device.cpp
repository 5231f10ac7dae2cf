// The platform edge of the device runtime: the device node, its mapped
// configuration window, the driver requests and host transfer memory. Every
// window access is one volatile 32-bit load or store so that the compiler
// never merges, splits, reorders or drops a register access.
#include "dad_driver/device.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <tuple>

#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"

namespace dad_driver {

namespace log = dad_common::log;

Result<Device> Device::open(std::string_view path) {
  log::info(log_target, "opening DAD device", {{"path", log::text(path)}});
  if (path.find('\0') != std::string_view::npos) return std::unexpected(DriverError::invalid("NUL in path"));
  const std::string c_path(path);
  dad_common::FileDescriptor fd(::open(c_path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(io_error("open DAD device"));
  void* window = ::mmap(nullptr, config_window_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  // The error is taken before the descriptor closes on the way out.
  if (window == MAP_FAILED) return std::unexpected(io_error("map configuration BAR"));
  // From here the device owns both; a failure below releases them.
  Device device(std::move(fd), static_cast<volatile std::uint32_t*>(window));
  DAD_TRY(device.ioctl_value(request::attach_dad, 0, "attach DAD"));
  DAD_TRY(device.ioctl_value(request::set_dad_id, 0, "set DAD ID"));
  log::info(log_target, "DAD device attached", {{"path", log::text(path)}});
  return device;
}

Device::Device(Device&& other) noexcept : fd_(std::move(other.fd_)), config_(other.config_) {
  other.config_ = nullptr;
}

// The descriptor closes after this, as a member.
Device::~Device() {
  // Unmapping a whole mapping of our own fails only on a bug; a destructor has no one to tell.
  if (config_ != nullptr) std::ignore = ::munmap(const_cast<std::uint32_t*>(config_), config_window_size);
}

Result<void> Device::check_offset(std::uint32_t offset) {
  if (offset % 4 != 0 || offset > config_window_size - 4)
    return std::unexpected(DriverError::invalid(fmt::format("configuration offset 0x{:x}", offset)));
  return {};
}

Result<std::uint32_t> Device::read_config(std::uint32_t offset) const {
  DAD_TRY(check_offset(offset));
  return config_[offset / 4];
}

Result<void> Device::write_config(std::uint32_t offset, std::uint32_t value) const {
  DAD_TRY(check_offset(offset));
  config_[offset / 4] = value;
  return {};
}

Result<void> Device::ioctl_value(std::uint64_t request, std::uint64_t value, std::string_view label) const {
  // Any result but 0 is a failure, a positive one included.
  if (::ioctl(fd_.get(), static_cast<unsigned long>(request), static_cast<unsigned long>(value)) != 0)
    return std::unexpected(io_error(std::string(label)));
  return {};
}

Result<void> Device::ioctl_pointer(std::uint64_t request, const void* record, std::string_view label) const {
  if (::ioctl(fd_.get(), static_cast<unsigned long>(request), record) != 0)
    return std::unexpected(io_error(std::string(label)));
  return {};
}

Result<void> Device::attach_buffer(std::uint32_t index, const void* address, std::size_t size) const {
  if (size > 0xFFFFFFFFu) return std::unexpected(DriverError::invalid("host buffer too large"));
  if (size == 0) return std::unexpected(DriverError::invalid("empty host buffer"));
  const AttachBufferData data{index, static_cast<std::uint32_t>(size), reinterpret_cast<std::uintptr_t>(address)};
  return ioctl_pointer(request::attach_buffer, &data, "attach host buffer");
}

void Device::detach_buffer(std::uint32_t index) const noexcept {
  // The driver's answer is of no use to anyone releasing memory.
  std::ignore =
      ::ioctl(fd_.get(), static_cast<unsigned long>(request::detach_buffer), static_cast<unsigned long>(index));
}

Result<void> Device::detach_all_buffers() const {
  return ioctl_value(request::detach_all_buffers, 0, "detach all host buffers");
}

Result<MailboxMessage> Device::mailbox(const MailboxMessage& sent) const {
  MailboxMessage received{};
  const MailboxArgument argument{reinterpret_cast<std::uintptr_t>(&sent), reinterpret_cast<std::uintptr_t>(&received)};
  DAD_TRY(ioctl_pointer(request::mailbox, &argument, "ICU mailbox transaction"));
  return received;
}

Result<void> Device::set_break_on_sync(std::uint16_t tile, bool enable) const {
  const std::uint32_t offset = reg::tile_debug_word(tile, reg::break_on_sync_word);
  DAD_TRY_ASSIGN(const std::uint32_t word, read_config(offset));
  const std::uint32_t updated = enable ? (word | reg::break_on_sync_bit) : (word & ~reg::break_on_sync_bit);
  return write_config(offset, updated);
}

Result<void> block_device_interrupt_signals() {
  sigset_t all;
  if (sigfillset(&all) != 0) return std::unexpected(io_error("block device interrupt signals"));
  if (const int code = pthread_sigmask(SIG_BLOCK, &all, nullptr); code != 0)
    return std::unexpected(DriverError::io("block device interrupt signals", code));
  return {};
}

Result<HostBuffer> HostBuffer::create(std::size_t size) {
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (data == MAP_FAILED) return std::unexpected(io_error("allocate pinned host buffer"));
  // Fresh anonymous pages are zero already; writing them keeps them resident
  // and makes the contents explicit.
  std::memset(data, 0, size);
  return HostBuffer(static_cast<std::uint8_t*>(data), size);
}

HostBuffer::HostBuffer(HostBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

HostBuffer::~HostBuffer() {
  // As the window's unmapping: it fails only on a bug.
  if (data_ != nullptr) std::ignore = ::munmap(data_, size_);
}

Result<void> HostBuffer::attach(const Device& device, std::uint32_t index) const {
  return device.attach_buffer(index, data_, size_);
}

Result<BufferAttachment> BufferAttachment::create(const Device& device, std::uint32_t index, const void* address,
                                                  std::size_t size) {
  DAD_TRY(device.attach_buffer(index, address, size));
  return BufferAttachment(device, index);
}

BufferAttachment::BufferAttachment(BufferAttachment&& other) noexcept : device_(other.device_), index_(other.index_) {
  other.device_ = nullptr;
}

BufferAttachment::~BufferAttachment() {
  if (device_ != nullptr) device_->detach_buffer(index_);
}

}  // namespace dad_driver
