#pragma once
// The team size of the solver's parallel loops for one solve. A solve opens
// many parallel regions per iteration; when other processes hold the cores,
// threads that wait at the regions' barriers for a thread that is not running
// spin away the time slices it needs, and a solve of a fraction of a second
// takes minutes. The solver therefore runs each solve with no more threads
// than there are idle cores (at least one, at most the OpenMP limit), so it
// slows in proportion to the cores it gets. Other processes that start or
// stop during a solve are followed too: the solve watches the free cores
// (platform/LoadWatch.h) and its iterations resize the team between steps
// (vesasolver/equation/TeamFollow.h). The results do not depend on the team
// size (fixed chunks, fixed reduction order).
//
// A user who chose a wait policy or dynamic teams (OMP_WAIT_POLICY,
// GOMP_SPINCOUNT, OMP_DYNAMIC) keeps the OpenMP limit as it is.

#include <memory>

namespace platform {
class LoadWatch;
}

namespace solverteam {

// Cores not held by other processes now, measured over a few milliseconds:
// idle cores plus the cores this process itself kept busy; -1 when the system
// does not tell.
double IdleCores();
// True when the user has set OMP_WAIT_POLICY, GOMP_SPINCOUNT or OMP_DYNAMIC:
// then the OpenMP runtime is left exactly as chosen (read once, at the first
// call).
bool UserChoseWaiting();
// The cores that idle and own ticks make up of all ticks of a window over
// the given number of cores; -1 for an empty window.
double AvailableCores(unsigned long long idleTicks, unsigned long long ownTicks, unsigned long long totalTicks,
                      double cores);
// The team for the next solve: the OpenMP limit, cut to the idle cores.
int ChooseTeamSize(int limit, double idleCores);
// The team size of the last solve on any thread (for reports and benchmarks).
int LastTeamSize();
// Switches the adaptation off or on (on by default); returns the old state.
bool SetAdaptiveTeam(bool on);
// Switches the following of the load during a solve off or on (on by
// default; without the adaptation nothing is followed); returns the old state.
bool SetFollowingTeam(bool on);
// The most threads a solve may grow to: the larger of this and the calling
// thread's OpenMP limit at the solve's start. A run whose iterations are cut
// to the free cores (IterationTeam) sets the user's limit here, so that a
// solve that starts after a burst has ended takes the cores back; 0 (the
// default) leaves the calling thread's limit.
void SetRunLimit(int limit);
int RunLimit();

// Sets the team of the calling thread's parallel regions for its lifetime,
// watches the free cores for the solve's iterations to follow, and restores
// the previous limit afterwards.
class ScopedSolveTeam {
 public:
  ScopedSolveTeam();
  ~ScopedSolveTeam();
  ScopedSolveTeam(const ScopedSolveTeam&) = delete;
  ScopedSolveTeam& operator=(const ScopedSolveTeam&) = delete;
  int Size() const { return mSize; }

 private:
  int mPrevious = 0;
  int mSize = 0;
  int mPreviousFollow = 0;
  std::unique_ptr<platform::LoadWatch> mWatch;
};

}  // namespace solverteam
