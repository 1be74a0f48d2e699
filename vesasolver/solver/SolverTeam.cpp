#include "vesasolver/solver/SolverTeam.h"

#include <omp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace solverteam {

namespace {

std::atomic<bool> gAdaptive{true};
std::atomic<int> gLastTeam{0};

bool UserChoseWaiting() {
  static const bool chose = std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr ||
                            std::getenv("OMP_DYNAMIC") != nullptr;
  return chose;
}

// Idle and total jiffies of all cores, from the first line of /proc/stat.
bool ReadCpuTimes(unsigned long long& idle, unsigned long long& total) {
  std::FILE* f = std::fopen("/proc/stat", "r");
  if (!f) return false;
  unsigned long long v[10] = {};
  const int n = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                            &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
  std::fclose(f);
  if (n < 5) return false;
  idle = v[3] + v[4];
  total = 0;
  // guest and guest_nice are already part of user and nice.
  for (int i = 0; i < n && i < 8; ++i) total += v[i];
  return true;
}

// User and system time of this process (all its threads), in the same
// clock ticks as /proc/stat.
bool ReadOwnCpuTime(unsigned long long& own) {
  std::FILE* f = std::fopen("/proc/self/stat", "r");
  if (!f) return false;
  char buffer[1024];
  const std::size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, f);
  std::fclose(f);
  buffer[n] = '\0';
  // The command name in parentheses may hold blanks: fields count from the
  // last ')'. utime and stime are fields 14 and 15, the 12th and 13th after it.
  const char* p = std::strrchr(buffer, ')');
  if (!p) return false;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return false;
  own = utime + stime;
  return true;
}

}  // namespace

double AvailableCores(unsigned long long idleTicks, unsigned long long ownTicks, unsigned long long totalTicks,
                      double cores) {
  if (totalTicks == 0) return -1.0;
  const double free = static_cast<double>(idleTicks) + static_cast<double>(ownTicks);
  const double share = free < static_cast<double>(totalTicks) ? free / static_cast<double>(totalTicks) : 1.0;
  return cores * share;
}

double IdleCores() {
  unsigned long long idle0 = 0, total0 = 0, idle1 = 0, total1 = 0, own0 = 0, own1 = 0;
  if (!ReadCpuTimes(idle0, total0)) return -1.0;
  // Time this process itself spent (threads of earlier parallel regions
  // still spinning or finishing) is time the next solve may use; counting it
  // as busy would shrink every following team down to one thread.
  const bool own = ReadOwnCpuTime(own0);
  // The counters tick at 100 Hz per core; a few ticks of every core suffice.
  const auto start = std::chrono::steady_clock::now();
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    if (!ReadCpuTimes(idle1, total1)) return -1.0;
  } while (total1 - total0 < 8 && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(40));
  if (total1 <= total0) return -1.0;
  if (!own || !ReadOwnCpuTime(own1) || own1 < own0) own1 = own0;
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

int LastTeamSize() { return gLastTeam.load(); }

ScopedSolveTeam::ScopedSolveTeam() : mPrevious(omp_get_max_threads()), mSize(mPrevious) {
  if (mPrevious > 1 && gAdaptive.load() && !UserChoseWaiting()) {
    mSize = ChooseTeamSize(mPrevious, IdleCores());
    if (mSize != mPrevious) omp_set_num_threads(mSize);
  }
  gLastTeam = mSize;
}

ScopedSolveTeam::~ScopedSolveTeam() {
  if (mSize != mPrevious) omp_set_num_threads(mPrevious);
}

}  // namespace solverteam
