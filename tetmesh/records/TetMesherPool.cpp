#include "tetmesh/records/TetMesherPool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Memory.h"

namespace tetmesher {

// Placed in front of every block; 16 bytes keep the block 16-byte aligned.
// A small block's class is its size in 16-byte units (1..kSmallClasses); a
// large block has class 0 and a LargeLinks record in front of its header.
struct TetMesherPool::Header {
  TetMesherPool* owner;
  std::uint64_t sizeClass;
};

// Links of a large block, in front of its header (16 bytes, so the block
// stays aligned): the pool frees the large blocks still live one by one.
struct TetMesherPool::LargeLinks {
  LargeLinks* prev;
  LargeLinks* next;
};

// A chunk of memory that small blocks are cut from; chunks are only freed
// with their pool.
struct TetMesherPool::Chunk {
  Chunk* next;
  std::size_t used;  // bytes handed out, from the end of this record
  std::size_t capacity;
  std::size_t pad;  // keeps the first slot 16-byte aligned
};

// A released small block waiting for reuse: the link sits in the block, the
// header stays as it was.
struct TetMesherPool::FreeSlot {
  FreeSlot* next;
};

// A huge-page chunk allocated ahead and the helper thread touching its
// pages; the chunk is the pool's only once the helper has been joined.
struct TetMesherPool::WarmChunk {
  void* block;
  std::thread helper;
};

namespace {
long gLiveBlocks = 0;
constexpr std::size_t kUnit = 16;
constexpr std::size_t kLine = 64;
// Chunks grow from 64 KB (small models stay small) to the huge-page size;
// those are aligned to it and offered huge pages, which saves translation
// misses when the insertion walks a mesh of a few hundred megabytes.
constexpr std::size_t kFirstChunkBytes = std::size_t(1) << 16;
constexpr std::size_t kHugePageBytes = platform::kHugePageBytes;
// The step at which the helper writes into a chunk ahead: one write per
// small page, so that the pages are in whether or not huge ones are given.
constexpr std::size_t kSmallPageBytes = std::size_t(1) << 12;

void TouchPages(void* block, std::size_t bytes) {
  volatile char* p = static_cast<volatile char*>(block);
  for (std::size_t at = 0; at < bytes; at += kSmallPageBytes) p[at] = 0;
}
}  // namespace

TetMesherPool* TetMesherPool::Create() { return new (std::nothrow) TetMesherPool(); }

void TetMesherPool::Destroy(TetMesherPool* pool) {
  if (pool == nullptr || pool == &Heap()) return;
  std::free(pool->TakeWarmChunk());
  for (LargeLinks* l = pool->mLarge; l != nullptr;) {
    LargeLinks* next = l->next;
    std::free(l);
    l = next;
  }
  for (Chunk* c = pool->mChunks; c != nullptr;) {
    Chunk* next = c->next;
    std::free(c);
    c = next;
  }
  gLiveBlocks -= pool->mLive;
  delete pool;
}

TetMesherPool& TetMesherPool::Heap() {
  static TetMesherPool heap;
  return heap;
}

void* TetMesherPool::AllocateSmall(std::size_t units) {
  FreeSlot*& freeList = mFree[units - 1];
  Header* h = nullptr;
  if (freeList != nullptr) {
    h = reinterpret_cast<Header*>(freeList) - 1;
    freeList = freeList->next;
    // The next allocation of this size reads the link in the new head, a
    // block released a while ago and often out of cache: its load starts
    // now, so that it overlaps with the caller's work on this block.
    if (freeList != nullptr) __builtin_prefetch(freeList);
  } else {
    const std::size_t bytes = (units + 1) * kUnit;
    if (mChunks == nullptr || mChunks->used + bytes > mChunks->capacity) {
      const std::size_t total =
          mChunks == nullptr ? kFirstChunkBytes : std::min(2 * (mChunks->capacity + sizeof(Chunk)), kHugePageBytes);
      const bool huge = total == kHugePageBytes;
      void* raw = huge ? TakeWarmChunk() : nullptr;
      if (raw == nullptr) {
        raw = huge ? platform::AllocateHugePageBlock(total) : std::malloc(total);
        if (raw == nullptr) return nullptr;
      }
      if (huge) WarmNextChunk();
      Chunk* chunk = static_cast<Chunk*>(raw);
      chunk->next = mChunks;
      chunk->used = 0;
      chunk->capacity = total - sizeof(Chunk);
      mChunks = chunk;
    }
    // A block whose stride is a whole number of cache lines, four or more,
    // starts on a line, so that a record laid out by lines (the tetrahedron)
    // keeps its fields together; the bytes skipped are not used again.
    if (bytes % kLine == 0 && bytes >= 4 * kLine) {
      const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(mChunks + 1) + mChunks->used + kUnit;
      const std::size_t skip = (kLine - at % kLine) % kLine;
      if (mChunks->used + skip + bytes <= mChunks->capacity) mChunks->used += skip;
    }
    h = reinterpret_cast<Header*>(reinterpret_cast<char*>(mChunks + 1) + mChunks->used);
    mChunks->used += bytes;
  }
  h->owner = this;
  h->sizeClass = units;
  std::memset(h + 1, 0, units * kUnit);
  return h + 1;
}

void* TetMesherPool::TakeWarmChunk() {
  if (mWarm == nullptr) return nullptr;
  if (mWarm->helper.joinable()) mWarm->helper.join();
  void* block = mWarm->block;
  delete mWarm;
  mWarm = nullptr;
  return block;
}

// The system clears a huge page when it is first written, which costs the
// thread that writes it about as much as filling the page with records:
// the helper takes that cost on another core. The heap pool lives until
// the process ends and never starts a helper.
void TetMesherPool::WarmNextChunk() {
  if (mWarm != nullptr || this == &Heap()) return;
  void* block = platform::AllocateHugePageBlock(kHugePageBytes);
  if (block == nullptr) return;
  WarmChunk* warm = new (std::nothrow) WarmChunk{block, std::thread()};
  if (warm == nullptr) {
    std::free(block);
    return;
  }
  try {
    warm->helper = std::thread(TouchPages, block, kHugePageBytes);
  } catch (const std::system_error&) {
    // Without a helper the chunk is still good: its pages come in as the
    // blocks are cut from it.
  }
  mWarm = warm;
}

void* TetMesherPool::Allocate(std::size_t size) {
  static_assert(sizeof(Header) == kUnit && sizeof(LargeLinks) == kUnit && sizeof(Chunk) % kUnit == 0,
                "blocks stay 16-byte aligned");
  if (mFailCountdown > 0 && --mFailCountdown == 0) return nullptr;
  const std::size_t units = size == 0 ? 1 : (size + kUnit - 1) / kUnit;
  void* block = nullptr;
  if (units <= kSmallClasses) {
    block = AllocateSmall(units);
  } else {
    void* raw = std::calloc(1, sizeof(LargeLinks) + sizeof(Header) + size);
    if (raw != nullptr) {
      LargeLinks* l = static_cast<LargeLinks*>(raw);
      l->prev = nullptr;
      l->next = mLarge;
      if (mLarge != nullptr) mLarge->prev = l;
      mLarge = l;
      Header* h = reinterpret_cast<Header*>(l + 1);
      h->owner = this;
      h->sizeClass = 0;
      block = h + 1;
    }
  }
  if (block == nullptr) return nullptr;
  ++mLive;
  ++gLiveBlocks;
  return block;
}

void TetMesherPool::Release(void* block) noexcept {
  if (block == nullptr) return;
  Header* h = static_cast<Header*>(block) - 1;
  TetMesherPool* pool = h->owner;
  if (h->sizeClass == 0) {
    LargeLinks* l = reinterpret_cast<LargeLinks*>(h) - 1;
    if (l->prev != nullptr) l->prev->next = l->next;
    else pool->mLarge = l->next;
    if (l->next != nullptr) l->next->prev = l->prev;
    std::free(l);
  } else {
    FreeSlot* slot = static_cast<FreeSlot*>(block);
    FreeSlot*& freeList = pool->mFree[h->sizeClass - 1];
    slot->next = freeList;
    freeList = slot;
  }
  --pool->mLive;
  --gLiveBlocks;
}

void TetMesherPool::SortFreeBlocks(std::size_t size) {
  const std::size_t units = size == 0 ? 1 : (size + kUnit - 1) / kUnit;
  if (units > kSmallClasses) return;
  FreeSlot*& head = mFree[units - 1];
  std::vector<FreeSlot*> slots;
  try {
    for (FreeSlot* s = head; s != nullptr; s = s->next) slots.push_back(s);
  } catch (const std::bad_alloc&) {
    return;
  }
  std::sort(slots.begin(), slots.end(), std::less<FreeSlot*>());
  FreeSlot* next = nullptr;
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
    (*it)->next = next;
    next = *it;
  }
  head = next;
}

