// madvise(MADV_HUGEPAGE) over whole 2 MiB pages. A table is never rounded up
// to a whole huge page: the memory past its end would be cleared and never
// used, and clearing is most of what a fresh page costs. A table under a
// huge page comes from the heap, as it could not fill one.
#include "dad_common/huge_pages.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <tuple>

namespace dad_common {

namespace {

constexpr std::size_t huge_page = std::size_t{1} << 21;

// The arena's first chunk, its largest and the alignment every buffer in it
// gets at least.
constexpr std::size_t first_chunk = std::size_t{1} << 16;
constexpr std::size_t largest_chunk = std::size_t{1} << 26;
constexpr std::size_t least_alignment = alignof(std::max_align_t);

std::size_t round_up(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

}  // namespace

void prefer_huge_pages(const void* data, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + huge_page - 1) & ~std::uintptr_t{huge_page - 1};
  const std::uintptr_t last = (start + bytes) & ~std::uintptr_t{huge_page - 1};
  if (data == nullptr || last <= first) return;
  // Only a hint: a failure leaves ordinary pages.
  std::ignore = ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void* allocate_table(std::size_t bytes, std::size_t alignment) {
  if (bytes < huge_page || alignment > huge_page) return ::operator new (bytes, std::align_val_t{alignment});
  void* data = nullptr;
  if (::posix_memalign(&data, huge_page, bytes) != 0) throw std::bad_alloc();
  prefer_huge_pages(data, bytes);
  return data;
}

void deallocate_table(void* data, std::size_t bytes, std::size_t alignment) noexcept {
  if (bytes < huge_page || alignment > huge_page) return ::operator delete (data, std::align_val_t{alignment});
  std::free(data);
}

HugePageArena::~HugePageArena() {
  for (const Chunk& chunk : chunks_) deallocate_table(chunk.data, chunk.size, least_alignment);
}

void* HugePageArena::do_allocate(std::size_t bytes, std::size_t alignment) {
  alignment = std::max(alignment, least_alignment);
  if (!chunks_.empty()) {
    const Chunk& chunk = chunks_.back();
    const auto start = reinterpret_cast<std::uintptr_t>(chunk.data);
    const std::size_t offset = round_up(start + used_, alignment) - start;
    if (offset <= chunk.size && chunk.size - offset >= bytes) {
      used_ = offset + bytes;
      return chunk.data + offset;
    }
  }
  add_chunk(bytes, alignment);
  return do_allocate(bytes, alignment);
}

// The first chunk is small; each after it is twice the last, and a huge
// page at least, or what the buffer needs if that is more: from a huge page
// up, a whole number of them.
void HugePageArena::add_chunk(std::size_t bytes, std::size_t alignment) {
  if (alignment > huge_page || bytes > std::numeric_limits<std::size_t>::max() / 2 - huge_page) {
    throw std::bad_alloc();
  }
  const std::size_t needed = bytes + alignment;
  std::size_t size = chunks_.empty() ? first_chunk : std::clamp(chunks_.back().size * 2, huge_page, largest_chunk);
  size = std::max(size, needed);
  if (size >= huge_page) size = round_up(size, huge_page);
  chunks_.reserve(chunks_.size() + 1);
  chunks_.push_back({static_cast<std::byte*>(allocate_table(size, least_alignment)), size});
  used_ = 0;
}

}  // namespace dad_common
