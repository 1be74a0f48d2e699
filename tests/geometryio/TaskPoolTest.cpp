/*
 * Tests how task::dynamic_pool picks its limit, holds running tasks to it and gives slots back.
 * The tasks count themselves through atomics, whose final values are read only after JoinAll or
 * the destructor has joined the threads.
 */
#include "geometryio/TaskPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

TEST(TaskPool, AutomaticLimitFollowsTheHardwareThreads) {
  const struct {
    unsigned hardware;
    std::uint64_t limit;
  } cases[] = {{8, 7}, {2, 4}, {4, 4}, {0, 4}, {16, 15}};
  // One less than the hardware threads, but at least 4: 8 gives 7, while 4 and 0 (count unknown)
  // give 4.
  for (const auto& c : cases) EXPECT_EQ(task::dynamic_pool::AutomaticLimit(c.hardware), c.limit) << c.hardware;
  EXPECT_EQ(task::dynamic_pool(0).limit(),
            task::dynamic_pool::AutomaticLimit(std::thread::hardware_concurrency()));
  // Below 3 a dispatching task could wait for a slot only it could free.
  EXPECT_EQ(task::dynamic_pool(1).limit(), 3u);
  EXPECT_EQ(task::dynamic_pool(2).limit(), 3u);
  EXPECT_EQ(task::dynamic_pool(5).limit(), 5u);
}

TEST(TaskPool, AtMostLimitTasksRunAndThrowingTasksFreeTheirSlot) {
  task::dynamic_pool pool(3);
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 12; ++i) {
    pool.Submit([&, i] {
      const int now = ++running;
      int seen = peak.load();
      // Raises peak to now; a failed exchange reloads seen, so the loop ends once peak is at least
      // now.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      --running;
      ++finished;
      if (i % 2 == 0) throw std::runtime_error("task failure");
    });
    // A slot must be free again whenever Submit returns, also after the third task.
    EXPECT_LT(pool.running(), 3);
  }
  pool.Submit(std::function<void()>());  // an empty task is a call error, swallowed
  pool.JoinAll();
  EXPECT_EQ(finished.load(), 12);
  EXPECT_LE(peak.load(), 3);
  EXPECT_EQ(pool.running(), 0);
  EXPECT_EQ(pool.free_slots(), 3);
}

TEST(TaskPool, TasksMaySubmitFurtherTasks) {
  // Declared outside the block so that tasks still running in the pool's destructor can count.
  std::atomic<int> inner{0};
  {
    task::dynamic_pool pool(1);  // raised to 3
    pool.Submit([&] {
      for (int i = 0; i < 5; ++i) pool.Submit([&] { ++inner; });
    });
    pool.Submit([] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
  }  // the destructor joins every thread, the inner ones too
  EXPECT_EQ(inner.load(), 5);
}
