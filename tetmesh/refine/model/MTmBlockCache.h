#pragma once
// Reuse of short-lived heap blocks of one size. Cavities make and drop a few
// dozen boundary triangles (and the list entries holding them) per attempt,
// hundreds of thousands of times in a pass; a freed block is kept on a
// per-thread free list and handed out again, instead of a round trip through
// the general heap each time. The blocks a thread keeps go back to the heap
// when the thread ends. A block freed on another thread than the one that
// took it simply joins that thread's list.
#include <cstddef>
#include <new>

// Built for the address checker, every block goes straight to the heap, so
// that a use of a freed block is caught rather than hidden by reuse.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMTmBlockCacheOff = true;
#else
inline constexpr bool kMTmBlockCacheOff = false;
#endif

template <std::size_t Size>
class MTmBlockCache {
 public:
  static void* Take() {
    if (kMTmBlockCacheOff) return ::operator new(Size);
    List& list = Local();
    if (!list.head) return ::operator new(Size);
    Block* block = list.head;
    list.head = block->next;
    return block;
  }
  static void Give(void* memory) {
    if (!memory) return;
    if (kMTmBlockCacheOff) {
      ::operator delete(memory);
      return;
    }
    List& list = Local();
    auto* block = static_cast<Block*>(memory);
    block->next = list.head;
    list.head = block;
  }

 private:
  struct Block {
    Block* next;
  };
  static_assert(Size >= sizeof(Block), "a cached block holds at least a link");
  struct List {
    Block* head = nullptr;
    ~List() {
      while (head) {
        Block* next = head->next;
        ::operator delete(head);
        head = next;
      }
    }
  };
  static List& Local() {
    static thread_local List list;
    return list;
  }
};

// A standard allocator whose single-object requests go through the cache of
// their size (list and set entries); larger requests use the heap directly.
template <typename T>
class MTmCachedAllocator {
 public:
  using value_type = T;
  MTmCachedAllocator() noexcept = default;
  template <typename U>
  MTmCachedAllocator(const MTmCachedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n == 1) return static_cast<T*>(MTmBlockCache<sizeof(T)>::Take());
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n == 1) {
      MTmBlockCache<sizeof(T)>::Give(p);
    } else {
      ::operator delete(p);
    }
  }
  template <typename U>
  bool operator==(const MTmCachedAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const MTmCachedAllocator<U>&) const noexcept {
    return false;
  }
};
