// A CREL section is a ULEB128 header (count << 3 | explicit-addend flag << 2
// | offset shift) followed by one delta-encoded entry per relocation: a
// first byte holding flag bits and the low bits of the offset delta (more
// offset bits follow as ULEB128 when its top bit is set), then SLEB128
// deltas of the symbol index, the type and the addend as the flags say.
// The running values are ELF32 words and wrap as such.
#include "crel.hpp"

namespace dad_elf {

namespace {

class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - position_; }

  std::optional<std::uint8_t> byte() {
    if (position_ >= bytes_.size()) return std::nullopt;
    return bytes_[position_++];
  }

  // A number wider than 64 bits is malformed.
  std::optional<std::uint64_t> uleb128() {
    std::uint64_t result = 0;
    for (unsigned shift = 0;; shift += 7) {
      auto next = byte();
      if (!next) return std::nullopt;
      std::uint64_t bits = *next & 0x7F;
      if (shift >= 64 || (shift > 0 && (bits >> (64 - shift)) != 0)) return std::nullopt;
      result |= bits << shift;
      if ((*next & 0x80) == 0) return result;
    }
  }

  std::optional<std::int64_t> sleb128() {
    std::uint64_t result = 0;
    unsigned shift = 0;
    std::uint8_t current = 0;
    do {
      auto next = byte();
      if (!next || shift >= 64) return std::nullopt;
      current = *next;
      result |= static_cast<std::uint64_t>(current & 0x7F) << shift;
      shift += 7;
    } while (current & 0x80);
    if (shift < 64 && (current & 0x40)) result |= ~std::uint64_t{0} << shift;
    return static_cast<std::int64_t>(result);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace

std::optional<std::vector<Relocation>> decode_crel(std::span<const std::uint8_t> bytes, std::size_t max_entries) {
  Cursor cursor(bytes);
  auto header = cursor.uleb128();
  if (!header) return std::nullopt;
  const std::uint64_t count = *header >> 3;
  const bool explicit_addends = (*header & 4) != 0;
  const unsigned flag_bits = explicit_addends ? 3 : 2;
  const unsigned shift = *header & 3;
  // Every entry takes at least one byte, so this bounds the allocation.
  if (count > cursor.remaining() || count > max_entries) return std::nullopt;

  std::vector<Relocation> relocations;
  relocations.reserve(count);
  std::uint32_t offset = 0, symbol = 0, type = 0, addend = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto first = cursor.byte();
    if (!first) return std::nullopt;
    offset += *first >> flag_bits;
    if (*first & 0x80) {
      auto more = cursor.uleb128();
      if (!more) return std::nullopt;
      offset += static_cast<std::uint32_t>(*more << (7 - flag_bits)) - (0x80u >> flag_bits);
    }
    if (*first & 1) {
      auto delta = cursor.sleb128();
      if (!delta) return std::nullopt;
      symbol += static_cast<std::uint32_t>(*delta);
    }
    if (*first & 2) {
      auto delta = cursor.sleb128();
      if (!delta) return std::nullopt;
      type += static_cast<std::uint32_t>(*delta);
    }
    if (explicit_addends && (*first & 4)) {
      auto delta = cursor.sleb128();
      if (!delta) return std::nullopt;
      addend += static_cast<std::uint32_t>(*delta);
    }
    relocations.push_back(
        Relocation{static_cast<std::uint32_t>(offset << shift), type, symbol, static_cast<std::int32_t>(addend)});
  }
  return relocations;
}

}  // namespace dad_elf
