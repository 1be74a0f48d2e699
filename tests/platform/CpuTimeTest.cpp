#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/CpuTime.h"

namespace {

TEST(CpuTime, SystemTicksCountIdleAndWaitingAgainstTheFirstEightColumns) {
  struct Case {
    std::string text;
    bool parsed;
    unsigned long long idle, total;
  };
  const Case cases[] = {
      // user nice system idle iowait irq softirq steal guest guest_nice
      {"cpu  100 20 30 400 50 6 7 8 900 1000\ncpu0 1 2 3 4 5 6 7 8 9 10\n", true, 450, 621},
      {"cpu 1 2 3 4 5\n", true, 9, 15},
      {"cpu 1 2 3 4 5 6 7\n", true, 9, 28},
      {"cpu 1 2 3 4\n", false, 0, 0},  // no iowait column
      {"intr 1 2 3 4 5 6\n", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned long long idle = 0, total = 0;
    ASSERT_EQ(platform::ParseSystemCpuTicks(c.text, &idle, &total), c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(idle, c.idle);
    EXPECT_EQ(total, c.total);
  }
}

TEST(CpuTime, ProcessTicksAreUserAndSystemTimeCountedFromTheLastParenthesis) {
  struct Case {
    std::string text;
    bool parsed;
    unsigned long long ticks;
  };
  const Case cases[] = {
      {"4242 (tovrane) R 1 4242 4242 0 -1 4194304 100 0 0 0 250 50 0 0 20 0 9 0 1\n", true, 300},
      // A command name may hold blanks and parentheses of its own.
      {"17 (a b) (c) S 1 17 17 0 -1 0 1 2 3 4 7 8 0 0 20 0 1 0 5\n", true, 15},
      {"17 tovrane R 1 17 17 0 -1 0 1 2 3 4 7 8\n", false, 0},
      {"17 (tovrane) R 1 17 17\n", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned long long ticks = 0;
    ASSERT_EQ(platform::ParseProcessCpuTicks(c.text, &ticks), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(ticks, c.ticks);
    }
  }
}

TEST(CpuTime, LiveCountersAdvanceWhileThisProcessWorks) {
  unsigned long long idle0 = 0, total0 = 0, own0 = 0;
  ASSERT_TRUE(platform::SystemCpuTicks(&idle0, &total0));
  ASSERT_TRUE(platform::ProcessCpuTicks(&own0));
  EXPECT_LE(idle0, total0);
  // Work until this process has been charged a tick (10 ms of processor time)
  // and the machine's counters have moved on, giving up after seconds of a
  // machine that never schedules us. The machine-wide counters are summed
  // from per-processor figures that the kernel may bring up to date later
  // than this process's own, so the two are awaited separately.
  unsigned long long own1 = own0, idle1 = idle0, total1 = total0;
  volatile unsigned long long sink = 0;
  const auto start = std::chrono::steady_clock::now();
  while ((own1 == own0 || total1 == total0) && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    for (int i = 0; i < 1000000; ++i) sink = sink + static_cast<unsigned long long>(i);
    ASSERT_TRUE(platform::ProcessCpuTicks(&own1));
    ASSERT_TRUE(platform::SystemCpuTicks(&idle1, &total1));
  }
  EXPECT_GT(own1, own0);
  EXPECT_GT(total1, total0);
  EXPECT_GE(idle1, idle0);
}

}  // namespace
