#pragma once
// The OpenMP team of one whole iteration of the run loop. Not only the
// solver's loops but every parallel part of an iteration (distance fields,
// extraction, filters) runs with no more threads than the cores that other
// processes leave free, so that a busy machine slows the run in proportion
// and threads never wait at barriers for a thread that is not running. The
// measure is the solver team's: idle ticks plus this process's own ticks, here
// over the whole previous iteration (a short window before the first), cut to
// the OpenMP limit the user allows. The results do not depend on the team
// size (fixed chunks, fixed reduction order).
//
// A user who chose a wait policy or dynamic teams (OMP_WAIT_POLICY,
// GOMP_SPINCOUNT, OMP_DYNAMIC) keeps the OpenMP limit as it is.
class IterationTeam {
 public:
  // Takes the calling thread's OpenMP limit as the user's.
  IterationTeam();
  // Restores the user's limit.
  ~IterationTeam();
  IterationTeam(const IterationTeam&) = delete;
  IterationTeam& operator=(const IterationTeam&) = delete;

  // Measures the free cores and sets the team of the calling thread's parallel
  // regions for the next iteration; returns its size.
  int Start();
  // The user's limit.
  int Limit() const { return mLimit; }

 private:
  // The machine's and this process's tick counters at the last Start.
  struct Sample {
    unsigned long long idle = 0;
    unsigned long long total = 0;
    unsigned long long own = 0;
  };
  bool Take(Sample& sample) const;

  int mLimit = 1;
  bool mAdaptive = false;
  bool mHaveSample = false;
  Sample mLast;
};
