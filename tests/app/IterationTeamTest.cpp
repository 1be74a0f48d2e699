// The OpenMP team of an iteration: cut to the free cores at most to the
// user's limit, applied to the calling thread's parallel regions, and the
// user's limit back afterwards; a user's own wait settings keep the limit.
#include "app/IterationTeam.h"

#include <gtest/gtest.h>
#include <omp.h>

#include "platform/FileSystem.h"
#include "tests/support/ThreadCount.h"
#include "platform/Process.h"


TEST(IterationTeam, TeamIsCutWithinTheLimitAndTheLimitComesBack) {
  const int limit = omp_get_max_threads();
  const struct {
    const char* userVariable;  // a wait setting of the user's, or none
    int limit;
  } cases[] = {{nullptr, limit}, {nullptr, 3}, {nullptr, 1}, {"OMP_DYNAMIC", limit}, {"GOMP_SPINCOUNT", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userVariable ? c.userVariable : "no user setting");
    SCOPED_TRACE(c.limit);
    if (c.userVariable) {
      ASSERT_TRUE(platform::SetEnvironment(c.userVariable, "0"));
    }
    omp_set_num_threads(c.limit);
    {
      IterationTeam team;
      EXPECT_EQ(team.Limit(), c.limit);
      // The first iteration measures a short window, the next ones the time
      // since the previous start, which this loop keeps busy.
      for (int iteration = 0; iteration < 3; ++iteration) {
        const int size = team.Start();
        EXPECT_GE(size, 1);
        EXPECT_LE(size, c.limit);
        if (c.userVariable || c.limit == 1) {
          EXPECT_EQ(size, c.limit);
        }
        EXPECT_EQ(omp_get_max_threads(), size);
        EXPECT_EQ(testthreads::TeamSize(), size);
        volatile double sink = 0;
        for (int k = 0; k < 20000000; ++k) sink = sink + k;
      }
    }
    EXPECT_EQ(omp_get_max_threads(), c.limit);
    if (c.userVariable) {
      ASSERT_TRUE(platform::RemoveEnvironment(c.userVariable));
    }
  }
  omp_set_num_threads(limit);
}
