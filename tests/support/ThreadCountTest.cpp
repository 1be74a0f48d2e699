#include <gtest/gtest.h>

#include <omp.h>

#include <stdexcept>

#include "tests/support/ThreadCount.h"

using testthreads::AllCores;
using testthreads::RunWithThreads;

using testthreads::TeamSize;

TEST(ThreadCount, AllCoresCoversTheMachineAndSplitsTheWorkSeveralWays) {
  EXPECT_GE(AllCores(), omp_get_num_procs());
  EXPECT_GE(AllCores(), 4);
}

// The computation runs with the team asked for, and the earlier limit is back
// afterwards, whether it returns or throws.
TEST(ThreadCount, RunWithThreadsSetsTheTeamAndRestoresTheLimit) {
  const int saved = omp_get_max_threads();
  for (int n : {1, 3, AllCores()}) {
    EXPECT_EQ(RunWithThreads(n, TeamSize), n);
    EXPECT_EQ(omp_get_max_threads(), saved) << n;
    EXPECT_THROW(RunWithThreads(n,
                                []() -> int {
                                  omp_set_num_threads(7);
                                  throw std::runtime_error("stop");
                                }),
                 std::runtime_error);
    EXPECT_EQ(omp_get_max_threads(), saved) << n;
  }
}
