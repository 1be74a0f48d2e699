#pragma once
// The cores that other processes leave to this one, watched while a long job
// runs. A solve or an iteration sized once at its start keeps its team when
// other processes start during it; threads then wait at every barrier for a
// thread that is not running, and a job of a second takes minutes. While at
// least one LoadWatch lives, a thread samples the machine's and this process's
// processor ticks every kSamplePeriodMs and keeps the last kWindowMs; the free
// cores are the idle ticks plus this process's own ticks of that window, as
// cores. A job reads them between its steps and resizes its team.
namespace platform {

inline constexpr int kSamplePeriodMs = 25;
inline constexpr int kWindowMs = 150;

class LoadWatch {
 public:
  // Starts the sampling thread if no other watch runs.
  LoadWatch();
  // Stops it when this was the last watch.
  ~LoadWatch();
  LoadWatch(const LoadWatch&) = delete;
  LoadWatch& operator=(const LoadWatch&) = delete;
};

// The free cores over the last window, or -1 while no watch runs, before the
// first window is complete, or when the system gives no counters.
double WatchedFreeCores();

// The team a job of the calling thread runs with: set by the job at its start
// to its limit (0 stops following). FollowedTeam gives the team that follows
// a team of `current` threads, or 0 when the thread follows nothing or no
// measure exists. A thread more than the free cores waits at every barrier
// for a time slice, which costs far more than a core left unused, so the
// team shrinks as soon as the free cores round below it but grows only to
// whole free cores with kGrowthMargin to spare; at least one, at most the
// limit.
inline constexpr double kGrowthMargin = 0.25;
void SetFollowLimit(int limit);
int FollowLimit();
int FollowedTeam(int current);
// The same rule on given figures (-1 free cores: no measure).
int FollowingTeam(int current, int limit, double freeCores);

}  // namespace platform
