#pragma once
// A small pool that starts one thread per submitted task and holds the
// submitter back while the limit of running tasks is reached.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace task {

// Scope opened around every task; it holds no state.
class memorypool {
 public:
  memorypool() = default;
};

class base_pool {
 public:
  virtual ~base_pool() = default;
  virtual std::uint64_t limit() const = 0;
  virtual std::int64_t free_slots() const = 0;
  virtual void Submit(std::function<void()> task) = 0;
  virtual void JoinAll() = 0;
};

class dynamic_pool : public base_pool {
 public:
  // 0 gives the automatic limit; 1 and 2 become 3, so that a task that itself
  // submits (the bundle's dispatcher beside its zipper) always finds a slot.
  explicit dynamic_pool(std::uint64_t limit = 0);
  ~dynamic_pool() override;
  dynamic_pool(const dynamic_pool&) = delete;
  dynamic_pool& operator=(const dynamic_pool&) = delete;

  // max(4, hardware threads - 1); 4 when the count is unknown (0).
  static std::uint64_t AutomaticLimit(unsigned hardwareThreads);

  std::uint64_t limit() const override { return mLimit; }
  std::int64_t free_slots() const override;
  // Starts the task on a new thread (exceptions it throws are swallowed), then
  // waits, polling every 5 ms, until fewer than limit tasks run.
  void Submit(std::function<void()> task) override;
  // Joins every started thread in order and empties the list.
  void JoinAll() override;
  std::int32_t running() const { return mRunning.load(); }

 private:
  std::uint64_t mLimit;
  std::atomic<std::int32_t> mRunning{0};
  // Tasks submit from their own threads, so the list has a lock.
  std::mutex mThreadsMutex;
  std::vector<std::thread> mThreads;
};

}  // namespace task
