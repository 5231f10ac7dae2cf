// The store of a read cycle profile. Blocks are never freed one by one, so
// they are cut from chunks; a block too large for a quarter of a chunk gets
// a chunk of its own, so that little room is ever left unused.
#include "profile_store.hpp"

#include <cstring>
#include <new>

#include "dad_common/text.hpp"

namespace dad_package {

namespace {

constexpr std::size_t chunk_words = std::size_t{1} << 13;

std::string_view entry_bytes(std::span<const ProfileMetadata> entries) {
  return {reinterpret_cast<const char*>(entries.data()), entries.size_bytes()};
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
  const std::uint64_t hash = dad_common::InternTable::hash(bytes);
  if (const auto known = texts_.find(bytes, hash)) {
    recent = text_handles_[*known];
    return recent;
  }
  // The source may be a mapped file that another program changes: the
  // bytes are copied once, and the check, the hash and the table all take
  // the copy. A text that fails leaves its copy unused; the read ends.
  const ProfileText kept = store_->add_text(bytes);
  if (auto problem = dad_common::utf8_error(kept.view())) return std::unexpected(PackageError::utf8(*problem));
  const std::uint32_t number = texts_.intern(kept.view(), dad_common::InternTable::hash(kept.view()));
  if (number == text_handles_.size()) text_handles_.push_back(kept);
  recent = text_handles_[number];
  return recent;
}

ProfileMetadataList ProfileInterner::metadata(std::span<const ProfileMetadata> entries, ProfileMetadataList& recent) {
  if (entries.empty()) return ProfileMetadataList();
  std::string_view key = entry_bytes(entries);
  if (entry_bytes({recent.begin(), recent.size()}) == key) return recent;
  const std::uint64_t hash = dad_common::InternTable::hash(key);
  if (const auto known = lists_.find(key, hash)) {
    recent = list_handles_[*known];
    return recent;
  }
  recent = store_->add_metadata(entries);
  lists_.add(entry_bytes({recent.begin(), recent.size()}), hash);
  list_handles_.push_back(recent);
  return recent;
}

}  // namespace dad_package
