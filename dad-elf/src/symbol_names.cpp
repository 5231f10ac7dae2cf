// A flat open-addressing table keeps the interning pass cache-friendly:
// a large link has hundreds of thousands of names, and node-based maps
// spend most of their time chasing pointers. Each slot carries part of its
// name's hash, so a probe reads a name only when the hashes agree.
#include "symbol_names.hpp"

#include <bit>
#include <cstring>

namespace dad_elf {

namespace {

// Names are short: a multiply-and-rotate pass over 8-byte words is enough
// to spread them, and costs far less than a general-purpose string hash.
std::uint64_t hash_name(std::string_view name) {
  constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15u;
  std::uint64_t hash = name.size() * multiplier;
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + i, sizeof word);
    hash = std::rotl((hash ^ word) * multiplier, 29);
  }
  if (i < name.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, name.data() + i, name.size() - i);
    hash = std::rotl((hash ^ word) * multiplier, 29);
  }
  hash ^= hash >> 32;
  return hash * multiplier;
}

}  // namespace

SymbolNames::SymbolNames(const std::vector<ElfObject>& objects) {
  std::size_t total = 0;
  for (const ElfObject& object : objects) total += object.symbol_count();
  // At most two thirds full, so probes stay short.
  slots_.resize(std::bit_ceil(std::max<std::size_t>(16, total + total / 2)));
  ids_.reserve(total);
  names_.reserve(total);
  object_starts_.reserve(objects.size());
  // One object's names and hashes: their slots are all asked for before
  // the first is probed, so that the waits for memory overlap.
  std::vector<std::pair<std::optional<std::string_view>, std::uint64_t>> hashed;
  for (std::size_t o = 0; o < objects.size(); ++o) {
    const ElfObject& object = objects[o];
    if (o + 1 < objects.size()) {
      objects[o + 1].prefetch_symbols();
      objects[o + 1].prefetch_symbol_names();
    }
    object_starts_.push_back(ids_.size());
    hashed.clear();
    for (std::size_t index = 0; index < object.symbol_count(); ++index) {
      auto name = object.symbol_name_at(index);
      const std::uint64_t hash = name ? hash_name(*name) : 0;
      if (name) __builtin_prefetch(&slots_[slot_of(hash)]);
      hashed.emplace_back(name, hash);
    }
    for (const auto& [name, hash] : hashed) ids_.push_back(name ? intern(*name, hash) : unreadable);
  }
}

// The slot comes from the hash's high bits and the tag from its low ones.
std::size_t SymbolNames::slot_of(std::uint64_t hash) const { return (hash >> 32) & (slots_.size() - 1); }

std::uint32_t SymbolNames::intern(std::string_view name, std::uint64_t hash) {
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash);
  for (std::size_t slot = slot_of(hash);; slot = (slot + 1) & mask) {
    Slot& entry = slots_[slot];
    if (entry.id == unreadable) {
      entry = Slot{static_cast<std::uint32_t>(names_.size()), tag};
      names_.push_back(name);
      return entry.id;
    }
    if (entry.tag == tag && names_[entry.id] == name) return entry.id;
  }
}

std::optional<std::uint32_t> SymbolNames::find(std::string_view name) const {
  const std::uint64_t hash = hash_name(name);
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash);
  for (std::size_t slot = slot_of(hash);; slot = (slot + 1) & mask) {
    const Slot& entry = slots_[slot];
    if (entry.id == unreadable) return std::nullopt;
    if (entry.tag == tag && names_[entry.id] == name) return entry.id;
  }
}

}  // namespace dad_elf
