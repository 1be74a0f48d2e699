#include "app/IterationTeam.h"

#include <omp.h>

#include <thread>

#include "platform/CpuTime.h"
#include "vesasolver/solver/SolverTeam.h"

namespace {

// A window shorter than this many ticks (a tenth of a second of one core) says
// too little; the solver team's short measure is taken instead.
constexpr unsigned long long kShortestWindow = 8;

}  // namespace

IterationTeam::IterationTeam() : mLimit(omp_get_max_threads()) {
  mAdaptive = mLimit > 1 && !solverteam::UserChoseWaiting();
}

IterationTeam::~IterationTeam() { omp_set_num_threads(mLimit); }

bool IterationTeam::Take(Sample& sample) const {
  return platform::SystemCpuTicks(&sample.idle, &sample.total) && platform::ProcessCpuTicks(&sample.own);
}

int IterationTeam::Start() {
  if (!mAdaptive) return mLimit;
  Sample now;
  double cores = -1.0;
  if (Take(now)) {
    if (mHaveSample && now.total >= mLast.total + kShortestWindow && now.idle >= mLast.idle &&
        now.own >= mLast.own) {
      cores = solverteam::AvailableCores(now.idle - mLast.idle, now.own - mLast.own, now.total - mLast.total,
                                         static_cast<double>(std::thread::hardware_concurrency()));
    }
    mLast = now;
    mHaveSample = true;
  }
  if (cores < 0.0) cores = solverteam::IdleCores();
  const int size = solverteam::ChooseTeamSize(mLimit, cores);
  omp_set_num_threads(size);
  return size;
}
