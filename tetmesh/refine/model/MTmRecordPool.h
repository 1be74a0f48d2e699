#pragma once
// Blocks of one record type's size for records made by the hundred thousand
// and rarely freed (tetrahedra, nodes), cut from chunks of one huge page. A
// freed block is the first one taken again; the chunks go back to the heap
// when the last block does, so a finished model leaves nothing behind. One
// lock guards a pool, as models may live on several threads.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/Memory.h"

template <std::size_t Size, std::size_t Align>
class MTmRecordPool {
 public:
  void* Take() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (kOwnBlocks) {
      ++taken_;
      return ::operator new(sizeof(Block));
    }
    if (!free_) AddChunk();
    Block* block = free_;
    free_ = block->next;
    ++taken_;
    return block;
  }
  void Give(void* memory) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (kOwnBlocks) {
      --taken_;
      ::operator delete(memory);
      return;
    }
    auto* block = static_cast<Block*>(memory);
    block->next = free_;
    free_ = block;
    if (--taken_ == 0) {
      chunks_.clear();
      free_ = nullptr;
    }
  }
  // Blocks taken and not given back.
  std::size_t Taken() {
    std::lock_guard<std::mutex> hold(mutex_);
    return taken_;
  }

 private:
  // Built for the address checker, every record takes its own heap block,
  // so that a use of a freed record is caught rather than hidden by the
  // reuse of pool blocks.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool kOwnBlocks = true;
#else
  static constexpr bool kOwnBlocks = false;
#endif
  union Block {
    Block* next;
    alignas(Align) unsigned char bytes[Size];
  };
  // A chunk is one huge page (2 MB on x86-64), offered to the system as
  // such: the refiner takes chunks by the hundred while the mesh grows, and
  // each 4 KB page of them would otherwise cost a fault of its own.
  static constexpr std::size_t kChunkBytes = platform::kHugePageBytes;
  static constexpr std::size_t kChunkBlocks = kChunkBytes / sizeof(Block);
  struct FreeChunk {
    void operator()(Block* chunk) const { std::free(chunk); }
  };

  void AddChunk() {
    void* memory = platform::AllocateHugePageBlock(kChunkBytes);
    if (!memory) throw std::bad_alloc();
    chunks_.emplace_back(static_cast<Block*>(memory));
    Block* chunk = chunks_.back().get();
    // Linked so that the chunk is handed out from its start.
    for (std::size_t i = kChunkBlocks; i-- > 0;) {
      chunk[i].next = free_;
      free_ = &chunk[i];
    }
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Block, FreeChunk>> chunks_;
  Block* free_ = nullptr;
  std::size_t taken_ = 0;
};

// The one pool of a record type, for the type's operator new and delete.
// Never destroyed: records of static models may outlive any static pool.
template <class Record>
MTmRecordPool<sizeof(Record), alignof(Record)>& MTmPoolOf() {
  static auto* pool = new MTmRecordPool<sizeof(Record), alignof(Record)>();
  return *pool;
}

// A record's block from its pool; other sizes (a derived type) from the heap.
template <class Record>
void* MTmTakeRecord(std::size_t size) {
  return size == sizeof(Record) ? MTmPoolOf<Record>().Take() : ::operator new(size);
}

template <class Record>
void MTmGiveRecord(void* block, std::size_t size) {
  if (!block) return;
  if (size == sizeof(Record)) {
    MTmPoolOf<Record>().Give(block);
  } else {
    ::operator delete(block);
  }
}
