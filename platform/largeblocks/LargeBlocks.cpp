// The program's operator new: blocks of kLargeBlockBytes and more start on a huge-page
// boundary and ask the system to back them with huge pages.
//
// A design iteration allocates and clears its solver's vectors, result fields and
// voxel arrays afresh, some hundreds of megabytes, much of it memory the C library
// has given back to the system since the last iteration. Each fresh 4 KiB page costs
// a fault; on virtual machines that is about ten microseconds, some 2.6 ms per
// megabyte, more than clearing it. A 2 MiB page takes one fault for 512 of them.
// Where the system gives transparent huge pages on request (the usual setting) the
// advice is that request; where it gives none, the advice changes nothing and the
// block is an ordinary one.
//
// Linked into the program and its benchmarks only (tovrane_large_blocks); memory of
// these operators is freed by free(), as that of the library's own. Left out of
// sanitizer builds, whose allocators track new and delete themselves.
#include "platform/largeblocks/LargeBlocks.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVRANE_LARGE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOVRANE_LARGE_BLOCKS 0
#endif
#endif
#if !defined(TOVRANE_LARGE_BLOCKS) && defined(__linux__)
#define TOVRANE_LARGE_BLOCKS 1
#elif !defined(TOVRANE_LARGE_BLOCKS)
#define TOVRANE_LARGE_BLOCKS 0
#endif

namespace platform {

bool LargeBlocksActive() { return TOVRANE_LARGE_BLOCKS != 0; }

}  // namespace platform

#if TOVRANE_LARGE_BLOCKS

namespace {

void* Allocate(std::size_t size) noexcept {
  if (size < platform::kLargeBlockBytes) return std::malloc(size == 0 ? 1 : size);
  void* block = nullptr;
  if (posix_memalign(&block, platform::kHugePageBytes, size) != 0) return nullptr;
  // Only whole huge pages within the block can be backed by one; an error (no
  // transparent huge pages) leaves ordinary pages.
  const std::size_t whole = size & ~(platform::kHugePageBytes - 1);
  static_cast<void>(madvise(block, whole, MADV_HUGEPAGE));
  return block;
}

void* AllocateOrThrow(std::size_t size) {
  for (;;) {
    if (void* block = Allocate(size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return AllocateOrThrow(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return AllocateOrThrow(size);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

#endif
