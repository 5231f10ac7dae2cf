// Where a cycle profile's texts and metadata lists live once read: blocks
// in large chunks that go with the last report referring to them. The
// interner, used only while reading, keeps each distinct text and list once
// and checks each distinct text's encoding once; its tables key each text
// and list by its bytes in the store, which stay where they are.
#pragma once

#include <capnp/blob.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "dad_common/intern_table.hpp"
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
  dad_common::InternTable texts_;
  std::vector<ProfileText> text_handles_;  // by number in texts_
  // A list's key is its entries' bytes: stored texts are equal exactly when
  // their handles are, so equal lists have equal entry bytes.
  dad_common::InternTable lists_;
  std::vector<ProfileMetadataList> list_handles_;  // by number in lists_
};

}  // namespace dad_package
