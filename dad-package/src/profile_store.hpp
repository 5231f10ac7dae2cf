// Where a cycle profile's texts and metadata lists live once read: blocks
// in large chunks that go with the last report referring to them. The
// interner, used only while reading, keeps each distinct text and list once
// and checks each distinct text's encoding once.
#pragma once

#include <capnp/blob.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "dad_package/package_error.hpp"
#include "dad_package/profile_report.hpp"

namespace dad_package {

class ProfileStore {
 public:
  // A new block holding `bytes`; the empty text takes none.
  ProfileText add_text(std::string_view bytes);
  // A new block holding copies of `entries`, whose texts are this store's.
  ProfileMetadataList add_metadata(std::span<const ProfileMetadata> entries);

 private:
  // `bytes` of room aligned to 8 bytes.
  void* allocate(std::size_t bytes);

  std::vector<std::unique_ptr<std::uint64_t[]>> chunks_;
  std::uint64_t* next_ = nullptr;
  std::size_t words_left_ = 0;
};

// Handles by the bytes that identify them: open addressing over a table of
// a power of two slots, never more than half full. The keys view bytes in
// the store, which stay where they are.
template <typename Handle>
class InternTable {
 public:
  // The handle stored under `key`, or null.
  const Handle* find(std::uint64_t hash, std::string_view key) const {
    for (std::size_t at = hash & mask(); slots_[at].used; at = (at + 1) & mask()) {
      if (slots_[at].hash == hash && slots_[at].key == key) return &slots_[at].handle;
    }
    return nullptr;
  }

  // Adds a key that find() did not find.
  const Handle& add(std::uint64_t hash, std::string_view key, Handle handle) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    ++used_;
    return place({hash, key, std::move(handle), true});
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::string_view key;
    Handle handle;
    bool used = false;
  };

  std::size_t mask() const { return slots_.size() - 1; }

  const Handle& place(Slot slot) {
    std::size_t at = slot.hash & mask();
    while (slots_[at].used) at = (at + 1) & mask();
    slots_[at] = std::move(slot);
    return slots_[at].handle;
  }

  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
    old.swap(slots_);
    for (Slot& slot : old) {
      if (slot.used) place(std::move(slot));
    }
  }

  // Starts with one empty slot, so that find() always ends.
  std::vector<Slot> slots_ = std::vector<Slot>(1);
  std::size_t used_ = 0;
};

class ProfileInterner {
 public:
  ProfileInterner() : store_(std::make_shared<ProfileStore>()) {}

  // The stored text with the bytes of `source`, or the UTF-8 error of
  // those bytes. `recent` is the caller's last text of the same field,
  // tried first because neighbouring records tend to repeat it.
  [[nodiscard]] std::expected<ProfileText, PackageError> text(capnp::Text::Reader source, ProfileText& recent);
  // The stored list with `entries`, whose texts are stored ones; `recent`
  // as for text().
  ProfileMetadataList metadata(std::span<const ProfileMetadata> entries, ProfileMetadataList& recent);

  std::shared_ptr<const ProfileStore> store() const { return store_; }

 private:
  std::shared_ptr<ProfileStore> store_;
  InternTable<ProfileText> texts_;
  // A list's key is its entries' bytes: stored texts are equal exactly when
  // their handles are, so equal lists have equal entry bytes.
  InternTable<ProfileMetadataList> lists_;
};

}  // namespace dad_package
