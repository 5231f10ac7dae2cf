// Little-endian fields in byte buffers: the one place the program turns
// bytes of a fixed byte order into integers and back. (The ELF reader also
// reads the tables libelf hands out, which are in the host's order; see
// its relocation_list.hpp.) Every access is bounded by the buffer it is
// given: a field that does not fit gives nothing (a load) or false (a store)
// and never touches memory outside the span. The byte order is spelled out,
// so the result does not depend on the host's; on a little-endian host the
// field is copied whole, so that a load or a store is one instruction
// (spelled-out byte loops stay byte loops at -O2, and hot paths such as
// relocation patching run them hundreds of thousands of times).
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <optional>
#include <span>
#include <vector>

namespace dad_common {

// True when `size` bytes at `offset` lie inside a buffer of `extent` bytes.
[[nodiscard]] constexpr bool fits(std::size_t extent, std::size_t offset, std::size_t size) {
  return offset <= extent && extent - offset >= size;
}

// The field of type T at `offset`, or nothing when it does not fit.
template <std::unsigned_integral T>
[[nodiscard]] constexpr std::optional<T> load_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (!fits(bytes.size(), offset, sizeof(T))) return std::nullopt;
  if (std::endian::native == std::endian::little && !std::is_constant_evaluated()) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  }
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i));
  return value;
}

// Writes `value` at `offset`; false, with the buffer unchanged, when it does
// not fit.
template <std::unsigned_integral T>
[[nodiscard]] constexpr bool store_le(std::span<std::uint8_t> bytes, std::size_t offset, T value) {
  if (!fits(bytes.size(), offset, sizeof(T))) return false;
  if (std::endian::native == std::endian::little && !std::is_constant_evaluated()) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return true;
  }
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return true;
}

// The first bytes of `bytes`, eight at most, as a little-endian word whose
// missing high bytes are zero. Nothing past the span is read, and on a
// little-endian host no copy of a length known only at run time is made,
// which would call memcpy: one 8-byte read, two 4-byte reads that may
// overlap, or three single bytes.
[[nodiscard]] inline std::uint64_t load_le_up_to_8(std::span<const std::uint8_t> bytes) {
  const std::size_t count = std::min<std::size_t>(bytes.size(), 8);
  if (std::endian::native != std::endian::little) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
    return value;
  }
  if (count == 8) return *load_le<std::uint64_t>(bytes, 0);
  if (count >= 4) {
    const std::uint64_t low = *load_le<std::uint32_t>(bytes, 0);
    const std::uint64_t high = *load_le<std::uint32_t>(bytes, count - 4);
    return low | high << (8 * (count - 4));
  }
  if (count == 0) return 0;
  const auto byte = [bytes](std::size_t at) { return std::uint64_t{bytes[at]} << (8 * at); };
  return byte(0) | byte(count / 2) | byte(count - 1);
}

// Appends `value` to `out`.
template <std::unsigned_integral T>
constexpr void append_le(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace dad_common
