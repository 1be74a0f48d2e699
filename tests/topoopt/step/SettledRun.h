#pragma once
// A run settled near its objective, as the convergence tests set one up: target
// factor 2, target volume 0.6 of an initial volume of 1, the stress threshold
// resting on a working factor of 5 and a flat energy history; the step's volume
// and its actual factor are the case's.
#include "topoopt/model/TopoOptModel.h"

namespace steptest {

inline void SettleRun(TopoOptModel& m, double volume, double actualFoS) {
  m.mParams.safetyFactor = 2.0;
  m.mParams.targetVolume = 0.6;
  m.mInitialVolume = 1.0;
  m.mStressThreshold = m.mCurrentFoS = 5.0;
  m.mStrainEnergyHistory.assign(20, 3.0);
  m.mStepVolume = volume;
  m.mActualFoS = actualFoS;
}

}  // namespace steptest
