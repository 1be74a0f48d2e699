/*
 * Turns page-backing requests into madvise calls on Linux, and allocates blocks whose start and
 * length both suit huge pages.
 */
#include "platform/Memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace platform {

void OfferHugePages(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  madvise(block, bytes, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

bool PrefaultPages(void* block, std::size_t bytes) {
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14 on
#endif
  constexpr std::uintptr_t kPage = 4096;
  // The start rounds up and the end down, so pages shared with neighbouring memory are left out:
  // 10000 bytes at address 5000 give the range 8192 to 12288.
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kPage - 1);
  // A block without one whole page inside it, 0 bytes included, has nothing to map and counts as
  // success.
  if (to <= from) return true;
  return madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0;
#else
  (void)block;
  (void)bytes;
  return false;
#endif
}

void* AllocateHugePageBlock(std::size_t bytes) {
  // Rounds up to a multiple of the alignment, as C11 asked of aligned_alloc: 3 MiB becomes 4 MiB.
  const std::size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  void* block = std::aligned_alloc(kHugePageBytes, rounded);
  if (block) OfferHugePages(block, rounded);
  return block;
}

}  // namespace platform
