// The table is at most two thirds full, so a search ends at an empty slot
// soon after it starts; it doubles when a key would fill it further.
#include "dad_common/intern_table.hpp"

#include <algorithm>
#include <bit>
#include <span>

#include "dad_common/little_endian.hpp"

namespace dad_common {

namespace {

constexpr std::uint8_t empty = 0x80;
constexpr std::size_t least_slots = 16;

// Slots for `keys` keys, the table at most two thirds full.
std::size_t slots_for(std::size_t keys) { return std::bit_ceil(std::max(least_slots, keys + keys / 2 + 1)); }

}  // namespace

InternTable::InternTable(std::size_t keys) {
  keys_.reserve(keys);
  controls_.assign(slots_for(keys), empty);
  slots_.resize(controls_.size());
}

std::uint64_t InternTable::hash(std::string_view key) {
  constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15u;
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  std::uint64_t hash = key.size() * multiplier;
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    hash = std::rotl((hash ^ load_le_up_to_8(bytes.subspan(i))) * multiplier, 29);
  }
  hash ^= hash >> 32;
  return hash * multiplier;
}

std::optional<std::uint32_t> InternTable::find(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint8_t tag = tag_of(hash);
  for (std::size_t slot = slot_of(hash);; slot = (slot + 1) & mask) {
    const std::uint8_t control = controls_[slot];
    if (control == empty) return std::nullopt;
    if (control == tag && keys_[slots_[slot]] == key) return slots_[slot];
  }
}

std::uint32_t InternTable::add(std::string_view key, std::uint64_t hash) {
  const auto number = static_cast<std::uint32_t>(keys_.size());
  keys_.push_back(key);
  if (keys_.size() > slots_.size() / 3 * 2) {
    grow();
  } else {
    place(number, hash);
  }
  return number;
}

// Puts a key not yet in the table into the first empty slot of its search.
void InternTable::place(std::uint32_t number, std::uint64_t hash) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = slot_of(hash);
  while (controls_[slot] != empty) slot = (slot + 1) & mask;
  controls_[slot] = tag_of(hash);
  slots_[slot] = number;
}

// Twice the slots, every key placed again.
void InternTable::grow() {
  const std::size_t slots = slots_.size() * 2;
  controls_.assign(slots, empty);
  slots_.assign(slots, 0);
  for (std::uint32_t number = 0; number < keys_.size(); ++number) place(number, hash(keys_[number]));
}

}  // namespace dad_common
