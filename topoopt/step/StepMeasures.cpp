// Statistics, convergence norm and schedule of the level-set step.
#include <algorithm>
#include <cmath>
#include <limits>

#include "MeshCommon/core/MPoint.h"
#include "grid/VoxelFlags.h"
#include "topoopt/step/LevelSetStep.h"
#include "topoopt/model/TopoOptModel.h"
#include "topoopt/model/ModelCodes.h"

namespace {

// About 1/8 of 1/127: one eighth of a fill-byte unit per material corner.
constexpr double kCornerFillShare = 0.000984252;

// An actual safety factor up to this multiple of the target counts as at the
// stress limit in the convergence norm.
constexpr double kFactorLimitBand = 1.5;

bool TwoAndAHalfAxisMilling(const TopoAlgrithomParams& p) {
  return p.MillingIs(MillingType::kTwoAndAHalfAxis);
}

}  // namespace

bool HistoryConverged(double& change, const std::vector<double>& history, double tolerance, double bound) {
  change = 0.5;
  double total = 0.0;
  for (double v : history) total += v;
  if (history.empty() || !(total > 0.0)) {
    change = 0.0;
    return true;
  }
  const std::size_t n = history.size();
  double d = 0.5;
  if (n >= 10) {
    double a = 0.0, b = 0.0;
    for (std::size_t i = n - 5; i < n; ++i) a += history[i];
    for (std::size_t i = n - 10; i < n - 5; ++i) b += history[i];
    d = a > 0.0 ? (a - b) / a : 0.0;
    change = d;
  }
  return tolerance >= std::fabs(d) || bound > history.back();
}

StepMeasures MeasureAnalysedShape(TopoOptModel& m) {
  const TopoAlgrithomParams& p = m.mParams;
  const double strength = p.material.matStrength;
  const double allowable = strength / p.safetyFactor;
  const MeshGrid& grid = m.mGrid;
  const double h3 = grid.mH3;
  const long count = grid.mCount;
  double energy = 0.0, squared = 0.0, over = 0.0;
  StepMeasures out;
  double& g = out.largestStress;
  // Every voxel may be over-stressed: the largest allowed stress then stays 0.
  double& h = out.largestAllowed;
  for (std::int32_t i : m.mElementVoxels) {
    const double s = m.mVonMisesStress[i];
    energy += m.mEnergyDensity[i];
    squared += s * s;
    g = std::max(g, s);
    if (s > allowable) {
      // Without flags no voxel is known to be solid, so no corner counts.
      if (!grid.mFlags) continue;
      const int b = grid.mFlags[i];
      // The analysed list holds the solver's nodes, and a node's voxel may be
      // empty (fill byte 0): only material counts towards the over-stressed
      // volume, so the share is never negative.
      if (!VoxelFlags::IsSolid(static_cast<std::uint8_t>(b))) continue;
      for (int c = MeshGrid::kCellCornerBegin; c < MeshGrid::kCellCornerBegin + 8; ++c) {
        const long v = static_cast<long>(i) - grid.mOffsets[c];
        if (v >= 0 && v < count && VoxelFlags::IsSolid(grid.mFlags[v])) over += (b - 128) * kCornerFillShare;
      }
    } else {
      h = std::max(h, s);
    }
  }
  m.mEffectiveEnergy = energy * h3;
  m.mDistortionEnergy = h3 * 0.5 / p.material.matEModulus * squared;
  const double share = over * h3 / m.mStepVolume;
  out.overStressedShare = share;

  if ((p.ejectScheme > 0 || p.thcknessControlScheme > 0) && !p.millingEnabled) {
    m.mHighStressVoxels.clear();
    const double low = 0.5 * std::min(allowable, h);
    for (std::int32_t i : m.mElementVoxels) {
      const double s = m.mVonMisesStress[i];
      if (s > low) m.mHighStressVoxels[i] = s;
    }
  }

  if (share > 0.0006) {
    m.mCurrentFoS = std::min(1.1, 1.0 + 100.0 * share) * m.mStressThreshold;
  } else if (share > 0.0004) {
    m.mCurrentFoS = m.mStressThreshold;
  } else {
    const double r = WorkingFactorRelaxation(m.mConvergenceRules, share);
    m.mCurrentFoS = m.mCurrentFoS > p.safetyFactor * r ? m.mCurrentFoS / r : p.safetyFactor;
  }

  double s = g;
  if (share < 0.0006 && g > allowable) s = h;
  out.governingStress = s;
  m.mActualFoS = s > allowable ? 2.0 * strength / (allowable + s) : strength / s;
  return out;
}

