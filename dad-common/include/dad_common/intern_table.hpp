// Byte strings interned once each: every distinct key gets a number, dense
// and in the order the keys were added, so that what callers know about a
// key can live in plain arrays indexed by it. The table keeps views of the
// keys, not copies: a key's bytes must stay where they are while the table
// lives.
//
// Open addressing in two arrays: a control byte per slot (empty, or seven
// bits of the key's hash) and the number of the key the slot holds. A
// search reads control bytes and compares a key only where the bits agree,
// so a table of many keys stays small, about eight bytes a key.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dad_common/huge_pages.hpp"
#include "dad_common/little_endian.hpp"

namespace dad_common {

class InternTable {
 public:
  // Room for `keys` keys before the table grows.
  explicit InternTable(std::size_t keys = 0);

  // Where a key is looked for. Keys are mostly short: a multiply-and-rotate
  // step per 8-byte word spreads them well enough, and the last sixteen
  // bytes or fewer take two words that may overlap (the length, hashed
  // first, keeps apart keys that agree only through the overlap).
  static std::uint64_t hash(std::string_view key) {
    constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15u;
    const auto mix = [](std::uint64_t hash, std::uint64_t word) { return std::rotl((hash ^ word) * multiplier, 29); };
    std::span bytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    std::uint64_t hash = key.size() * multiplier;
    for (; bytes.size() > 16; bytes = bytes.subspan(8)) hash = mix(hash, load_le_up_to_8(bytes));
    hash = mix(hash, load_le_up_to_8(bytes));
    if (bytes.size() > 8) hash = mix(hash, load_le_up_to_8(bytes.last(8)));
    hash ^= hash >> 32;
    return hash * multiplier;
  }
  // The number of `key`, whose hash is `hash`, when it is in the table.
  // Inline: interning asks it once per key met.
  std::optional<std::uint32_t> find(std::string_view key, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint8_t tag = tag_of(hash);
    for (std::size_t slot = slot_of(hash);; slot = (slot + 1) & mask) {
      const std::uint8_t control = controls_[slot];
      if (control == empty) return std::nullopt;
      if (control == tag && keys_[slots_[slot]] == key) return slots_[slot];
    }
  }
  std::optional<std::uint32_t> find(std::string_view key) const { return find(key, hash(key)); }
  // Adds a key that find() did not find and returns its number.
  std::uint32_t add(std::string_view key, std::uint64_t hash);
  // The number of `key`, added first when it is new.
  std::uint32_t intern(std::string_view key, std::uint64_t hash) {
    if (const auto known = find(key, hash)) return *known;
    return add(key, hash);
  }

  std::string_view key(std::uint32_t number) const { return keys_[number]; }
  std::size_t size() const { return keys_.size(); }
  // The keys the table holds before it grows: it is at most two thirds
  // full, the one rule for the room it is made with and when it grows.
  std::size_t room() const { return slots_.size() * 2 / 3; }

 private:
  // The control byte of a slot that holds no key; a tag never has the high
  // bit set.
  static constexpr std::uint8_t empty = 0x80;

  // The slot a search starts at comes from the hash's high bits, and the
  // bits a slot's control byte keeps from its low ones.
  std::size_t slot_of(std::uint64_t hash) const { return (hash >> 32) & (slots_.size() - 1); }
  static std::uint8_t tag_of(std::uint64_t hash) { return hash & 0x7F; }
  void place(std::uint32_t number, std::uint64_t hash);
  void grow();

  Table<std::string_view> keys_;  // by number
  Table<std::uint8_t> controls_;
  Table<std::uint32_t> slots_;
};

}  // namespace dad_common
