#pragma once
// Zero-filled memory for the records of the mesher core.
//
// Every model owns one pool. Small blocks are cut from large chunks, sorted
// by size in 16-byte steps; a released block waits on the free list of its
// size for the next allocation of that size, so allocation and release take
// constant time. Each block carries a small header naming the pool it came
// from, so a block can be given back without knowing its model
// (the cell-list helpers take no model) and the pool can free whatever is
// still live when the model goes: deleted tetrahedra keep their record while
// the model lives (unless the model says that nothing refers to them), and
// nothing outlives it. Records that must outlive a model
// (the extra points handed from one meshing attempt to the next, and their
// cells) come from the process-wide heap pool, which is never freed in bulk.
//
// Pools are not thread-safe: one thread works on one model, and only one
// meshing call runs at a time. Once a pool takes huge-page chunks it
// allocates the next chunk ahead and has a short-lived helper thread touch
// its pages, so that the system clears them while the model's thread fills
// the chunk before; the model's thread waits for the helper before it cuts
// a block from that chunk, so no block is ever shared.
#include <cstddef>

namespace tetmesher {

class TetMesherPool {
 public:
  // A new, empty pool; null when the allocation fails.
  static TetMesherPool* Create();
  // Frees every block still live in the pool, then the pool.
  static void Destroy(TetMesherPool* pool);
  // The process-wide pool of blocks that outlive every model.
  static TetMesherPool& Heap();

  // A zero-filled block of size bytes, or null when the allocation fails
  // (also when a planted failure is due).
  void* Allocate(std::size_t size);
  // Gives a block back to the pool it came from; null is ignored.
  static void Release(void* block) noexcept;
  // The pool that a block came from.
  static TetMesherPool* OwnerOf(const void* block);
  // The bytes a block of at most 512 bytes holds (its size rounded up to 16);
  // 0 for a larger block.
  static std::size_t BlockBytes(const void* block);

  // Puts the released blocks of the size class of size bytes in address
  // order, so that the next allocations of that size come one after another
  // in memory: records made in a run then sit side by side, and a later walk
  // over them in that order reads memory in sequence instead of jumping
  // through the pool. Leaves the order as it was when the scratch space for
  // the sort cannot be had.
  void SortFreeBlocks(std::size_t size);
  // Releases the blocks (each from this pool, all of one size of at most
  // 512 bytes) and puts the released blocks of that size in address order:
  // the free list that releasing them one by one and SortFreeBlocks leave,
  // without following that list through every block just released. Sorts
  // the array. Blocks that break the terms are released one by one and
  // sorted after all.
  void ReleaseSorted(void** blocks, std::size_t count);

  // Blocks handed out by this pool and not released yet.
  long LiveRecords() const { return mLive; }
  // Makes the n-th allocation from now fail (1 = the next one); 0 cancels.
  void FailAllocation(long n) { mFailCountdown = n; }

  // Blocks of all pools, the heap pool included, not released yet.
  static long LiveBlocks();

  TetMesherPool(const TetMesherPool&) = delete;
  TetMesherPool& operator=(const TetMesherPool&) = delete;

 private:
  // Blocks up to this many 16-byte units come from chunks.
  static constexpr std::size_t kSmallClasses = 32;
  struct Header;
  struct LargeLinks;
  struct Chunk;
  struct FreeSlot;
  struct WarmChunk;
  TetMesherPool() = default;
  ~TetMesherPool() = default;
  void* AllocateSmall(std::size_t units);
  // The chunk allocated ahead, once its pages are in (null when there is
  // none), and the start of the next one.
  void* TakeWarmChunk();
  void WarmNextChunk();

  Chunk* mChunks = nullptr;
  LargeLinks* mLarge = nullptr;
  FreeSlot* mFree[kSmallClasses] = {};
  WarmChunk* mWarm = nullptr;
  long mLive = 0;
  long mFailCountdown = 0;
};

}  // namespace tetmesher
