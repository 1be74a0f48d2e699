#include "platform/Memory.h"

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

}  // namespace platform
