/*
 * Sizes the OpenMP team for each iteration and holds the solver's run limit at the user's limit
 * while the object lives.
 */
#include "app/IterationTeam.h"

#include <omp.h>

#include "vesasolver/solver/SolverTeam.h"

IterationTeam::IterationTeam() : mLimit(omp_get_max_threads()) {
  mAdaptive = mLimit > 1 && !solverteam::UserChoseWaiting();
  // Without adaptation no watch is created and the solver's run limit is left alone.
  if (!mAdaptive) return;
  mWatch = std::make_unique<platform::LoadWatch>();
  mPreviousRunLimit = solverteam::RunLimit();
  solverteam::SetRunLimit(mLimit);
}

IterationTeam::~IterationTeam() {
  if (mAdaptive) solverteam::SetRunLimit(mPreviousRunLimit);
  omp_set_num_threads(mLimit);
}

int IterationTeam::Start() {
  if (!mAdaptive) return mLimit;
  double cores = platform::WatchedFreeCores();
  if (cores < 0.0) cores = solverteam::IdleCores();
  const int size = solverteam::ChooseTeamSize(mLimit, cores);
  omp_set_num_threads(size);
  return size;
}
