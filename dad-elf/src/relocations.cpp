// Each Videreva relocation type is one row of a table: how its field is
// stored, how many bits it has, by how many bits the value is scaled (after
// an alignment check on that power of two) and whether the value is first
// made relative to the image base. Value checks always come before the
// image is touched, so a bad value is reported even when the field would
// also lie outside the image.
#include "dad_elf/relocations.hpp"

#include <fmt/format.h>

#include <array>

#include "dad_common/little_endian.hpp"
#include "dad_common/result.hpp"

namespace dad_elf {

namespace {

enum class Store : std::uint8_t {
  None,     // nothing is written
  Byte,     // one byte; its offset check is part of the value check
  Half,     // unsigned 16-bit
  Word,     // unsigned 32-bit
  Double,   // unsigned 64-bit
  Field,    // low `bits` of the 32-bit word, the rest kept
  Split,    // 16 bits spread over word bits 0-11 and 16-19
  Unknown,  // not a Videreva relocation
};

struct Rule {
  Store store;
  unsigned bits = 0;   // field width for Half and Field
  unsigned scale = 0;  // log2 of the alignment the value must have
  bool relative = false;
};

constexpr std::array<Rule, 18> rules{{
    {Store::None},                // 0
    {Store::Byte, 8},             // 1
    {Store::Half, 16, 0},         // 2
    {Store::Field, 20, 0},        // 3
    {Store::Word, 32},            // 4
    {Store::Double, 64},          // 5
    {Store::Half, 16, 2, true},   // 6: word index relative to the image base
    {Store::Field, 18, 2},        // 7: absolute word address
    {Store::Field, 19, 2},        // 8
    {Store::Split, 16, 2, true},  // 9
    {Store::Unknown},             // 10
    {Store::Unknown},             // 11
    {Store::Unknown},             // 12
    {Store::Unknown},             // 13
    {Store::Half, 16, 3},         // 14
    {Store::Half, 16, 4},         // 15
    {Store::Half, 16, 5},         // 16
    {Store::Field, 21, 0},        // 17
}};

ElfError unrepresentable(std::uint32_t type, std::uint64_t value) {
  return ElfError::link(fmt::format("unrepresentable relocation type {} value 0x{:x}", type, value));
}

ElfError outside() { return ElfError::link("relocation outside section"); }

[[nodiscard]] std::expected<std::uint32_t, ElfError> read_u32(std::span<const std::uint8_t> image, std::size_t offset) {
  auto word = dad_common::load_le<std::uint32_t>(image, offset);
  if (!word) return std::unexpected(outside());
  return *word;
}

// Stores the field's bytes, of type T's width.
template <std::unsigned_integral T>
[[nodiscard]] std::expected<void, ElfError> write(std::span<std::uint8_t> image, std::size_t offset,
                                                  std::uint64_t value) {
  if (!dad_common::store_le<T>(image, offset, static_cast<T>(value))) return std::unexpected(outside());
  return {};
}

// The scaled value of a Half, Field or Split type, or the value error.
[[nodiscard]] std::expected<std::uint64_t, ElfError> scaled_value(std::uint32_t type, const Rule& rule,
                                                                  std::uint64_t value, std::uint32_t image_base) {
  const std::uint64_t alignment = std::uint64_t{1} << rule.scale;
  std::uint64_t v = value;
  if (rule.store == Store::Split) {
    // The split field checks the absolute value's alignment, then drops the
    // remainder of the base-relative value.
    if (v % alignment != 0 || v < image_base) return std::unexpected(unrepresentable(type, value));
    v = (v - image_base) >> rule.scale;
  } else {
    if (rule.relative) {
      if (v < image_base) return std::unexpected(unrepresentable(type, value));
      v -= image_base;
    }
    if (v % alignment != 0) return std::unexpected(unrepresentable(type, v));
    v >>= rule.scale;
  }
  const std::uint64_t limit = (std::uint64_t{1} << rule.bits) - 1;
  if (v > limit) return std::unexpected(unrepresentable(type, v));
  return v;
}

[[nodiscard]] std::expected<void, ElfError> store_field(std::span<std::uint8_t> image, std::size_t offset,
                                                        const Rule& rule, std::uint64_t value) {
  DAD_TRY_ASSIGN(const std::uint32_t word, read_u32(image, offset));
  std::uint32_t patched = 0;
  if (rule.store == Store::Split) {
    patched = (word & 0xFFF0F000u) | static_cast<std::uint32_t>((value & 0xF000) << 4) |
              static_cast<std::uint32_t>(value & 0x0FFF);
  } else {
    const std::uint32_t mask = (std::uint32_t{1} << rule.bits) - 1;
    patched = (word & ~mask) | static_cast<std::uint32_t>(value);
  }
  return write<std::uint32_t>(image, offset, patched);
}

}  // namespace

std::expected<void, ElfError> apply_relocation(std::span<std::uint8_t> image, std::size_t offset,
                                               std::uint32_t relocation, std::uint64_t value,
                                               std::uint32_t image_base) {
  if (relocation >= rules.size() || rules[relocation].store == Store::Unknown) {
    return std::unexpected(ElfError::link(fmt::format("unknown Videreva relocation {}", relocation)));
  }
  const Rule& rule = rules[relocation];
  switch (rule.store) {
    case Store::None:
      return {};
    case Store::Byte:
      if (value > 0xFF || offset >= image.size()) return std::unexpected(unrepresentable(relocation, value));
      image[offset] = static_cast<std::uint8_t>(value);
      return {};
    case Store::Word:
      if (value > 0xFFFFFFFFu) return std::unexpected(unrepresentable(relocation, value));
      return write<std::uint32_t>(image, offset, value);
    case Store::Double:
      return write<std::uint64_t>(image, offset, value);
    case Store::Half:
    case Store::Field:
    case Store::Split: {
      DAD_TRY_ASSIGN(const std::uint64_t scaled, scaled_value(relocation, rule, value, image_base));
      if (rule.store == Store::Half) return write<std::uint16_t>(image, offset, scaled);
      return store_field(image, offset, rule, scaled);
    }
    case Store::Unknown:
      break;
  }
  return std::unexpected(ElfError::link(fmt::format("unknown Videreva relocation {}", relocation)));
}

}  // namespace dad_elf
