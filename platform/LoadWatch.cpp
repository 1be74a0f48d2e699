#include "platform/LoadWatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/CpuTime.h"

namespace platform {

namespace {

struct Sample {
  std::chrono::steady_clock::time_point when;
  unsigned long long idle = 0, total = 0, own = 0;
};

// The free cores of the last window; negative for none.
std::atomic<double> gFreeCores{-1.0};

// One sampling thread's stop request, guarded by gMutex; each thread has its
// own, so a watch started while the last one's thread is still ending starts a
// thread of its own instead of reviving that one.
struct StopRequest {
  bool stop = false;
};

std::mutex gMutex;
std::condition_variable gWake;
int gWatches = 0;
std::shared_ptr<StopRequest> gRequest;
std::thread gSampler;

thread_local int tFollowLimit = 0;

void Sampling(std::shared_ptr<StopRequest> request) {
  std::deque<Sample> window;
  const double cores = static_cast<double>(std::thread::hardware_concurrency());
  std::unique_lock<std::mutex> lock(gMutex);
  while (!request->stop) {
    lock.unlock();
    double measured = -1.0;
    Sample s;
    s.when = std::chrono::steady_clock::now();
    const bool ok = SystemCpuTicks(&s.idle, &s.total) && ProcessCpuTicks(&s.own);
    if (ok) {
      window.push_back(s);
      while (window.size() > 2 && s.when - window[1].when >= std::chrono::milliseconds(kWindowMs))
        window.pop_front();
      const Sample& first = window.front();
      if (s.when - first.when >= std::chrono::milliseconds(kWindowMs) && s.total > first.total &&
          s.idle >= first.idle && s.own >= first.own) {
        const double total = static_cast<double>(s.total - first.total);
        const double free = static_cast<double>(s.idle - first.idle) + static_cast<double>(s.own - first.own);
        measured = cores * (free < total ? free / total : 1.0);
      }
    }
    lock.lock();
    // Published under the lock and only while the watch lasts: a window that
    // ends after the last watch did must not leave a measure behind it.
    if (measured >= 0.0 && !request->stop) gFreeCores.store(measured);
    gWake.wait_for(lock, std::chrono::milliseconds(kSamplePeriodMs), [&] { return request->stop; });
  }
}

}  // namespace

LoadWatch::LoadWatch() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gWatches++ > 0) return;
  gFreeCores.store(-1.0);
  try {
    gRequest = std::make_shared<StopRequest>();
    gSampler = std::thread(Sampling, gRequest);
  } catch (...) {
    // Without the thread the jobs keep the team they started with.
  }
}

LoadWatch::~LoadWatch() {
  std::thread sampler;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (--gWatches > 0) return;
    if (gRequest) gRequest->stop = true;
    gRequest.reset();
    sampler = std::move(gSampler);
    gFreeCores.store(-1.0);
  }
  gWake.notify_all();
  if (sampler.joinable()) sampler.join();
}

double WatchedFreeCores() { return gFreeCores.load(std::memory_order_relaxed); }

void SetFollowLimit(int limit) { tFollowLimit = limit; }

int FollowLimit() { return tFollowLimit; }

int FollowingTeam(int current, int limit, double freeCores) {
  if (limit < 1 || !(freeCores >= 0.0)) return 0;
  long team = std::lround(freeCores);
  if (team > current) team = std::max<long>(current, static_cast<long>(std::floor(freeCores - kGrowthMargin)));
  return team < 1 ? 1 : (team < limit ? static_cast<int>(team) : limit);
}

int FollowedTeam(int current) { return FollowingTeam(current, tFollowLimit, WatchedFreeCores()); }

}  // namespace platform
