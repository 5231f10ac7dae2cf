// The configuration-window register map and the driver's request numbers.
// Offsets are byte offsets into the 512 KiB window; every access is one
// aligned, volatile 32-bit load or store.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dad_driver {

inline constexpr std::size_t config_window_size = 0x80000;

namespace reg {
inline constexpr std::uint32_t ccsr = 0x2000;
inline constexpr std::uint32_t autoloader = 0x2068;
inline constexpr std::uint32_t autoloader_descriptor = 0x206C;
inline constexpr std::uint32_t autoloader_data = 0x2070;
inline constexpr std::uint32_t gs1 = 0x302C;
inline constexpr std::uint32_t gs2 = 0x3030;
inline constexpr std::uint32_t host_access_control = 0x3044;
// Bit of `autoloader` that reads 1 while a job runs.
inline constexpr std::uint32_t autoloader_busy = 0x100;
// Written to `host_access_control` before host memory is attached and
// before a loaded application is released.
inline constexpr std::uint32_t host_access_enable = 0x800;

// Word w of the 16-word debug block of a physical tile. Computed in 32 bits
// so that tiles past the window give offsets the window refuses.
constexpr std::uint32_t tile_debug_word(std::uint32_t tile, std::uint32_t word) {
  return 0x30000 + 64 * tile + 4 * word;
}
inline constexpr std::uint32_t break_on_sync_word = 5;
inline constexpr std::uint32_t break_on_sync_bit = 0x20;
}  // namespace reg

// Driver requests (type code 0xED), passed unchanged to ioctl.
namespace request {
inline constexpr std::uint64_t attach_dad = 0xC008ED0A;
inline constexpr std::uint64_t set_dad_id = 0xC008ED0E;
inline constexpr std::uint64_t attach_buffer = 0xC008ED0B;
inline constexpr std::uint64_t detach_buffer = 0xC008ED0C;
inline constexpr std::uint64_t detach_all_buffers = 0x0000ED12;
inline constexpr std::uint64_t mailbox = 0xC008ED1F;
inline constexpr std::uint64_t stop_monitoring = 0x0000ED22;
inline constexpr std::uint64_t start_monitoring = 0x0000ED23;
inline constexpr std::uint64_t accumulate_errors = 0x0000ED24;
inline constexpr std::uint64_t notify_reset = 0x4004ED2D;
inline constexpr std::uint64_t set_secondary_dad_id = 0x4008ED2F;
}  // namespace request

// Argument records read by the kernel driver: fixed little-endian layouts.
struct AttachBufferData {
  std::uint32_t index;
  std::uint32_t size;
  std::uint64_t address;
};
static_assert(sizeof(AttachBufferData) == 16);

struct MailboxMessage {
  std::uint32_t words[5] = {0, 0, 0, 0, 0};
};
static_assert(sizeof(MailboxMessage) == 20);

struct MailboxArgument {
  std::uint64_t sent;
  std::uint64_t received;
};
static_assert(sizeof(MailboxArgument) == 16);

}  // namespace dad_driver
