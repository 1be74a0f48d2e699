#include "MeshCommon/core/LargeArray.h"

#include <cstdlib>
#include <new>

#include "platform/Memory.h"

void* LargeArrayAllocate(std::size_t bytes) {
  constexpr std::size_t huge = LargeArrayAllocator<char>::kHugePage;
  const std::size_t rounded = (bytes + huge - 1) / huge * huge;
  void* p = std::aligned_alloc(huge, rounded);
  if (!p) throw std::bad_alloc();
  platform::OfferHugePages(p, rounded);
  return p;
}

void LargeArrayFree(void* block) noexcept { std::free(block); }
