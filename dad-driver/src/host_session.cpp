// The host side of the host-exchange protocol. All pages live in one arena
// allocated once per session; each page starts on a system page boundary so
// that the driver can pin and attach it on its own. A call writes its inputs,
// poisons its outputs and writes its command word, then grants the device
// one gs2 credit per phase and reads the outputs back.
#include "dad_driver/host_session.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "dad_common/little_endian.hpp"
#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"

namespace dad_driver {

namespace log = dad_common::log;
using dad_package::HostCall;
using dad_package::HostSlice;

namespace {

using namespace std::chrono_literals;
constexpr auto handshake_timeout = 10s;
// A call's output is one allocation; the device cannot address more than a
// 32-bit host buffer, so neither may the output.
constexpr std::uint64_t max_output_bytes = 0xFFFFFFFF;

// The arena bytes of a slice, or an error when its page is missing or the
// slice runs past the page's end (the package validation rules that out,
// but a protocol built elsewhere may not have been validated).
[[nodiscard]] Result<std::size_t> slice_start(const HostPageMap& pages, const HostCall& call, const HostSlice& slice,
                                              std::string_view missing) {
  const auto page = pages.find(slice.page);
  if (page == pages.end()) return std::unexpected(DriverError::invalid(std::string(missing)));
  std::uint64_t end = 0;
  if (__builtin_add_overflow(slice.page_offset, slice.size, &end) || end > page->second.size)
    return std::unexpected(DriverError::invalid(fmt::format("host call {} exceeds page bounds", call.name)));
  return page->second.offset + static_cast<std::size_t>(slice.page_offset);
}

}  // namespace

Result<HostPageLayout> layout_host_pages(std::span<const dad_package::HostPage> pages, std::size_t page_size) {
  if (page_size == 0 || (page_size & (page_size - 1)) != 0)
    return std::unexpected(DriverError::invalid("invalid host page size"));
  HostPageLayout layout;
  for (const auto& page : pages) {
    std::size_t start = 0, end = 0;
    const bool overflow = __builtin_add_overflow(layout.end, page_size - 1, &start) ||
                          __builtin_add_overflow(start & ~(page_size - 1), page.size, &end) ||
                          page.size > SIZE_MAX;
    if (overflow) return std::unexpected(DriverError::invalid("host page arena is too large"));
    start &= ~(page_size - 1);
    layout.pages[page.index] = HostPageRange{start, static_cast<std::size_t>(page.size)};
    layout.end = end;
  }
  return layout;
}

Result<std::uint64_t> host_call_length(const HostCall& call, bool inputs) {
  std::uint64_t length = 0;
  for (const auto& slice : inputs ? call.inputs : call.outputs) {
    std::uint64_t end = 0;
    if (__builtin_add_overflow(slice.file_offset, slice.size, &end))
      return std::unexpected(DriverError::invalid(fmt::format("host call {} slices are too large", call.name)));
    length = std::max(length, end);
  }
  return length;
}

Result<void> copy_input(std::span<std::uint8_t> arena, const HostPageMap& pages, const HostCall& call,
                        std::span<const std::uint8_t> input) {
  DAD_TRY_ASSIGN(const std::uint64_t length, host_call_length(call, true));
  if (length != input.size())
    return std::unexpected(DriverError::invalid(fmt::format("{} expects {} bytes", call.name, length)));
  // Every slice is checked before the first byte is written.
  std::vector<std::size_t> starts;
  for (const auto& slice : call.inputs) {
    DAD_TRY_ASSIGN(const std::size_t start, slice_start(pages, call, slice, "missing input page"));
    starts.push_back(start);
  }
  for (std::size_t i = 0; i < call.inputs.size(); ++i) {
    const auto& slice = call.inputs[i];
    if (slice.size != 0) std::memcpy(arena.data() + starts[i], input.data() + slice.file_offset, slice.size);
  }
  return {};
}

Result<void> poison_output(std::span<std::uint8_t> arena, const HostPageMap& pages, const HostCall& call) {
  for (const auto& slice : call.outputs) {
    DAD_TRY_ASSIGN(const std::size_t start, slice_start(pages, call, slice, "missing output page"));
    std::memset(arena.data() + start, host_output_poison, slice.size);
  }
  return {};
}

Result<std::vector<std::uint8_t>> copy_output(std::span<const std::uint8_t> arena, const HostPageMap& pages,
                                              const HostCall& call) {
  DAD_TRY_ASSIGN(const std::uint64_t length, host_call_length(call, false));
  if (length > max_output_bytes)
    return std::unexpected(DriverError::invalid(fmt::format("host call {} slices are too large", call.name)));
  std::vector<std::uint8_t> output(length, 0);
  for (const auto& slice : call.outputs) {
    DAD_TRY_ASSIGN(const std::size_t start, slice_start(pages, call, slice, "missing output page"));
    if (slice.size != 0) std::memcpy(output.data() + slice.file_offset, arena.data() + start, slice.size);
  }
  return output;
}

Result<HostSession> HostSession::create(const Device& device, dad_package::HostExchange protocol) {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  return create(device, std::move(protocol), page_size > 0 ? static_cast<std::size_t>(page_size) : 0);
}

Result<HostSession> HostSession::create(const Device& device, dad_package::HostExchange protocol,
                                        std::size_t page_size) {
  DAD_TRY_ASSIGN(HostPageLayout layout, layout_host_pages(protocol.pages, page_size));
  // A zero-length mapping fails, so an empty protocol gets one byte.
  DAD_TRY_ASSIGN(HostBuffer storage, HostBuffer::create(std::max<std::size_t>(layout.end, 1)));
  return HostSession(device, std::move(protocol), std::move(storage), std::move(layout.pages));
}

HostSession::HostSession(HostSession&& other) noexcept
    : device_(other.device_),
      protocol_(std::move(other.protocol_)),
      storage_(std::move(other.storage_)),
      pages_(std::move(other.pages_)),
      attached_pages_(std::move(other.attached_pages_)) {
  other.attached_pages_.clear();
}

HostSession::~HostSession() { detach_attached(); }

void HostSession::detach_attached() {
  for (auto index = attached_pages_.rbegin(); index != attached_pages_.rend(); ++index)
    device_->detach_buffer(*index);
  attached_pages_.clear();
}

Result<void> HostSession::start() {
  log::info(log_target, "starting host exchange session", {{"startup_mark", protocol_.startup_mark}});
  DAD_TRY(device_->write_config(reg::host_access_control, reg::host_access_enable));
  DAD_TRY(device_->set_mark(1));
  // The device clears gs2 once it is ready for the pages.
  DAD_TRY(device_->wait_mark(reg::gs2, 0, handshake_timeout));
  DAD_TRY(attach());
  DAD_TRY(acknowledge_device());
  DAD_TRY(device_->wait_mark(reg::gs2, 0, handshake_timeout));
  log::info(log_target, "host exchange session started");
  return {};
}

Result<void> HostSession::attach() {
  log::info(log_target, "attaching host exchange pages", {{"pages", protocol_.attach_order.size()}});
  DAD_TRY(device_->detach_all_buffers());
  // Nothing of this session is attached any more either.
  attached_pages_.clear();
  for (std::uint32_t index : protocol_.attach_order) {
    const auto range = pages_.find(index);
    // The pages attached so far stay attached until the session is released.
    if (range == pages_.end()) return std::unexpected(DriverError::invalid(fmt::format("missing host page {}", index)));
    DAD_TRY(device_->write_config(reg::host_access_control, reg::host_access_enable));
    if (auto attached =
            device_->attach_buffer(index, storage_.bytes().data() + range->second.offset, range->second.size);
        !attached) {
      detach_attached();
      return attached;
    }
    attached_pages_.push_back(index);
  }
  return {};
}

Result<void> HostSession::acknowledge_device() const { return device_->write_sync_mark(reg::gs2, 1); }

Result<std::vector<std::uint8_t>> HostSession::invoke(std::string_view name, std::span<const std::uint8_t> input) {
  if (attached_pages_.size() != protocol_.attach_order.size())
    return std::unexpected(DriverError::invalid("host session not attached"));
  DAD_TRY_ASSIGN(const HostCall call, prepare(name, input));
  return drive(call);
}

Result<HostCall> HostSession::prepare(std::string_view name, std::span<const std::uint8_t> input) {
  const auto found = std::find_if(protocol_.calls.begin(), protocol_.calls.end(),
                                  [&](const HostCall& call) { return call.name == name; });
  if (found == protocol_.calls.end())
    return std::unexpected(DriverError::invalid(fmt::format("unknown host call {}", name)));
  HostCall call = *found;
  const auto arena = storage_.bytes_mut();
  DAD_TRY(copy_input(arena, pages_, call, input));
  DAD_TRY(poison_output(arena, pages_, call));
  const auto command_page = pages_.find(protocol_.command_page);
  if (command_page == pages_.end()) return std::unexpected(DriverError::invalid("missing command page"));
  // The command word goes inside its page; the store is made only then.
  std::uint64_t end = 0;
  if (__builtin_add_overflow(protocol_.command_offset, 4, &end) || end > command_page->second.size ||
      !dad_common::store_le<std::uint32_t>(arena, command_page->second.offset + protocol_.command_offset, call.command))
    return std::unexpected(DriverError::invalid("invalid host startup protocol"));
  // Everything the device reads is in memory before the first credit.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return call;
}

Result<std::vector<std::uint8_t>> HostSession::drive(const HostCall& call) {
  DAD_TRY(drive_handshake(call));
  DAD_TRY_ASSIGN(std::vector<std::uint8_t> output, collect(call));
  log::info(log_target, "host exchange call completed",
            {{"call", log::text(call.name)}, {"output_bytes", static_cast<unsigned long long>(output.size())}});
  return output;
}

Result<void> HostSession::drive_handshake(const HostCall& call) const {
  log::info(log_target, "invoking host exchange call",
            {{"call", log::text(call.name)}, {"command", call.command}, {"phases", call.phases}});
  for (std::uint32_t phase = 0; phase < call.phases; ++phase) {
    // One credit per phase: wait until the previous one is taken, grant the
    // next, wait until it is used.
    DAD_TRY(device_->wait_mark(reg::gs2, 0, handshake_timeout));
    DAD_TRY(acknowledge_device());
    if (auto used = device_->wait_mark(reg::gs2, 0, handshake_timeout); !used)
      return std::unexpected(DriverError::timeout(
          fmt::format("host call {} phase {}/{}: {}", call.name, phase, call.phases, used.error().to_string())));
  }
  return {};
}

Result<std::vector<std::uint8_t>> HostSession::collect(const HostCall& call) const {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return copy_output(storage_.bytes(), pages_, call);
}

}  // namespace dad_driver
