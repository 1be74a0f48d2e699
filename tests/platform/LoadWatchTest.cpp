// The watch of the free cores: no measure without a watch, a measure within
// the machine once a window has passed, one sampling thread for nested
// watches, and a new watch right after the last one ended.
#include "platform/LoadWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/CpuTime.h"

namespace {

bool CountersGiven() {
  unsigned long long idle = 0, total = 0, own = 0;
  return platform::SystemCpuTicks(&idle, &total) && platform::ProcessCpuTicks(&own);
}

// Three windows, then, on a machine so busy that the sampling thread was late,
// until a measure is there (at most a few seconds more).
void WaitForAWindow() {
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * platform::kWindowMs));
  for (int wait = 0; wait < 100 && platform::WatchedFreeCores() < 0.0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(platform::kWindowMs));
}

}  // namespace

TEST(LoadWatch, NoMeasureWithoutAWatchAndNoTeamWithoutALimit) {
  platform::SetFollowLimit(4);
  EXPECT_LT(platform::WatchedFreeCores(), 0.0);
  EXPECT_EQ(platform::FollowedTeam(2), 0);
  platform::SetFollowLimit(0);
  EXPECT_EQ(platform::FollowLimit(), 0);
}

TEST(LoadWatch, NestedAndRestartedWatchesMeasureWithinTheMachine) {
  if (!CountersGiven()) GTEST_SKIP() << "the system does not report core times";
  const double cores = static_cast<double>(std::thread::hardware_concurrency());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      const platform::LoadWatch outer;
      {
        const platform::LoadWatch inner;
        WaitForAWindow();
        const double free = platform::WatchedFreeCores();
        EXPECT_GE(free, 0.0);
        EXPECT_LE(free, cores + 1e-9);
      }
      // The outer watch still samples after the inner one ended.
      WaitForAWindow();
      EXPECT_GE(platform::WatchedFreeCores(), 0.0);
      const struct {
        int limit, lowest, highest;
      } cases[] = {{0, 0, 0}, {1, 1, 1}, {3, 1, 3}, {64, 1, 64}};
      for (const auto& c : cases) {
        platform::SetFollowLimit(c.limit);
        const int team = platform::FollowedTeam(1);
        EXPECT_GE(team, c.lowest) << c.limit;
        EXPECT_LE(team, c.highest) << c.limit;
        if (c.limit > 1) EXPECT_LE(team, static_cast<int>(cores + 0.5)) << c.limit;
      }
      platform::SetFollowLimit(0);
    }
    // The last watch ended: no measure until the next one has a window.
    EXPECT_LT(platform::WatchedFreeCores(), 0.0);
  }
}

// The team shrinks as soon as the free cores round below it and grows only to
// whole free cores with the margin to spare.
TEST(LoadWatch, TeamShrinksAtOnceAndGrowsToWholeFreeCores) {
  const struct {
    int current, limit;
    double free;
    int expected;
  } cases[] = {
      {8, 8, 7.6, 8}, {8, 8, 7.4, 7}, {8, 8, 3.2, 3}, {8, 8, 0.2, 1},  // shrinking
      {1, 8, 1.6, 1}, {1, 8, 2.3, 2}, {2, 8, 3.2, 2}, {2, 8, 6.0, 5},   // growing
      {4, 8, 4.4, 4}, {4, 3, 6.0, 3}, {3, 0, 6.0, 0}, {3, 8, -1.0, 0},  // limits, no measure
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::FollowingTeam(c.current, c.limit, c.free), c.expected)
        << c.current << " " << c.limit << " " << c.free;
}
