/*
 * Hands out zeroed blocks that can be freed one at a time or all together with their pool.
 * Allocate puts a header in front of each block and links it at the head of the pool's list.
 * Release and OwnerOf step back from the block to that header, so they accept only null or a
 * pointer that Allocate returned. Destroy frees whatever is still linked.
 */
#include "tetmesh/core/TetMesherPool.h"

#include <cstdlib>
#include <new>

namespace tetmesher {

// Placed in front of every block; 32 bytes keep the block 16-byte aligned.
struct TetMesherPool::Header {
  TetMesherPool* owner;
  Header* prev;
  Header* next;
  std::size_t size;
};

namespace {
long gLiveBlocks = 0;
}  // namespace

TetMesherPool* TetMesherPool::Create() { return new (std::nothrow) TetMesherPool(); }

void TetMesherPool::Destroy(TetMesherPool* pool) {
  if (pool == nullptr || pool == &Heap()) return;
  Header* h = pool->mFirst;
  while (h != nullptr) {
    Header* next = h->next;
    std::free(h);
    --gLiveBlocks;
    h = next;
  }
  delete pool;
}

TetMesherPool& TetMesherPool::Heap() {
  static TetMesherPool heap;
  return heap;
}

void* TetMesherPool::Allocate(std::size_t size) {
  // A countdown of 3 lets two calls pass and fails the third; it then rests at 0, so later calls
  // go through.
  if (mFailCountdown > 0 && --mFailCountdown == 0) return nullptr;
  void* raw = std::calloc(1, sizeof(Header) + size);
  if (raw == nullptr) return nullptr;
  Header* h = static_cast<Header*>(raw);
  h->owner = this;
  h->size = size;
  h->prev = nullptr;
  h->next = mFirst;
  if (mFirst != nullptr) mFirst->prev = h;
  mFirst = h;
  ++mLive;
  ++gLiveBlocks;
  return h + 1;
}

void TetMesherPool::Release(void* block) {
  if (block == nullptr) return;
  Header* h = static_cast<Header*>(block) - 1;
  TetMesherPool* pool = h->owner;
  if (h->prev != nullptr) h->prev->next = h->next;
  else pool->mFirst = h->next;
  if (h->next != nullptr) h->next->prev = h->prev;
  --pool->mLive;
  --gLiveBlocks;
  std::free(h);
}

TetMesherPool* TetMesherPool::OwnerOf(const void* block) {
  if (block == nullptr) return nullptr;
  return (static_cast<const Header*>(block) - 1)->owner;
}

long TetMesherPool::LiveBlocks() { return gLiveBlocks; }

}  // namespace tetmesher
