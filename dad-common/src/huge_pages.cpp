// madvise(MADV_HUGEPAGE) over whole 2 MiB pages. Tables of a megabyte or
// more are rounded up to whole huge pages, since one fault that clears 2 MiB
// costs less than the 256 faults of a megabyte in small pages; smaller ones
// would clear more than they save.
#include "dad_common/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace dad_common {

namespace {

constexpr std::size_t huge_page = std::size_t{1} << 21;
constexpr std::size_t large_table = std::size_t{1} << 20;

}  // namespace

void prefer_huge_pages(const void* data, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + huge_page - 1) & ~std::uintptr_t{huge_page - 1};
  const std::uintptr_t last = (start + bytes) & ~std::uintptr_t{huge_page - 1};
  if (data == nullptr || last <= first) return;
  // Only a hint: a failure leaves ordinary pages.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void* allocate_table(std::size_t bytes, std::size_t alignment) {
  if (bytes < large_table || alignment > huge_page) return ::operator new (bytes, std::align_val_t{alignment});
  const std::size_t rounded = (bytes + huge_page - 1) & ~(huge_page - 1);
  void* data = std::aligned_alloc(huge_page, rounded);
  if (data == nullptr) throw std::bad_alloc();
  prefer_huge_pages(data, rounded);
  return data;
}

void deallocate_table(void* data, std::size_t bytes, std::size_t alignment) noexcept {
  if (bytes < large_table || alignment > huge_page) return ::operator delete (data, std::align_val_t{alignment});
  std::free(data);
}

}  // namespace dad_common
