// Preparing an opened device for an application: stop monitoring, reset the
// ICU through the mailbox, restart monitoring, then replay a captured
// register image. The image's writes to the two HSP mark registers belong
// to the capture's own handshakes, so they are left out and both marks are
// cleared afterwards.
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <optional>

#include "dad_common/little_endian.hpp"
#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"
#include "dad_driver/device.hpp"

namespace dad_driver {

namespace log = dad_common::log;

namespace {

// Sent as the first mailbox word; the reset counts as acknowledged only when the reply's upper 16
// bits match this word's upper 16 bits, and its lower bits are not checked.
constexpr std::uint32_t icu_reset_word = 0x4078020E;
constexpr std::array<std::uint8_t, 8> image_magic = {'D', 'A', 'D', 'C', 'F', 'G', '1', 0};
// The 8-byte magic is followed by a little-endian write count at offset 8, then one 8-byte
// (offset, value) pair per write; three writes make a 12 + 24 = 36-byte image.
constexpr std::size_t image_header_bytes = 12;

}  // namespace

// Fails instead of reading past the end when fewer than four bytes remain at `offset`.
Result<std::uint32_t> read_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  const std::optional<std::uint32_t> word = dad_common::load_le<std::uint32_t>(bytes, offset);
  if (!word) return std::unexpected(DriverError::invalid("truncated data"));
  return *word;
}

// Monitoring is stopped around the ICU reset. Every step returns at its first failure, so a
// failure after the stop leaves monitoring stopped.
Result<void> Device::initialize() const {
  log::info(log_target, "initializing DAD device");
  DAD_TRY(ioctl_value(request::stop_monitoring, 0, "stop monitoring"));
  MailboxMessage reset{};
  reset.words[0] = icu_reset_word;
  DAD_TRY_ASSIGN(const MailboxMessage reply, mailbox(reset));
  if ((reply.words[0] >> 16) != (icu_reset_word >> 16))
    return std::unexpected(DriverError::invalid("unexpected ICU reset response"));
  DAD_TRY(ioctl_value(request::start_monitoring, 0, "start monitoring"));
  DAD_TRY(ioctl_value(request::accumulate_errors, 0, "accumulate errors"));
  DAD_TRY(ioctl_value(request::notify_reset, 0, "notify reset"));
  const std::uint32_t secondary_id = 0;
  DAD_TRY(ioctl_pointer(request::set_secondary_dad_id, &secondary_id, "set secondary DAD ID"));
  log::info(log_target, "DAD device initialized");
  return {};
}

// Writes are replayed in image order; a failing write ends the replay with the earlier writes
// already applied and the marks not cleared.
Result<void> Device::replay_configuration(std::span<const std::uint8_t> image) const {
  if (image.size() < image_header_bytes || std::memcmp(image.data(), image_magic.data(), image_magic.size()) != 0)
    return std::unexpected(DriverError::invalid("bad configuration image"));
  DAD_TRY_ASSIGN(const std::uint32_t count, read_u32(image, 8));
  log::info(log_target, "replaying device configuration", {{"register_writes", count}});
  // 64-bit arithmetic: a count near 2^32 must not wrap into a small length.
  if (static_cast<std::uint64_t>(image.size()) != image_header_bytes + 8 * static_cast<std::uint64_t>(count))
    return std::unexpected(DriverError::invalid("bad configuration image size"));
  std::uint32_t skipped = 0;
  for (std::size_t k = 0; k < count; ++k) {
    // Pair `k` starts at 12 + 8k, so for k = 2 the register offset is read at byte 28 and the
    // value at byte 32.
    DAD_TRY_ASSIGN(const std::uint32_t offset, read_u32(image, image_header_bytes + 8 * k));
    DAD_TRY_ASSIGN(const std::uint32_t value, read_u32(image, image_header_bytes + 8 * k + 4));
    if (offset == reg::gs1 || offset == reg::gs2) {
      ++skipped;
      continue;
    }
    DAD_TRY(write_config(offset, value));
  }
  // The marks are cleared even when the image held no writes to them.
  DAD_TRY(clear_host_sync_marks());
  log::debug_event(log_target, "discarded captured HSP protocol writes", {{"skipped_host_sync_writes", skipped}});
  return {};
}

Result<void> Device::clear_host_sync_marks() const {
  for (const std::uint32_t mark_register : {reg::gs1, reg::gs2}) {
    DAD_TRY(write_config(mark_register, 0));
    DAD_TRY_ASSIGN(const std::uint32_t value, read_config(mark_register));
    // Only the low 16 bits are compared, the same width that marks are written and polled with.
    if ((value & 0xFFFF) != 0)
      return std::unexpected(DriverError::invalid(
          fmt::format("HSP register 0x{:x} did not clear: observed {}", mark_register, value & 0xFFFF)));
  }
  return {};
}

}  // namespace dad_driver
