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

void WaitForAWindow() { std::this_thread::sleep_for(std::chrono::milliseconds(3 * platform::kWindowMs)); }

}  // namespace

TEST(LoadWatch, NoMeasureWithoutAWatchAndNoTeamWithoutALimit) {
  platform::SetFollowLimit(4);
  EXPECT_LT(platform::WatchedFreeCores(), 0.0);
  EXPECT_EQ(platform::FollowedTeam(), 0);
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
        const int team = platform::FollowedTeam();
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