void AdvanceSchedule(TopoAlgrithomParams& p, double initialVolume, double norm) {
  if (!(norm < 0.025)) return;
  if (p.volumeReductionLevels.size() >= 2) {
    for (double level : p.volumeReductionLevels) {
      if (level > p.targetVolumeReductionInPercent) {
        p.targetVolumeReductionInPercent = level;
        p.targetVolume = (1.0 - level * 0.01) * initialVolume;
        break;
      }
    }
  }
  if (p.safetyFactorLevels.size() >= 2) {
    for (double level : p.safetyFactorLevels) {
      if (level < p.safetyFactor) {
        p.safetyFactor = level;
        break;
      }
    }
  }
}

double TopoOptModel::ComputeConvergenceNorm() {
  const TopoAlgrithomParams& p = mParams;
  const std::size_t n = mStrainEnergyHistory.size();
  double b = 0.5;
  if (n >= 20) {
    double a = 0.0, before = 0.0;
    for (std::size_t i = n - 10; i < n; ++i) a += mStrainEnergyHistory[i];
    for (std::size_t i = n - 20; i < n - 10; ++i) before += mStrainEnergyHistory[i];
    b = a > 0.0 ? std::fabs(a - before) / a : 0.5;
  }
  const bool milling25 = TwoAndAHalfAxisMilling(p);
  const double d = milling25 ? p.safetyFactor : mCurrentFoS;
  double f = std::fabs(mStressThreshold - d) / (d + mStressThreshold);
  // A threshold that rests on the working factor says that removal goes as
  // far as that factor lets it; the shape is at its stress limit only when
  // its own factor is near the target. Far above it (a working factor raised
  // by earlier over-stress and not yet relaxed), the term is the distance of
  // the actual factor from the target instead.
  const double target = p.safetyFactor;
  if (!milling25 && target > 0.0 && mActualFoS > kFactorLimitBand * target)
    f = std::max(f, (mActualFoS - target) / (mActualFoS + target));
  // The floor of removal (set once the run has grown back from failing steps
  // twice) counts as the target volume when it lies above the objective's.
  const double targetVolume = std::max(p.targetVolume, RemovalFloor());
  if (targetVolume > 0.0) f = std::min(f, std::fabs(mStepVolume - targetVolume) / mInitialVolume);
  double change = 0.0;
  if (p.thcknessControlScheme > 0) {
    const bool maxSettled = HistoryConverged(change, gMaxThicknessFactorHistory, 0.01, 0.1);
    const bool minSettled = HistoryConverged(change, gMinThicknessFactorHistory, 0.01, 0.1);
    if (!maxSettled || !minSettled) f = std::max(f, 0.05);
  }
  if (p.ejectScheme > 0) {
    const bool noDraftSettled = HistoryConverged(change, gUndercutNoDraftHistory, 0.01, 1e-6);
    const bool draftSettled = HistoryConverged(change, gUndercutHistory, 0.01, 1e-4);
    if (!noDraftSettled || !draftSettled) f = std::max(f, 0.05);
  }
  f = std::min(f, 0.5);
  double norm = f + b;
  if (!milling25) {
    norm = std::min(norm, 1.0);
    mConvergenceHistory.push_back(norm);
    return norm;
  }
  // Under 2.5-axis milling the history records a settled value only once the
  // last 40 norms have stopped moving; the schedule still uses the norm.
  double sigma = 1.0;
  const std::size_t c = mConvergenceHistory.size();
  if (c >= 40) {
    double sum = 0.0, squares = 0.0;
    for (std::size_t i = c - 40; i < c; ++i) {
      sum += mConvergenceHistory[i];
      squares += mConvergenceHistory[i] * mConvergenceHistory[i];
    }
    const double mean = sum / 40.0;
    sigma = std::sqrt(std::max(0.0, squares / 40.0 - mean * mean));
  }
  const bool settled = sigma < std::numeric_limits<double>::epsilon() || (norm < 0.5 && sigma < 0.01);
  mConvergenceHistory.push_back(settled ? 0.0 : norm + 0.5);
  return norm;
}
