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

namespace profile_detail {

// One word referring to a block that starts with a 32-bit count: a block in
// a report's store, shared by every record that refers to it, or one the
// handle owns, copied and freed with it. Blocks are aligned to at least 8
// bytes, which leaves the lowest bit of the address to mark an owned one.
// `Handle` copies and frees its owned blocks (copy_block, free_block).
template <typename Handle>
class BlockHandle {
 public:
  bool empty() const { return block_ == 0; }
  // Equal for two handles of one store exactly when their contents are
  // equal; for owned blocks, equal only for the same handle. Null when empty.
  const void* identity() const { return reinterpret_cast<const void*>(block_); }

 protected:
  static constexpr std::uintptr_t owned_bit = 1;

  BlockHandle() = default;
  // Takes `block`, owned when it carries the bit.
  explicit BlockHandle(std::uintptr_t block) : block_(block) {}
  BlockHandle(const BlockHandle& other) : block_(other.copied()) {}
  BlockHandle(BlockHandle&& other) noexcept : block_(std::exchange(other.block_, 0)) {}
  BlockHandle& operator=(const BlockHandle& other) {
    std::uintptr_t block = other.copied();
    release();
    block_ = block;
    return *this;
  }
  BlockHandle& operator=(BlockHandle&& other) noexcept {
    if (this != &other) {
      release();
      block_ = std::exchange(other.block_, 0);
    }
    return *this;
  }
  ~BlockHandle() { release(); }

  bool owned() const { return (block_ & owned_bit) != 0; }
  // Where the block starts; 0 when empty.
  std::uintptr_t address() const { return block_ & ~owned_bit; }
  // The count the block starts with; 0 when empty.
  std::uint32_t count() const {
    std::uint32_t count = 0;
    if (block_ != 0) std::memcpy(&count, reinterpret_cast<const void*>(address()), sizeof count);
    return count;
  }

 private:
  // A copy of this handle's block: the same stored block, or a new owned one.
  std::uintptr_t copied() const { return owned() ? Handle::copy_block(address()) | owned_bit : block_; }
  void release() {
    if (owned()) Handle::free_block(address());
  }

  std::uintptr_t block_ = 0;
};

}  // namespace profile_detail

class ProfileText : public profile_detail::BlockHandle<ProfileText> {
 public:
  ProfileText() = default;
  // Owned copies.
  ProfileText(std::string_view text) : BlockHandle(own(text)) {}
  ProfileText(const char* text) : ProfileText(std::string_view(text)) {}
  ProfileText(const std::string& text) : ProfileText(std::string_view(text)) {}

  std::string_view view() const {
    if (empty()) return {};
    return {reinterpret_cast<const char*>(address()) + sizeof(std::uint32_t), count()};
  }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return count(); }

  friend bool operator==(const ProfileText& left, std::string_view right) { return left.view() == right; }
  friend std::ostream& operator<<(std::ostream& out, const ProfileText& text);

 private:
  friend class ProfileStore;
  friend class profile_detail::BlockHandle<ProfileText>;
  // A block is the text's size, then its bytes.
  explicit ProfileText(std::uintptr_t block) : BlockHandle(block) {}

  // A new owned block holding `text`, marked as owned, or 0 for the empty text.
  static std::uintptr_t own(std::string_view text);
  static std::uintptr_t copy_block(std::uintptr_t address) { return own(ProfileText(address).view()); }
  static void free_block(std::uintptr_t address);
};

}  // namespace dad_package