void TetMesherPool::ReleaseSorted(void** blocks, std::size_t count) {
  if (count == 0) return;
  const std::uint64_t sizeClass = (static_cast<const Header*>(blocks[0]) - 1)->sizeClass;
  auto oneByOne = [this, blocks, count, sizeClass] {
    for (std::size_t i = 0; i < count; ++i) Release(blocks[i]);
    if (sizeClass != 0) SortFreeBlocks(sizeClass * kUnit);
  };
  if (sizeClass == 0 || sizeClass > kSmallClasses) {
    oneByOne();
    return;
  }
  std::sort(blocks, blocks + count, std::less<void*>());
  for (std::size_t i = 0; i < count; ++i) {
    const Header* h = static_cast<const Header*>(blocks[i]) - 1;
    if (h->owner != this || h->sizeClass != sizeClass) {
      oneByOne();
      return;
    }
  }
  // The blocks already free, merged with the new ones in address order.
  FreeSlot*& head = mFree[sizeClass - 1];
  std::vector<FreeSlot*> waiting;
  try {
    for (FreeSlot* s = head; s != nullptr; s = s->next) waiting.push_back(s);
  } catch (const std::bad_alloc&) {
    oneByOne();
    return;
  }
  std::sort(waiting.begin(), waiting.end(), std::less<FreeSlot*>());
  FreeSlot* next = nullptr;
  std::size_t i = count, j = waiting.size();
  while (i > 0 || j > 0) {
    FreeSlot* s;
    if (j == 0 || (i > 0 && std::less<void*>()(waiting[j - 1], blocks[i - 1])))
      s = static_cast<FreeSlot*>(blocks[--i]);
    else
      s = waiting[--j];
    s->next = next;
    next = s;
  }
  head = next;
  mLive -= static_cast<long>(count);
  gLiveBlocks -= static_cast<long>(count);
}

TetMesherPool* TetMesherPool::OwnerOf(const void* block) {
  if (block == nullptr) return nullptr;
  return (static_cast<const Header*>(block) - 1)->owner;
}

std::size_t TetMesherPool::BlockBytes(const void* block) {
  return (static_cast<const Header*>(block) - 1)->sizeClass * kUnit;
}

long TetMesherPool::LiveBlocks() { return gLiveBlocks; }

}  // namespace tetmesher
