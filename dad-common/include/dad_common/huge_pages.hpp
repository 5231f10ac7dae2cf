// Memory for large tables, backed by huge pages where the system leaves
// that to the program. A large link, and the thousands of object files it
// reads, fill tens of megabytes of fresh memory, and where transparent huge
// pages are enabled on request only, every 4 KiB page of it costs a fault
// of its own, each dearer than filling the page; a huge page turns 512 of
// those faults into one, and one TLB entry covers what took 512. Asking is
// only a hint: a refusal (another system, or no huge page free) changes
// nothing but speed.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace dad_common {

// Asks for huge pages under the whole huge pages that `bytes` at `data`
// cover, before they are first written.
void prefer_huge_pages(const void* data, std::size_t bytes);

// vector.reserve(count), the new buffer backed by huge pages: for buffers
// that must be plain vectors, such as those handed to the caller.
template <typename T, typename Allocator>
void reserve_huge(std::vector<T, Allocator>& vector, std::size_t count) {
  vector.reserve(count);
  prefer_huge_pages(vector.data(), count * sizeof(T));
}

// Memory for a table: a buffer of a megabyte or more starts on a huge-page
// boundary, is rounded up to whole huge pages and asks for them; a smaller
// one comes from the heap as usual.
[[nodiscard]] void* allocate_table(std::size_t bytes, std::size_t alignment);
void deallocate_table(void* data, std::size_t bytes, std::size_t alignment) noexcept;

template <typename T>
struct TableAllocator {
  using value_type = T;
  TableAllocator() = default;
  template <typename U>
  TableAllocator(const TableAllocator<U>&) {}
  T* allocate(std::size_t count) { return static_cast<T*>(allocate_table(count * sizeof(T), alignof(T))); }
  void deallocate(T* data, std::size_t count) noexcept { deallocate_table(data, count * sizeof(T), alignof(T)); }
  bool operator==(const TableAllocator&) const = default;
};

// The vector of a large table.
template <typename T>
using Table = std::vector<T, TableAllocator<T>>;

// The same memory for an arena's chunks.
class TableMemory final : public std::pmr::memory_resource {
  void* do_allocate(std::size_t bytes, std::size_t alignment) override { return allocate_table(bytes, alignment); }
  void do_deallocate(void* data, std::size_t bytes, std::size_t alignment) override {
    deallocate_table(data, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace dad_common
