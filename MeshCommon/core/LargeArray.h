#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// Blocks of at least LargeArrayAllocator's threshold: 2 MB aligned and offered
// for huge pages; released with LargeArrayFree.
void* LargeArrayAllocate(std::size_t bytes);
void LargeArrayFree(void* block) noexcept;

// Allocator of the mesh library's per-node and per-voxel arrays (tens to hundreds
// of megabytes on a 256^3 grid). Large blocks are aligned to 2 MB and offered to
// the kernel for huge pages, which cuts the cost of touching them for the first
// time by an order of magnitude. Default construction leaves the elements
// uninitialised, so that the users fill such arrays in parallel loops.
template <class T>
class LargeArrayAllocator {
 public:
  using value_type = T;
  static constexpr std::size_t kThreshold = std::size_t(4) << 20;

  LargeArrayAllocator() = default;
  template <class U>
  LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kThreshold) return std::allocator<T>().allocate(n);
    return static_cast<T*>(LargeArrayAllocate(bytes));
  }

  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kThreshold) {
      std::allocator<T>().deallocate(p, n);
    } else {
      LargeArrayFree(p);
    }
  }

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const LargeArrayAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const LargeArrayAllocator<U>&) const noexcept {
    return false;
  }
};

template <class T>
using LargeArray = std::vector<T, LargeArrayAllocator<T>>;

// Resizes the array to count elements and sets every one to value in a parallel
// loop, so that its pages are first touched by the threads that work on them.
template <class T>
void FillLargeArray(LargeArray<T>& array, std::size_t count, const T& value) {
  array.resize(count);
  T* data = array.data();
  const long n = static_cast<long>(count);
#pragma omp parallel for schedule(static)
  for (long i = 0; i < n; ++i) data[i] = value;
}
