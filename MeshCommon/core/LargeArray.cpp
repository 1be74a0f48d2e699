/*
 * Obtains huge page blocks for large arrays, reporting failure as std::bad_alloc, and releases
 * them with std::free.
 */
#include "MeshCommon/core/LargeArray.h"

#include <cstdlib>
#include <new>

#include "platform/Memory.h"

void* LargeArrayAllocate(std::size_t bytes) {
  void* p = platform::AllocateHugePageBlock(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

void LargeArrayFree(void* block) noexcept { std::free(block); }
