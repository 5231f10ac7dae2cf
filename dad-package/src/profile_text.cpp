// The one-word handles of cycle-profile records: owned blocks are made,
// copied and freed here; blocks in a report's store are made by the store
// and never freed one by one.
#include "dad_package/profile_text.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <type_traits>

#include "dad_package/profile_report.hpp"

namespace dad_package {

// Records stay a word per text and per list, and move without copying blocks.
static_assert(sizeof(ProfileText) == sizeof(std::uintptr_t));
static_assert(sizeof(ProfileMetadataList) == sizeof(std::uintptr_t));
static_assert(std::is_nothrow_move_constructible_v<CycleSample>);

std::uintptr_t ProfileText::own(std::string_view text) {
  if (text.empty()) return 0;
  // operator new aligns to more than the lowest bit needs.
  auto* block = static_cast<char*>(::operator new(sizeof(std::uint32_t) + text.size()));
  auto size = static_cast<std::uint32_t>(text.size());
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof size, text.data(), text.size());
  return reinterpret_cast<std::uintptr_t>(block) | owned_bit;
}

void ProfileText::free_block(std::uintptr_t address) { ::operator delete(reinterpret_cast<void*>(address)); }

std::ostream& operator<<(std::ostream& out, const ProfileText& text) { return out << text.view(); }

std::uintptr_t ProfileMetadataList::own(const ProfileMetadata* entries, std::size_t count) {
  if (count == 0) return 0;
  auto* block = static_cast<char*>(::operator new(header_bytes + count * sizeof(ProfileMetadata)));
  auto stored = static_cast<std::uint32_t>(count);
  std::memcpy(block, &stored, sizeof stored);
  try {
    std::uninitialized_copy_n(entries, count, reinterpret_cast<ProfileMetadata*>(block + header_bytes));
  } catch (...) {
    ::operator delete(block);
    throw;
  }
  return reinterpret_cast<std::uintptr_t>(block) | owned_bit;
}

std::uintptr_t ProfileMetadataList::copy_block(std::uintptr_t address) {
  ProfileMetadataList stored(address);
  return own(stored.begin(), stored.size());
}

void ProfileMetadataList::free_block(std::uintptr_t address) {
  ProfileMetadataList stored(address);
  std::destroy_n(const_cast<ProfileMetadata*>(stored.begin()), stored.size());
  ::operator delete(reinterpret_cast<void*>(address));
}

bool operator==(const ProfileMetadataList& left, const ProfileMetadataList& right) {
  return left.identity() == right.identity() || std::ranges::equal(left, right);
}

}  // namespace dad_package
