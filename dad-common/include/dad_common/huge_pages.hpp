// Memory for large tables, backed by huge pages where the system leaves
// that to the program. A large link, and the thousands of object files it
// reads, fill tens of megabytes of fresh memory, and where transparent huge
// pages are enabled on request only, every 4 KiB page of it costs a fault
// of its own, each dearer than filling the page; a huge page turns 512 of
// those faults into one, and one TLB entry covers what took 512. Asking is
// only a hint: a refusal (another system, or no huge page free) changes
// nothing but speed. Where the system may compact memory to grant one (the
// default defrag setting, madvise), the first touch can wait for that; the
// faults saved outweigh it, in a large link's slowest runs too.
//
// What a fresh page costs is mostly the system clearing it, and a huge page
// is cleared whole the first time any byte of it is written. So huge pages
// are asked for only where the memory will be used: under the whole huge
// pages a table covers, never rounded up past its end.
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

// Memory for a table: one of a huge page or more starts on a huge-page
// boundary and asks for huge pages under the whole ones it covers, the rest
// of it taking small pages; a smaller one comes from the heap as usual.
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

// An arena for many buffers that live and die together, such as the object
// files of a link: each is cut from the end of the last chunk, and nothing
// is given back before the arena goes. Chunks double in size; the small
// first ones come from the heap, so a few files take no more than they
// need, and from a huge page up they are whole huge pages, which the files
// fill front to back, so none is cleared but for the files it holds. Every
// buffer starts on a 16-byte boundary whatever the size of the one before:
// tables in a file keep their alignment, and libelf reads them in place.
class HugePageArena final : public std::pmr::memory_resource {
 public:
  HugePageArena() = default;
  HugePageArena(const HugePageArena&) = delete;
  HugePageArena& operator=(const HugePageArena&) = delete;
  ~HugePageArena() override;

 private:
  struct Chunk {
    std::byte* data;
    std::size_t size;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
  // Starts a chunk that holds at least `bytes` aligned to `alignment`.
  void add_chunk(std::size_t bytes, std::size_t alignment);

  std::vector<Chunk> chunks_;
  std::size_t used_ = 0;  // of the last chunk
};

}  // namespace dad_common
