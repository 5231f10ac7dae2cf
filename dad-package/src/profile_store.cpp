// The store of a read cycle profile. Blocks are never freed one by one, so
// they are cut from chunks; a block too large for a quarter of a chunk gets
// a chunk of its own, so that little room is ever left unused.
#include "profile_store.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "dad_common/text.hpp"

namespace dad_package {

namespace {

constexpr std::size_t chunk_words = std::size_t{1} << 13;

std::string_view entry_bytes(std::span<const ProfileMetadata> entries) {
  return {reinterpret_cast<const char*>(entries.data()), entries.size_bytes()};
}

// Texts are mostly short, and those are hashed from their first and last
// eight bytes, which cover them; longer ones by the library.
std::uint64_t bytes_hash(std::string_view bytes) {
  if (bytes.size() > 16) return std::hash<std::string_view>{}(bytes);
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::memcpy(&head, bytes.data(), std::min<std::size_t>(bytes.size(), 8));
  if (bytes.size() > 8) std::memcpy(&tail, bytes.data() + bytes.size() - 8, 8);
  std::uint64_t hash = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ bytes.size()) * 0xBF58476D1CE4E5B9ull;
  return hash ^ (hash >> 29);
}

}  // namespace

void* ProfileStore::allocate(std::size_t bytes) {
  std::size_t words = (bytes + 7) / 8;
  if (words > chunk_words / 4) {
    return chunks_.emplace_back(std::make_unique_for_overwrite<std::uint64_t[]>(words)).get();
  }
  if (words > words_left_) {
    next_ = chunks_.emplace_back(std::make_unique_for_overwrite<std::uint64_t[]>(chunk_words)).get();
    words_left_ = chunk_words;
  }
  void* block = next_;
  next_ += words;
  words_left_ -= words;
  return block;
}

ProfileText ProfileStore::add_text(std::string_view bytes) {
  if (bytes.empty()) return ProfileText();
  auto* block = static_cast<char*>(allocate(sizeof(std::uint32_t) + bytes.size()));
  auto size = static_cast<std::uint32_t>(bytes.size());
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof size, bytes.data(), bytes.size());
  return ProfileText(reinterpret_cast<std::uintptr_t>(block));
}

ProfileMetadataList ProfileStore::add_metadata(std::span<const ProfileMetadata> entries) {
  if (entries.empty()) return ProfileMetadataList();
  auto* block = static_cast<char*>(allocate(ProfileMetadataList::header_bytes + entries.size_bytes()));
  auto count = static_cast<std::uint32_t>(entries.size());
  std::memcpy(block, &count, sizeof count);
  // Copies of stored texts are single words and cannot fail; the store
  // never runs their destructors, which would do nothing.
  std::uninitialized_copy(entries.begin(), entries.end(),
                          reinterpret_cast<ProfileMetadata*>(block + ProfileMetadataList::header_bytes));
  return ProfileMetadataList(reinterpret_cast<std::uintptr_t>(block));
}

std::expected<ProfileText, PackageError> ProfileInterner::text(capnp::Text::Reader source, ProfileText& recent) {
  std::string_view bytes(source.begin(), source.size());
  if (bytes.empty()) return ProfileText();
  if (recent.view() == bytes) return recent;
  std::uint64_t hash = bytes_hash(bytes);
  if (const ProfileText* known = texts_.find(hash, bytes)) {
    recent = *known;
    return recent;
  }
  if (auto problem = dad_common::utf8_error(bytes)) return std::unexpected(PackageError::utf8(*problem));
  ProfileText stored = store_->add_text(bytes);
  recent = texts_.add(hash, stored.view(), stored);
  return recent;
}

ProfileMetadataList ProfileInterner::metadata(std::span<const ProfileMetadata> entries, ProfileMetadataList& recent) {
  if (entries.empty()) return ProfileMetadataList();
  std::string_view key = entry_bytes(entries);
  if (entry_bytes({recent.begin(), recent.size()}) == key) return recent;
  std::uint64_t hash = bytes_hash(key);
  if (const ProfileMetadataList* known = lists_.find(hash, key)) {
    recent = *known;
    return recent;
  }
  ProfileMetadataList stored = store_->add_metadata(entries);
  recent = lists_.add(hash, entry_bytes({stored.begin(), stored.size()}), stored);
  return recent;
}

}  // namespace dad_package
