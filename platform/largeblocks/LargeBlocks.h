#pragma once

#include <cstddef>

namespace platform {

// Blocks of operator new from this size on start on a huge-page boundary and are
// advised to the system for huge pages, where the program links
// tovrane_large_blocks (see LargeBlocks.cpp).
constexpr std::size_t kLargeBlockBytes = std::size_t{8} << 20;
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Whether this build's operator new is the one above (not in sanitizer builds, nor
// on systems without the advice).
bool LargeBlocksActive();

}  // namespace platform
