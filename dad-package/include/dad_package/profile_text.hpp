// A text of a cycle-profile record. A profile repeats a few hundred texts
// millions of times, so a record holds one word per text: a reference to a
// block of the report's store, where the reader keeps each distinct text
// once, or to a block the text owns (one made by a program rather than
// read from a file), copied and freed with it.
//
// Texts of one report's store are equal exactly when their identities are,
// so a consumer may compare or hash identities in place of the bytes. A text
// from the store lives as long as some copy of its report.
#pragma once

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace dad_package {

class ProfileStore;

class ProfileText {
 public:
  ProfileText() = default;
  // Owned copies.
  ProfileText(std::string_view text);
  ProfileText(const char* text) : ProfileText(std::string_view(text)) {}
  ProfileText(const std::string& text) : ProfileText(std::string_view(text)) {}

  ProfileText(const ProfileText& other) : block_(other.block_) {
    if (owned()) block_ = own(view());
  }
  ProfileText(ProfileText&& other) noexcept : block_(other.block_) { other.block_ = 0; }
  ProfileText& operator=(ProfileText other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~ProfileText() {
    if (owned()) release();
  }

  std::string_view view() const {
    if (block_ == 0) return {};
    auto* block = reinterpret_cast<const char*>(block_ & ~owned_bit);
    std::uint32_t size = 0;
    std::memcpy(&size, block, sizeof size);
    return {block + sizeof size, size};
  }
  operator std::string_view() const { return view(); }
  bool empty() const { return block_ == 0; }
  std::size_t size() const { return view().size(); }
  // Equal for two texts of one store exactly when their bytes are equal;
  // for owned texts, equal only for the same object. Null for the empty text.
  const void* identity() const { return reinterpret_cast<const void*>(block_); }

  friend bool operator==(const ProfileText& left, std::string_view right) { return left.view() == right; }
  friend std::ostream& operator<<(std::ostream& out, const ProfileText& text);

 private:
  friend class ProfileStore;
  // A block is its size as a 32-bit number, then its bytes. Blocks are
  // aligned to at least 8 bytes, which leaves the lowest bit of the address
  // to mark an owned block.
  static constexpr std::uintptr_t owned_bit = 1;

  bool owned() const { return (block_ & owned_bit) != 0; }
  // A new owned block holding `text`, or 0 for the empty text.
  static std::uintptr_t own(std::string_view text);
  void release();

  std::uintptr_t block_ = 0;
};

}  // namespace dad_package
