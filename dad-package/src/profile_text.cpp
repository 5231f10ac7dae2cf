// The one-word handles of cycle-profile records: owned blocks are made,
// copied and freed here; blocks in a report's store are made by the store
// and never freed one by one.
#include "dad_package/profile_text.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>

#include "dad_package/profile_report.hpp"

namespace dad_package {

namespace {

std::uint32_t block_count(std::uintptr_t block) {
  std::uint32_t count = 0;
  std::memcpy(&count, reinterpret_cast<const void*>(block), sizeof count);
  return count;
}

}  // namespace

ProfileText::ProfileText(std::string_view text) : block_(own(text)) {}

std::uintptr_t ProfileText::own(std::string_view text) {
  if (text.empty()) return 0;
  // operator new aligns to more than the lowest bit needs.
  auto* block = static_cast<char*>(::operator new(sizeof(std::uint32_t) + text.size()));
  auto size = static_cast<std::uint32_t>(text.size());
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof size, text.data(), text.size());
  return reinterpret_cast<std::uintptr_t>(block) | owned_bit;
}

void ProfileText::release() { ::operator delete(reinterpret_cast<void*>(block_ & ~owned_bit)); }

std::ostream& operator<<(std::ostream& out, const ProfileText& text) { return out << text.view(); }

ProfileMetadataList::ProfileMetadataList(const std::vector<ProfileMetadata>& entries) {
  adopt(entries.data(), entries.size());
}

ProfileMetadataList::ProfileMetadataList(std::initializer_list<ProfileMetadata> entries) {
  adopt(entries.begin(), entries.size());
}

ProfileMetadataList::ProfileMetadataList(const ProfileMetadataList& other) : block_(other.block_) {
  if (owned()) adopt(other.begin(), other.size());
}

void ProfileMetadataList::adopt(const ProfileMetadata* entries, std::size_t count) {
  block_ = 0;
  if (count == 0) return;
  auto* block = static_cast<char*>(::operator new(header_bytes + count * sizeof(ProfileMetadata)));
  auto stored = static_cast<std::uint32_t>(count);
  std::memcpy(block, &stored, sizeof stored);
  try {
    std::uninitialized_copy_n(entries, count, reinterpret_cast<ProfileMetadata*>(block + header_bytes));
  } catch (...) {
    ::operator delete(block);
    throw;
  }
  block_ = reinterpret_cast<std::uintptr_t>(block) | owned_bit;
}

void ProfileMetadataList::release() {
  std::destroy_n(const_cast<ProfileMetadata*>(begin()), size());
  ::operator delete(reinterpret_cast<void*>(block_ & ~owned_bit));
}

const ProfileMetadata* ProfileMetadataList::begin() const {
  if (block_ == 0) return nullptr;
  return reinterpret_cast<const ProfileMetadata*>((block_ & ~owned_bit) + header_bytes);
}

std::size_t ProfileMetadataList::size() const { return block_ == 0 ? 0 : block_count(block_ & ~owned_bit); }

bool operator==(const ProfileMetadataList& left, const ProfileMetadataList& right) {
  return left.identity() == right.identity() || std::ranges::equal(left, right);
}

}  // namespace dad_package
