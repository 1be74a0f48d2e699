#include "geometryio/TaskPool.h"

#include <algorithm>
#include <chrono>

namespace task {

std::uint64_t dynamic_pool::AutomaticLimit(unsigned hardwareThreads) {
  if (hardwareThreads == 0) return 4;
  return std::max<std::uint64_t>(4, hardwareThreads - 1);
}

dynamic_pool::dynamic_pool(std::uint64_t limit)
    : mLimit(limit == 0 ? AutomaticLimit(std::thread::hardware_concurrency()) : std::max<std::uint64_t>(limit, 3)) {}

dynamic_pool::~dynamic_pool() { JoinAll(); }

std::int64_t dynamic_pool::free_slots() const {
  return static_cast<std::int64_t>(mLimit) - static_cast<std::int64_t>(mRunning.load());
}

void dynamic_pool::Submit(std::function<void()> task) {
  ++mRunning;
  std::thread worker([this, work = std::move(task)]() {
    {
      const memorypool scope;
      static_cast<void>(scope);
      try {
        work();  // an empty task throws std::bad_function_call, swallowed like the rest
      } catch (...) {
        // The pool's boundary: an exception must not end the program from a
        // worker thread, so each task records its own failure (the archive's
        // writers mark the save failed) and what reaches here is dropped.
      }
    }
    --mRunning;
  });
  {
    std::lock_guard<std::mutex> lock(mThreadsMutex);
    mThreads.push_back(std::move(worker));
  }
  while (mRunning.load() >= static_cast<std::int64_t>(mLimit)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void dynamic_pool::JoinAll() {
  // Threads submitted while joining are joined too.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mThreadsMutex);
      threads.swap(mThreads);
    }
    if (threads.empty()) return;
    for (std::thread& t : threads) {
      if (t.joinable()) t.join();
    }
  }
}

}  // namespace task
