// The OpenMP team of an iteration: cut to the free cores at most to the
// user's limit, applied to the calling thread's parallel regions, the user's
// limit as the solves' run limit while it lives, and the user's limit back
// afterwards; a user's own wait settings keep the limit.
#include "app/IterationTeam.h"

#include <gtest/gtest.h>
#include <omp.h>

#include "tests/support/ThreadCount.h"
#include "vesasolver/solver/SolverTeam.h"


// The user's wait settings are read once a process (the test runner sets
// OMP_WAIT_POLICY for every test, so under it the limit stays); setting one
// later in the process changes nothing, so the cases are the limits alone.
TEST(IterationTeam, TeamIsCutWithinTheLimitAndTheLimitComesBack) {
  const int limit = omp_get_max_threads();
  const bool userChose = solverteam::UserChoseWaiting();
  for (const int userLimit : {limit, 3, 1}) {
    SCOPED_TRACE(userLimit);
    omp_set_num_threads(userLimit);
    {
      IterationTeam team;
      EXPECT_EQ(team.Limit(), userLimit);
      // While the team lives a solve may grow to the user's limit.
      if (!userChose && userLimit > 1) EXPECT_EQ(solverteam::RunLimit(), userLimit);
      // The first iteration measures a short window, the next ones the last
      // moments of the watch, which this loop keeps busy.
      for (int iteration = 0; iteration < 3; ++iteration) {
        const int size = team.Start();
        EXPECT_GE(size, 1);
        EXPECT_LE(size, userLimit);
        if (userChose || userLimit == 1) {
          EXPECT_EQ(size, userLimit);
        }
        EXPECT_EQ(omp_get_max_threads(), size);
        EXPECT_EQ(testthreads::TeamSize(), size);
        volatile double sink = 0;
        for (int k = 0; k < 20000000; ++k) sink = sink + k;
      }
    }
    EXPECT_EQ(omp_get_max_threads(), userLimit);
    EXPECT_EQ(solverteam::RunLimit(), 0);
  }
  omp_set_num_threads(limit);
}
