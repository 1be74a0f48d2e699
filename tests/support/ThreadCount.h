#pragma once
// OpenMP team sizes for the tests that show a result does not depend on the
// number of threads: they run the same computation with one thread and with
// every core, and compare.
#include <omp.h>

#include <algorithm>
#include <utility>

namespace testthreads {

// Every core the process may use, and at least 4 threads, so that the
// comparison with one thread splits the work several ways even on a two-core
// machine. More threads than cores is fine: the result must not change, only
// the time.
inline int AllCores() { return std::max(omp_get_num_procs(), 4); }

// Sets the OpenMP team size of the calling thread for its lifetime and puts the
// earlier size back at its end.
class ScopedThreadCount {
 public:
  explicit ScopedThreadCount(int threads) : mPrevious(omp_get_max_threads()) { omp_set_num_threads(threads); }
  ~ScopedThreadCount() { omp_set_num_threads(mPrevious); }
  ScopedThreadCount(const ScopedThreadCount&) = delete;
  ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

 private:
  int mPrevious;
};

// Team size of a parallel region started from the calling thread.
inline int TeamSize() {
  int size = 0;
#pragma omp parallel
  {
#pragma omp single
    size = omp_get_num_threads();
  }
  return size;
}

// Calls f() with the OpenMP team size of the calling thread set to n, and puts
// the earlier size back afterwards, also when f throws. Returns what f returns.
template <class F>
decltype(auto) RunWithThreads(int n, F&& f) {
  const ScopedThreadCount team(n);
  return std::forward<F>(f)();
}

}  // namespace testthreads
