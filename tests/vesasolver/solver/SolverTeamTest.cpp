#include "vesasolver/solver/SolverTeam.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <thread>

#include "platform/LoadWatch.h"

using namespace solverteam;

// The team is the OpenMP limit cut to the idle cores, never below one thread.
TEST(SolverTeam, TeamFollowsTheIdleCores) {
  struct Case {
    int limit;
    double idle;
    int expected;
  };
  const Case cases[] = {{8, 0.0, 1},  {8, 0.4, 1}, {8, 3.4, 3}, {8, 3.6, 4}, {8, 7.9, 8},
                        {8, 12.0, 8}, {2, 5.0, 2}, {4, -1.0, 4}, {0, 5.0, 1}};
  for (const Case& c : cases) EXPECT_EQ(ChooseTeamSize(c.limit, c.idle), c.expected) << c.limit << " " << c.idle;
}

// Ticks this process spent itself count as available: a solve right after
// the process's own parallel work must not see its own threads as load.
TEST(SolverTeam, OwnTicksCountAsAvailable) {
  struct Case {
    unsigned long long idle, own, total;
    double expected;
  };
  const Case cases[] = {{0, 0, 800, 0.0}, {400, 0, 800, 4.0}, {0, 800, 800, 8.0},
                        {200, 400, 800, 6.0}, {700, 300, 800, 8.0}, {0, 0, 0, -1.0}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(AvailableCores(c.idle, c.own, c.total, 8.0), c.expected) << c.idle << " " << c.own << " " << c.total;
}

TEST(SolverTeam, IdleCoresWithinTheMachine) {
  const double idle = IdleCores();
  if (idle < 0.0) GTEST_SKIP() << "the system does not report core times";
  EXPECT_LE(idle, static_cast<double>(std::thread::hardware_concurrency()) + 1e-9);
}

// A solve's team applies to the calling thread only while the solve runs.
TEST(SolverTeam, ScopedTeamRestoresTheLimit) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(6);
  {
    const ScopedSolveTeam team;
    EXPECT_GE(team.Size(), 1);
    EXPECT_LE(team.Size(), 6);
    EXPECT_EQ(omp_get_max_threads(), team.Size());
    EXPECT_EQ(LastTeamSize(), team.Size());
  }
  EXPECT_EQ(omp_get_max_threads(), 6);
  const bool was = SetAdaptiveTeam(false);
  {
    const ScopedSolveTeam team;
    EXPECT_EQ(team.Size(), 6);
  }
  SetAdaptiveTeam(was);
  omp_set_num_threads(saved);
}

// A solve's iterations follow the watched cores up to the larger of the
// thread's limit and the run's limit, only while the solve runs, and not
// when following is off.
TEST(SolverTeam, ScopedTeamFollowsUpToTheRunLimit) {
  if (UserChoseWaiting()) GTEST_SKIP() << "the user's wait settings keep the limit";
  const int saved = omp_get_max_threads();
  const struct {
    int threadLimit, runLimit;
    bool following;
    int followLimit;
  } cases[] = {{4, 0, true, 4}, {2, 6, true, 6}, {6, 2, true, 6}, {4, 0, false, 0}, {1, 0, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threadLimit);
    SCOPED_TRACE(c.runLimit);
    omp_set_num_threads(c.threadLimit);
    SetRunLimit(c.runLimit);
    const bool was = SetFollowingTeam(c.following);
    {
      const ScopedSolveTeam team;
      EXPECT_EQ(platform::FollowLimit(), c.followLimit);
      EXPECT_GE(team.Size(), 1);
      EXPECT_LE(team.Size(), std::max(c.threadLimit, c.runLimit));
      // What the iterations do between steps.
      const int followed = platform::FollowedTeam(team.Size());
      if (c.followLimit == 0) EXPECT_EQ(followed, 0);
      EXPECT_LE(followed, c.followLimit);
      if (followed > 0) omp_set_num_threads(followed);
    }
    EXPECT_EQ(platform::FollowLimit(), 0);
    EXPECT_EQ(omp_get_max_threads(), c.threadLimit);
    SetFollowingTeam(was);
  }
  SetRunLimit(0);
  omp_set_num_threads(saved);
}
