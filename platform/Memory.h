#pragma once
// Hints to the system about how memory is used.
#include <cstddef>

namespace platform {

// Offers a block for huge pages (2 MB on x86-64), which saves translation misses
// when grid-sized arrays are swept. The block should start and end on a huge-page
// boundary. Only a hint: where the system has no such pages nothing happens.
void OfferHugePages(void* block, std::size_t bytes);

// The size of a huge page on x86-64.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Has the system map the whole pages within [block, block + bytes) for
// writing without changing what they hold, so that later writes take no
// page fault. Returns false where the system cannot (the pages then come in
// as they are first written). Safe while other threads use the memory.
[[nodiscard]] bool PrefaultPages(void* block, std::size_t bytes);

// A block of at least bytes, rounded up to whole huge pages, starting on a
// huge-page boundary and offered huge pages; released with std::free. Null
// when the heap has no such block.
void* AllocateHugePageBlock(std::size_t bytes);

}  // namespace platform
