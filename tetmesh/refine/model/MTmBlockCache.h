#pragma once
// Reuse of short-lived heap blocks of one size. Cavities make and drop a few
// dozen boundary triangles per attempt,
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
