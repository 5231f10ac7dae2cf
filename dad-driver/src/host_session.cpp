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

#include "dad_common/log.hpp"
#include "try.hpp"

namespace dad_driver {

namespace log = dad_common::log;
using dad_package::HostCall;
using dad_package::HostSlice;

namespace {

using namespace std::chrono_literals;
constexpr std::string_view target = "dad_driver";
constexpr auto handshake_timeout = 10s;
// A call's output is one allocation; the device cannot address more than a
// 32-bit host buffer, so neither may the output.
constexpr std::uint64_t max_output_bytes = 0xFFFFFFFF;

// The arena bytes of a slice, or an error when its page is missing or the
// slice runs past the page's end (the package validation rules that out,
// but a protocol built elsewhere may not have been validated).
Result<std::size_t> slice_start(const HostPageMap& pages, const HostCall& call, const HostSlice& slice,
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
  auto length = host_call_length(call, true);
  if (!length) return std::unexpected(std::move(length).error());
  if (*length != input.size())
    return std::unexpected(DriverError::invalid(fmt::format("{} expects {} bytes", call.name, *length)));
  // Every slice is checked before the first byte is written.
  std::vector<std::size_t> starts;
  for (const auto& slice : call.inputs) {
    auto start = slice_start(pages, call, slice, "missing input page");
    if (!start) return std::unexpected(std::move(start).error());
    starts.push_back(*start);
  }
  for (std::size_t i = 0; i < call.inputs.size(); ++i) {
    const auto& slice = call.inputs[i];
    if (slice.size != 0) std::memcpy(arena.data() + starts[i], input.data() + slice.file_offset, slice.size);
  }
  return {};
}

Result<void> poison_output(std::span<std::uint8_t> arena, const HostPageMap& pages, const HostCall& call) {
  for (const auto& slice : call.outputs) {
    auto start = slice_start(pages, call, slice, "missing output page");
    if (!start) return std::unexpected(std::move(start).error());
    std::memset(arena.data() + *start, host_output_poison, slice.size);
  }
  return {};
}

Result<std::vector<std::uint8_t>> copy_output(std::span<const std::uint8_t> arena, const HostPageMap& pages,
                                              const HostCall& call) {
  auto length = host_call_length(call, false);
  if (!length) return std::unexpected(std::move(length).error());
  if (*length > max_output_bytes)
    return std::unexpected(DriverError::invalid(fmt::format("host call {} slices are too large", call.name)));
  std::vector<std::uint8_t> output(*length, 0);
  for (const auto& slice : call.outputs) {
    auto start = slice_start(pages, call, slice, "missing output page");
    if (!start) return std::unexpected(std::move(start).error());
    if (slice.size != 0) std::memcpy(output.data() + slice.file_offset, arena.data() + *start, slice.size);
  }
  return output;
}

Result<HostSession> HostSession::create(const Device& device, dad_package::HostExchange protocol) {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  return create(device, std::move(protocol), page_size > 0 ? static_cast<std::size_t>(page_size) : 0);
}

Result<HostSession> HostSession::create(const Device& device, dad_package::HostExchange protocol,
                                        std::size_t page_size) {
  auto layout = layout_host_pages(protocol.pages, page_size);
  if (!layout) return std::unexpected(std::move(layout).error());
  // A zero-length mapping fails, so an empty protocol gets one byte.
  auto storage = HostBuffer::create(std::max<std::size_t>(layout->end, 1));
  if (!storage) return std::unexpected(std::move(storage).error());
  return HostSession(device, std::move(protocol), std::move(*storage), std::move(layout->pages));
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
  log::info(target, "starting host exchange session", {{"startup_mark", protocol_.startup_mark}});
  DRIVER_TRY(device_->write_config(reg::host_access_control, reg::host_access_enable));
  DRIVER_TRY(device_->set_mark(1));
  // The device clears gs2 once it is ready for the pages.
  DRIVER_TRY(device_->wait_mark(reg::gs2, 0, handshake_timeout));
  DRIVER_TRY(attach());
  DRIVER_TRY(acknowledge_device());
  DRIVER_TRY(device_->wait_mark(reg::gs2, 0, handshake_timeout));
  log::info(target, "host exchange session started");
  return {};
}

Result<void> HostSession::attach() {
  log::info(target, "attaching host exchange pages", {{"pages", protocol_.attach_order.size()}});
  DRIVER_TRY(device_->detach_all_buffers());
  // Nothing of this session is attached any more either.
  attached_pages_.clear();
  for (std::uint32_t index : protocol_.attach_order) {
    const auto range = pages_.find(index);
    // The pages attached so far stay attached until the session is released.
    if (range == pages_.end()) return std::unexpected(DriverError::invalid(fmt::format("missing host page {}", index)));
    DRIVER_TRY(device_->write_config(reg::host_access_control, reg::host_access_enable));
    auto attached = device_->attach_buffer(index, storage_.bytes().data() + range->second.offset, range->second.size);
    if (!attached) {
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
  auto call = prepare(name, input);
  if (!call) return std::unexpected(std::move(call).error());
  return drive(*call);
}

Result<HostCall> HostSession::prepare(std::string_view name, std::span<const std::uint8_t> input) {
  const auto found = std::find_if(protocol_.calls.begin(), protocol_.calls.end(),
                                  [&](const HostCall& call) { return call.name == name; });
  if (found == protocol_.calls.end())
    return std::unexpected(DriverError::invalid(fmt::format("unknown host call {}", name)));
  HostCall call = *found;
  const auto arena = storage_.bytes_mut();
  DRIVER_TRY(copy_input(arena, pages_, call, input));
  DRIVER_TRY(poison_output(arena, pages_, call));
  const auto command_page = pages_.find(protocol_.command_page);
  if (command_page == pages_.end()) return std::unexpected(DriverError::invalid("missing command page"));
  std::uint64_t end = 0;
  if (__builtin_add_overflow(protocol_.command_offset, 4, &end) || end > command_page->second.size)
    return std::unexpected(DriverError::invalid("invalid host startup protocol"));
  const std::uint8_t word[4] = {static_cast<std::uint8_t>(call.command), static_cast<std::uint8_t>(call.command >> 8),
                                static_cast<std::uint8_t>(call.command >> 16),
                                static_cast<std::uint8_t>(call.command >> 24)};
  std::memcpy(arena.data() + command_page->second.offset + protocol_.command_offset, word, 4);
  // Everything the device reads is in memory before the first credit.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return call;
}

Result<std::vector<std::uint8_t>> HostSession::drive(const HostCall& call) {
  DRIVER_TRY(drive_handshake(call));
  auto output = collect(call);
  if (!output) return output;
  log::info(target, "host exchange call completed",
            {{"call", log::text(call.name)}, {"output_bytes", static_cast<unsigned long long>(output->size())}});
  return output;
}

Result<void> HostSession::drive_handshake(const HostCall& call) const {
  log::info(target, "invoking host exchange call",
            {{"call", log::text(call.name)}, {"command", call.command}, {"phases", call.phases}});
  for (std::uint32_t phase = 0; phase < call.phases; ++phase) {
    // One credit per phase: wait until the previous one is taken, grant the
    // next, wait until it is used.
    DRIVER_TRY(device_->wait_mark(reg::gs2, 0, handshake_timeout));
    DRIVER_TRY(acknowledge_device());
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
