#pragma once
// Thread counts of the tests that compare results across teams: one thread
// against every core of the machine, whatever OMP_NUM_THREADS the suite sets.
#include <omp.h>

// One thread, then as many as the machine has cores.
inline int AllCores() { return omp_get_num_procs(); }

// Sets the number of threads of the next parallel regions for its lifetime
// and restores the previous setting at its end.
class ScopedThreadCount {
 public:
  explicit ScopedThreadCount(int threads) : mPrevious(omp_get_max_threads()) { omp_set_num_threads(threads); }
  ~ScopedThreadCount() { omp_set_num_threads(mPrevious); }
  ScopedThreadCount(const ScopedThreadCount&) = delete;
  ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

 private:
  int mPrevious;
};
