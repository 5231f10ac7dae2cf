// The table is at most two thirds full, so a search ends at an empty slot
// soon after it starts; it doubles when a key would fill it further.
#include "dad_common/intern_table.hpp"

#include <algorithm>
#include <bit>

namespace dad_common {

namespace {

constexpr std::size_t least_slots = 16;

// The fewest slots, a power of two, whose room() holds `keys` keys: at
// least one and a half slots a key.
std::size_t slots_for(std::size_t keys) { return std::bit_ceil(std::max(least_slots, (keys * 3 + 1) / 2)); }

}  // namespace

InternTable::InternTable(std::size_t keys) {
  keys_.reserve(keys);
  controls_.assign(slots_for(keys), empty);
  slots_.resize(controls_.size());
}

std::uint32_t InternTable::add(std::string_view key, std::uint64_t hash) {
  const auto number = static_cast<std::uint32_t>(keys_.size());
  keys_.push_back(key);
  if (keys_.size() > room()) {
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
