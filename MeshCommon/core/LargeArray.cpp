#include "MeshCommon/core/LargeArray.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void* LargeArrayAllocate(std::size_t bytes) {
  constexpr std::size_t huge = LargeArrayAllocator<char>::kHugePage;
  const std::size_t rounded = (bytes + huge - 1) / huge * huge;
  void* p = std::aligned_alloc(huge, rounded);
  if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
}

void LargeArrayFree(void* block) noexcept { std::free(block); }
