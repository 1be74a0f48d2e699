// Solves under bursts of load: a dumped system of the L-bracket example solved
// again and again while busy-loop processes start and stop beside it, with
// three team rules, round by round on the same burst schedule:
//
//   fixed   every solve runs with the OpenMP limit (no adaptation);
//   start   the team is cut to the free cores when the solve starts and kept;
//   follow  as start, and the solve's iterations follow the free cores (as the
//           program runs).
//
// Per solve the mean number of busy processes during it (B) is recorded; on a
// machine of C cores they take min(B, C - 1) of them, and a solve that degrades
// in proportion to the cores it loses takes at most quiet x C / max(C - B, 1).
// Printed per rule: the quiet median, then over the solves under bursts the
// median and largest slowdown (time / quiet median) and the median and largest
// excess (slowdown x max(C - B, 1) / C: 1 is proportional, above 1 worse), and
// the summed solve time; the 99th percentiles beside the largest, which one solve
// decides.
//
//   load_burst_bench [--rounds n] [--seconds s] [--quiet n] [--cycle geometric|exact]
//                    [--max-busy n] [--seed n] [--fixed] [<dump>]
//
// The fixed rule runs only with --fixed: on a machine that is busy already, one
// of its solves can take minutes.
//
// The machine's own load (other processes) is measured before the start and
// printed; the busy processes are children killed by their ids.

#include <omp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/LoadWatch.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"
#include "vesasolver/kernels/HexElement.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"
#include "vesasolver/solver/ResultCodes.h"
#include "vesasolver/solver/SolverTeam.h"
#include "vesasolver/solver/SystemDump.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The value that 99 % of the entries do not exceed (the largest of fewer than 100).
double Percentile99(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

pid_t StartBusyLoop() {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    volatile std::uint64_t spin = 0;
    for (;;) spin = spin + 1;
  }
  return pid;
}

void StopBusyLoops(std::vector<pid_t>& children) {
  for (pid_t pid : children) kill(pid, SIGKILL);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  children.clear();
}

// The bursts: on for 0.3-2 s with 1..maxBusy busy processes, off for 0.3-2 s,
// from a seeded generator so that every round sees the same schedule. The
// count of busy processes over time is kept for the solves to average.
class Bursts {
 public:
  Bursts(int maxBusy, unsigned seed) : mMaxBusy(maxBusy), mState(seed) {
    mThread = std::thread([this] { Run(); });
  }
  ~Bursts() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStop = true;
    }
    mWake.notify_all();
    mThread.join();
    StopBusyLoops(mChildren);
  }
  // Mean number of busy processes between two times.
  double MeanBusy(Clock::time_point a, Clock::time_point b) {
    std::lock_guard<std::mutex> lock(mMutex);
    double sum = 0.0;
    for (std::size_t i = 0; i < mSteps.size(); ++i) {
      const Clock::time_point from = std::max(a, mSteps[i].first);
      const Clock::time_point to = std::min(b, i + 1 < mSteps.size() ? mSteps[i + 1].first : b);
      if (to > from) sum += mSteps[i].second * Seconds(from, to);
    }
    return b > a ? sum / Seconds(a, b) : 0.0;
  }

 private:
  unsigned Next(unsigned range) {
    mState = mState * 1664525u + 1013904223u;
    return (mState >> 8) % range;
  }
  void Run() {
    std::unique_lock<std::mutex> lock(mMutex);
    mSteps.emplace_back(Clock::now(), 0);
    bool on = false;
    while (!mStop) {
      const int busy = on ? 0 : 1 + static_cast<int>(Next(static_cast<unsigned>(mMaxBusy)));
      const int wait = 300 + static_cast<int>(Next(1700));
      StopBusyLoops(mChildren);
      for (int i = 0; i < busy; ++i) {
        const pid_t pid = StartBusyLoop();
        if (pid > 0) mChildren.push_back(pid);
      }
      mSteps.emplace_back(Clock::now(), static_cast<int>(mChildren.size()));
      on = !on;
      mWake.wait_for(lock, std::chrono::milliseconds(wait), [this] { return mStop; });
    }
  }

  int mMaxBusy;
  unsigned mState;
  std::mutex mMutex;
  std::condition_variable mWake;
  bool mStop = false;
  std::vector<pid_t> mChildren;
  std::vector<std::pair<Clock::time_point, int>> mSteps;
  std::thread mThread;
};

struct Rule {
  const char* name;
  bool adaptive;
  bool following;
  std::vector<double> quiet;
  std::vector<double> slowdown, excess;
  double loadedSeconds = 0.0;
  int loadedSolves = 0;
  double teamSum = 0.0;
  double endTeamSum = 0.0;
};

struct Setup {
  VoxelSystemDump dump;
  MultigridCycle cycle;
  std::unique_ptr<VoxelEqSolverPCG<VoxelEqSolver8x3MG>> solver;
  unsigned iterations = 0;
  int endTeam = 0;  // the team of the solve's last iteration
};

