// A flat open-addressing table keeps the interning pass cache-friendly:
// a large link has hundreds of thousands of names, and node-based maps
// spend most of their time chasing pointers.
//
// Each name is looked for once per symbol that carries it, and its slot is
// a random place in the table: once the table outgrows the L2 cache, most
// of what the pass costs is waiting for those places. So the table is kept
// small: a control byte per slot, holding seven bits of the name's hash,
// and the name's number. The search reads the control bytes, and a slot's
// number and name only where the tags agree. Sized for half as many names
// as symbols (a name is mostly defined once and referred to from
// elsewhere), it takes about eight bytes per name, and a link of 150,000
// names still fits a 2 MiB L2 cache. A link with more names than that
// grows its table.
#include "symbol_names.hpp"

#include <bit>
#include <span>

#include "dad_common/little_endian.hpp"

namespace dad_elf {

namespace {

constexpr std::uint8_t empty = 0x80;

// Names are short: a multiply-and-rotate pass over 8-byte words is enough
// to spread them, and costs far less than a general-purpose string hash.
std::uint64_t hash_name(std::string_view name) {
  constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15u;
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
  std::uint64_t hash = name.size() * multiplier;
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    hash = std::rotl((hash ^ dad_common::load_le_up_to_8(bytes.subspan(i))) * multiplier, 29);
  }
  hash ^= hash >> 32;
  return hash * multiplier;
}

}  // namespace

SymbolNames::SymbolNames(const std::vector<ElfObject>& objects) {
  std::size_t total = 0;
  for (const ElfObject& object : objects) total += object.symbol_count();
  // Half as many names as symbols, the table at most two thirds full.
  const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, total / 2 + total / 4));
  controls_.assign(slots, empty);
  slots_.resize(slots);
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
      if (name) {
        __builtin_prefetch(&controls_[slot_of(hash)]);
        __builtin_prefetch(&slots_[slot_of(hash)]);
      }
      hashed.emplace_back(name, hash);
    }
    for (const auto& [name, hash] : hashed) ids_.push_back(name ? intern(*name, hash) : unreadable);
  }
}

// The slot comes from the hash's high bits and the tag from its low ones.
std::size_t SymbolNames::slot_of(std::uint64_t hash) const { return (hash >> 32) & (slots_.size() - 1); }
std::uint8_t SymbolNames::tag_of(std::uint64_t hash) { return hash & 0x7F; }

// The number of a name already in the table. Inline: interning asks it
// once per symbol.
inline std::optional<std::uint32_t> SymbolNames::lookup(std::string_view name, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint8_t tag = tag_of(hash);
  for (std::size_t slot = slot_of(hash);; slot = (slot + 1) & mask) {
    const std::uint8_t control = controls_[slot];
    if (control == empty) return std::nullopt;
    if (control == tag && names_[slots_[slot]] == name) return slots_[slot];
  }
}

std::uint32_t SymbolNames::intern(std::string_view name, std::uint64_t hash) {
  if (const auto known = lookup(name, hash)) return *known;
  const auto id = static_cast<std::uint32_t>(names_.size());
  names_.push_back(name);
  if (names_.size() > slots_.size() / 3 * 2) {
    grow();
  } else {
    place(id, hash);
  }
  return id;
}

// Puts a name not yet in the table into its first empty slot.
void SymbolNames::place(std::uint32_t id, std::uint64_t hash) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = slot_of(hash);
  while (controls_[slot] != empty) slot = (slot + 1) & mask;
  controls_[slot] = tag_of(hash);
  slots_[slot] = id;
}

// Twice the slots, every name placed again.
void SymbolNames::grow() {
  const std::size_t slots = slots_.size() * 2;
  controls_.assign(slots, empty);
  slots_.assign(slots, 0);
  for (std::uint32_t id = 0; id < names_.size(); ++id) place(id, hash_name(names_[id]));
}

std::optional<std::uint32_t> SymbolNames::find(std::string_view name) const {
  return lookup(name, hash_name(name));
}

}  // namespace dad_elf
