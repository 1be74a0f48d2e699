#include "tetmesh/refine/model/MTmReleaser.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// The helper thread, joined before the next release starts and at the end
// of the process. The record pools are never destroyed, so a release still
// running while the process ends touches nothing gone.
class Releaser {
 public:
  Releaser() = default;
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;
  ~Releaser() { Wait(); }

  void Run(std::function<void()> release) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (worker_.joinable()) worker_.join();
    try {
      // A copy, so that release is still there when no thread starts.
      worker_ = std::thread(release);
    } catch (const std::system_error&) {
      // No thread to be had: the caller runs it.
      release();
    }
  }
  void Wait() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (worker_.joinable()) worker_.join();
  }

 private:
  std::mutex mutex_;
  std::thread worker_;
};

Releaser& TheReleaser() {
  static Releaser releaser;
  return releaser;
}

}  // namespace

void MTmReleaseInBackground(std::function<void()> release) {
  if (release) TheReleaser().Run(std::move(release));
}

void MTmWaitForRelease() { TheReleaser().Wait(); }