// One solve as the voxel solver runs it: the team for the solve, the system
// handed over, the solve.
double SolveOnce(Setup& s) {
  VoxelSystemDump d = s.dump;
  const Clock::time_point start = Clock::now();
  {
    const solverteam::ScopedSolveTeam team;
    LoadSystemDump(d, *s.solver);
    s.solver->Solve(false);
    s.endTeam = omp_get_max_threads();
  }
  s.iterations = s.solver->Iterations();
  return Seconds(start, Clock::now());
}

void Use(Rule& r) {
  solverteam::SetAdaptiveTeam(r.adaptive);
  solverteam::SetFollowingTeam(r.following);
}

void Print(const Rule& r, int cores) {
  std::vector<double> s = r.slowdown, e = r.excess;
  const double qs = Median(r.quiet);
  std::printf("%-7s quiet median %.3f s | under bursts: %4d solves, %8.2f s summed, mean team at start %.1f, at end %.1f, "
              "slowdown median %6.2f p99 %6.2f max %7.2f, excess median %5.2f p99 %5.2f max %6.2f (cores %d)\n",
              r.name, qs, r.loadedSolves, r.loadedSeconds, r.loadedSolves ? r.teamSum / r.loadedSolves : 0.0,
              r.loadedSolves ? r.endTeamSum / r.loadedSolves : 0.0,
              Median(s), Percentile99(s), s.empty() ? 0.0 : *std::max_element(s.begin(), s.end()), Median(e),
              Percentile99(e), e.empty() ? 0.0 : *std::max_element(e.begin(), e.end()), cores);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 2, quiet = 5, maxBusy = -1;
  double phaseSeconds = 20.0;
  unsigned seed = 78;
  bool geometric = false, fixed = false;
  std::string file = TOVRANE_SOURCE_DIR "/bench/vesasolver/systems/bracket-iteration15.tvsys";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--rounds") {
      rounds = std::max(1, std::atoi(next()));
    } else if (a == "--seconds") {
      phaseSeconds = std::max(1.0, std::atof(next()));
    } else if (a == "--quiet") {
      quiet = std::max(1, std::atoi(next()));
    } else if (a == "--max-busy") {
      maxBusy = std::max(1, std::atoi(next()));
    } else if (a == "--seed") {
      seed = static_cast<unsigned>(std::atoi(next()));
    } else if (a == "--fixed") {
      fixed = true;
    } else if (a == "--cycle") {
      const std::string c = next();
      geometric = c == "geometric";
      if (!geometric && c != "exact") {
        std::fprintf(stderr, "unknown cycle %s\n", c.c_str());
        return 2;
      }
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    } else {
      file = a;
    }
  }
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (maxBusy < 0) maxBusy = cores;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  Setup s;
  std::string error;
  if (!ReadSystemDump(file, s.dump, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  s.dump.relaxation = (s.dump.flags & kSolverSmootherMask) == kSolverSmootherJacobi ? HexElement::JacobiWeight(s.dump.ke) : 1.0;
  s.solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
  s.solver->SetCycle(geometric ? MultigridCycle::Geometric() : MultigridCycle());
  const int maxDim = std::max(s.dump.nx, std::max(s.dump.ny, s.dump.nz));
  s.solver->SetIterationLimit(300 * maxDim);

  // The run keeps a watch over the whole run, as the program's iteration team does.
  const platform::LoadWatch watch;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double machineFree = platform::WatchedFreeCores();
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("%s: %zu DOFs, %zu free, %s cycle, limit %d threads, %d cores; before the start %.1f cores free, "
              "load average %.2f\n",
              file.c_str(), s.dump.rhs.size(), s.dump.freeDofs.size(), geometric ? "geometric" : "exact",
              omp_get_max_threads(), cores, machineFree, load[0]);

  std::vector<Rule> rules;
  if (fixed) rules.push_back({"fixed", false, false, {}, {}, {}});
  rules.push_back({"start", true, false, {}, {}, {}});
  rules.push_back({"follow", true, true, {}, {}, {}});
  SolveOnce(s);  // faults the storage in
  for (int round = 0; round < rounds; ++round) {
    for (Rule& r : rules) {
      Use(r);
      for (int q = 0; q < quiet; ++q) r.quiet.push_back(SolveOnce(s));
    }
    for (Rule& r : rules) {
      Use(r);
      const double q = Median(r.quiet);
      Bursts bursts(maxBusy, seed + static_cast<unsigned>(round));
      const Clock::time_point phaseStart = Clock::now();
      while (Seconds(phaseStart, Clock::now()) < phaseSeconds) {
        const Clock::time_point a = Clock::now();
        const double t = SolveOnce(s);
        r.teamSum += solverteam::LastTeamSize();
        r.endTeamSum += s.endTeam;
        const double busy = bursts.MeanBusy(a, Clock::now());
        const double slowdown = t / q;
        r.slowdown.push_back(slowdown);
        r.excess.push_back(slowdown * std::max(cores - busy, 1.0) / cores);
        r.loadedSeconds += t;
        ++r.loadedSolves;
      }
    }
    std::printf("round %d (%u MG-PCG iterations a solve)\n", round + 1, s.iterations);
    for (const Rule& r : rules) Print(r, cores);
  }
  solverteam::SetAdaptiveTeam(true);
  solverteam::SetFollowingTeam(true);
  return 0;
}
