#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

namespace tetmesher {

// Large blocks of working memory that the passes of a model take and give
// back. A large array allocated fresh costs a page fault and the clearing of
// a page for every 4 KiB the first time it is written, and the passes make
// and drop arrays of the size of the mesh one after another: the blocks
// given back are kept here, so that a later array of up to their size takes
// pages that are already mapped. Blocks below kMinBytes come from the heap
// as usual. The store frees what it keeps when it goes (with its model). The
// idle blocks keep at most kMaxKept bytes of touched pages: past that, the
// block given back longest ago goes back to the heap first.
//
// The pages of a block's part not written before are mapped by a helper
// thread, from the end of the part towards its start, while the caller fills
// the block from its start: the faults and the clearing of those pages then
// cost another core. The helper stops when the block is given back.
class ScratchStore {
 public:
  static constexpr std::size_t kMinBytes = std::size_t{1} << 18;
  static constexpr std::size_t kMaxKept = std::size_t{192} << 20;
  // New parts of at least this many bytes are mapped ahead.
  static constexpr std::size_t kPrefaultBytes = std::size_t{1} << 20;

  ScratchStore();
  ScratchStore(const ScratchStore&) = delete;
  ScratchStore& operator=(const ScratchStore&) = delete;
  ~ScratchStore();

  // Room for at least bytes bytes, aligned to 64; a kept block when one is
  // large enough and not more than twice as large, else a new one.
  void* Take(std::size_t bytes);
  // A block from Take with the size it was asked for; null does nothing.
  void Give(void* block, std::size_t bytes);
  // The bytes of the idle blocks' pages touched so far.
  std::size_t KeptBytes() const;

 private:
  struct Header {
    std::size_t capacity;  // usable bytes after the header
    std::size_t touched;   // the most bytes asked of the block so far
  };
  struct Prefault;
  struct Kept {
    char* block;          // at its header
    std::uint64_t given;  // when it was given back
  };
  static constexpr std::size_t kHeader = 64;
  // Called with the mutex held.
  void StartPrefault(char* block, std::size_t from, std::size_t to);
  void StopPrefault(char* block);
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Prefault>> prefaults_;  // helpers not joined yet
  std::multimap<std::size_t, Kept> kept_;  // by capacity
  std::size_t keptBytes_ = 0;
  std::uint64_t gives_ = 0;
};

// An allocator that takes large arrays from a store (and ordinary ones from
// the heap); without a store every array comes from the heap.
template <class T>
class ScratchAllocator {
 public:
  using value_type = T;
  ScratchAllocator() noexcept = default;
  explicit ScratchAllocator(ScratchStore* store) noexcept : store_(store) {}
  template <class U>
  ScratchAllocator(const ScratchAllocator<U>& other) noexcept : store_(other.Store()) {}

  T* allocate(std::size_t n) {
    if (store_ != nullptr) return static_cast<T*>(store_->Take(n * sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (store_ != nullptr)
      store_->Give(p, n * sizeof(T));
    else
      std::allocator<T>().deallocate(p, n);
  }
  ScratchStore* Store() const noexcept { return store_; }
  friend bool operator==(const ScratchAllocator& a, const ScratchAllocator& b) noexcept {
    return a.store_ == b.store_;
  }
  friend bool operator!=(const ScratchAllocator& a, const ScratchAllocator& b) noexcept {
    return a.store_ != b.store_;
  }

 private:
  ScratchStore* store_ = nullptr;
};

template <class T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

// An array of count elements of a trivial type left unset (every element is
// written before it is read), from a store when one is given.
template <class T>
class ScratchArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  ScratchArray() = default;
  ScratchArray(ScratchStore* store, std::size_t count) { Reset(store, count); }
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;
  ~ScratchArray() { Release(); }
  void Reset(ScratchStore* store, std::size_t count) {
    Release();
    store_ = store;
    count_ = count;
    data_ = ScratchAllocator<T>(store_).allocate(count_ == 0 ? 1 : count_);
  }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* get() { return data_; }
  const T* get() const { return data_; }

 private:
  void Release() {
    if (data_ != nullptr) ScratchAllocator<T>(store_).deallocate(data_, count_ == 0 ? 1 : count_);
    data_ = nullptr;
  }
  ScratchStore* store_ = nullptr;
  T* data_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace tetmesher
