#include "vesasolver/solver/SolverTeam.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/CpuTime.h"
#include "platform/FileSystem.h"
#include "platform/LoadWatch.h"

namespace solverteam {

namespace {

std::atomic<bool> gAdaptive{true};
std::atomic<bool> gFollowing{true};
std::atomic<int> gLastTeam{0};
std::atomic<int> gRunLimit{0};

}  // namespace

bool UserChoseWaiting() {
  static const bool chose = platform::FindEnvironment("OMP_WAIT_POLICY").has_value() ||
                            platform::FindEnvironment("GOMP_SPINCOUNT").has_value() ||
                            platform::FindEnvironment("OMP_DYNAMIC").has_value();
  return chose;
}

double AvailableCores(unsigned long long idleTicks, unsigned long long ownTicks, unsigned long long totalTicks,
                      double cores) {
  if (totalTicks == 0) return -1.0;
  const double free = static_cast<double>(idleTicks) + static_cast<double>(ownTicks);
  const double share = free < static_cast<double>(totalTicks) ? free / static_cast<double>(totalTicks) : 1.0;
  return cores * share;
}

double IdleCores() {
  unsigned long long idle0 = 0, total0 = 0, idle1 = 0, total1 = 0, own0 = 0, own1 = 0;
  if (!platform::SystemCpuTicks(&idle0, &total0)) return -1.0;
  // Time this process itself spent (threads of earlier parallel regions
  // still spinning or finishing) is time the next solve may use; counting it
  // as busy would shrink every following team down to one thread.
  const bool own = platform::ProcessCpuTicks(&own0);
  // The counters tick at 100 Hz per core; a few ticks of every core suffice.
  const auto start = std::chrono::steady_clock::now();
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    if (!platform::SystemCpuTicks(&idle1, &total1)) return -1.0;
  } while (total1 - total0 < 8 && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(40));
  if (total1 <= total0) return -1.0;
  if (!own || !platform::ProcessCpuTicks(&own1) || own1 < own0) own1 = own0;
  const double cores = static_cast<double>(std::thread::hardware_concurrency());
  return AvailableCores(idle1 - idle0, own1 - own0, total1 - total0, cores);
}

int ChooseTeamSize(int limit, double idleCores) {
  if (limit < 1) limit = 1;
  if (!(idleCores >= 0.0)) return limit;
  const int idle = static_cast<int>(std::lround(idleCores));
  return idle < 1 ? 1 : (idle < limit ? idle : limit);
}

bool SetAdaptiveTeam(bool on) { return gAdaptive.exchange(on); }

bool SetFollowingTeam(bool on) { return gFollowing.exchange(on); }

void SetRunLimit(int limit) { gRunLimit = limit; }

int RunLimit() { return gRunLimit.load(); }

int LastTeamSize() { return gLastTeam.load(); }

ScopedSolveTeam::ScopedSolveTeam()
    : mPrevious(omp_get_max_threads()), mSize(mPrevious), mPreviousFollow(platform::FollowLimit()) {
  const int limit = std::max(mPrevious, gRunLimit.load());
  if (limit > 1 && gAdaptive.load() && !UserChoseWaiting()) {
    // A watch that already runs (the run's) has measured the last moments;
    // otherwise the idle cores are measured now.
    if (gFollowing.load()) mWatch = std::make_unique<platform::LoadWatch>();
    double free = platform::WatchedFreeCores();
    if (free < 0.0) free = IdleCores();
    mSize = ChooseTeamSize(limit, free);
    if (mSize != mPrevious) omp_set_num_threads(mSize);
    platform::SetFollowLimit(mWatch ? limit : 0);
  }
  gLastTeam = mSize;
}

ScopedSolveTeam::~ScopedSolveTeam() {
  platform::SetFollowLimit(mPreviousFollow);
  if (omp_get_max_threads() != mPrevious) omp_set_num_threads(mPrevious);
}

}  // namespace solverteam
