#pragma once
// The OpenMP team of one whole iteration of the run loop. Not only the
// solver's loops but every parallel part of an iteration (distance fields,
// extraction, filters) runs with no more threads than the cores that other
// processes leave free, so that a busy machine slows the run in proportion
// and threads never wait at barriers for a thread that is not running.
//
// While the team lives the free cores are watched (platform/LoadWatch.h:
// idle ticks plus this process's own ticks over the last moments), and each
// iteration starts with the team they allow now, cut to the OpenMP limit the
// user allows; a burst of load that ended during the previous iteration does
// not keep this one small, nor does a quiet previous iteration size this one
// for a burst that has begun. The solver's iterations follow the watch on
// their own and may grow up to the user's limit. Before the watch has a
// measure, a short window is measured. The results do not depend on the team
// size (fixed chunks, fixed reduction order).
//
// A user who chose a wait policy or dynamic teams (OMP_WAIT_POLICY,
// GOMP_SPINCOUNT, OMP_DYNAMIC) keeps the OpenMP limit as it is.
#include <memory>

#include "platform/LoadWatch.h"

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
  int mLimit = 1;
  bool mAdaptive = false;
  int mPreviousRunLimit = 0;
  std::unique_ptr<platform::LoadWatch> mWatch;
};
