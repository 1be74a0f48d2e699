// Volume control, advection, symmetrisation and the two-axis cutting voids of
// the shape update.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "MeshCommon/MeshLibApi.h"
#include "grid/GridIndex.h"
#include "grid/VoxelFlags.h"
#include "grid/AdvectField.h"
#include "grid/GridField.h"
#include "topoopt/manufacturing/FieldOperations.h"
#include "topoopt/step/LevelSetStep.h"
#include "topoopt/step/ShapeUpdate.h"
#include "topoopt/step/SurfaceVelocity.h"
#include "topoopt/model/TopoOptModel.h"
#include "topoopt/model/ModelCodes.h"

namespace {

const MeshLibApi* const sApi = GetMeshLibApi();

// Only voxels this close to the zero level (in voxels) move.
constexpr double kMovingBand = 2.9;

// Once calibrated, one volume control raises the threshold at most this many
// times over.
constexpr double kThresholdRiseLimit = 2.0;

BoundSurfaces* Surface(LevelSetHandle handle) { return static_cast<BoundSurfaces*>(handle); }

// The fraction of the two-axis cutting voids at their iterations.
bool TwoAxisVoidFraction(int iteration, double& fraction) {
  switch (iteration) {
    case 1:
    case 30:
      fraction = 0.1;
      return true;
    case 80:
      fraction = 0.05;
      return true;
    default:
      return false;
  }
}

}  // namespace

double SignedAdvectionSpeed(double v, double s) {
  if (v >= 0.0) return (s * v - 1.0) * 0.85;
  return std::max(-(s * v + 1.0) * 0.85, 0.0);
}

VolumeStepAction AdaptVolumeStep(double& step, double wanted, double achieved, double maxRatio,
                                 bool holdAfterRegrowth) {
  if (achieved < 0.9 * wanted) {
    if (achieved < 0.0) {
      if (!holdAfterRegrowth) step *= 1.25;
    } else {
      step *= 1.1;
    }
    step = std::min(step, 0.1);
    return VolumeStepAction::kDone;
  }
  if (achieved > 1.1 * wanted) {
    step = wanted / achieved * step;
    const double floor = 0.2 * maxRatio;
    if (step < floor) {
      step = floor;
      return VolumeStepAction::kDone;
    }
    return VolumeStepAction::kOvershoot;
  }
  step = 0.8 * step + 0.2 * maxRatio;
  return VolumeStepAction::kDone;
}

double AdvectedValue(double phi, int source, const std::vector<double>& speeds, double step) {
  if (!(std::fabs(phi) < kMovingBand) || source < 0 || static_cast<std::size_t>(source) >= speeds.size()) return phi;
  return phi - std::clamp(speeds[source], -step, step);
}

void SymmetrizeLevelSet(double* phi, const std::vector<double>& before, const MeshGrid& grid,
                        const std::vector<std::array<double, 4>>& planes) {
  // The mean of a value and its mirror images keeps distances in voxels; the
  // mirror uses the plane's normal whatever its length.
  const long count = grid.mCount;
  std::vector<double> work(phi, phi + count);
  GridField mirror(grid, work.data());
  const double* o = grid.mOrigin;
  const double h = grid.mH;
  const long nx = grid.mNx, nxy = grid.mNxy;
  const double images = static_cast<double>(planes.size()) + 1.0;
  // The squared normal lengths, once per plane rather than once per voxel.
  std::vector<double> squaredNormals(planes.size());
  for (std::size_t k = 0; k < planes.size(); ++k)
    squaredNormals[k] = planes[k][0] * planes[k][0] + planes[k][1] * planes[k][1] + planes[k][2] * planes[k][2];
#pragma omp parallel for schedule(static)
  for (long i = 0; i < count; ++i) {
    if (!(std::fabs(before[i]) < kMovingBand)) continue;
    const auto [ix, iy, iz] = CellOfIndex(i, nx, nxy);
    const double px = o[0] + h * ix, py = o[1] + h * iy, pz = o[2] + h * iz;
    double sum = work[i];
    for (std::size_t k = 0; k < planes.size(); ++k) {
      const std::array<double, 4>& plane = planes[k];
      const double nn = squaredNormals[k];
      if (!(nn > 0.0)) continue;
      const double u = -2.0 * (plane[0] * px + plane[1] * py + plane[2] * pz + plane[3]) / nn;
      sum += mirror.ValueAt(px + u * plane[0], py + u * plane[1], pz + u * plane[2], GridField::kValueFlag);
    }
    phi[i] = sum / images;
  }
}

void TopoOptModel::RecordTargetMet() {
  const double target = mParams.safetyFactor;
  if (!(target > 0.0)) return;
  // A new target (a safety-factor schedule) starts the record over.
  if (target != mMeetingSafetyFactor) {
    mMeetingSafetyFactor = target;
    mLastMeetingVolume = mRemovalFloorVolume = mFailedStepVolume = mFailureMeetingVolume = 0.0;
    mRebounds = 0;
    mReboundCounted = false;
  }
  // A failing step whose update made the shape larger again is a rebound: the
  // run went past the lightest shape it can hold and had to come back. A
  // failure that the run removes on through (a passing dip of the factor)
  // is none, and one rebound counts once until a shape meets the target
  // again. From the second rebound on, the last volume that met the target
  // before the failure is the floor.
  if (mFailedStepVolume > 0.0 && mStepVolume > mFailedStepVolume && !mReboundCounted) {
    mReboundCounted = true;
    if (++mRebounds >= 2) mRemovalFloorVolume = mFailureMeetingVolume;
  }
  if (mActualFoS >= target) {
    mLastMeetingVolume = mStepVolume;
    mFailedStepVolume = 0.0;
    mReboundCounted = false;
  } else if (mLastMeetingVolume > 0.0) {
    mFailedStepVolume = mStepVolume;
    mFailureMeetingVolume = mLastMeetingVolume;
  }
}

double TopoOptModel::ControlVolume() {
  const TopoAlgrithomParams& p = mParams;
  const double h = mGrid.mH;
  const double strength = p.material.matStrength;
  double s = 0.0;
  const double entry = mStressThreshold;
  // The threshold may rise again after the velocity is recomputed with it;
  // the repetition ends when it settles, or after a bounded number of passes.
  for (int pass = 1;; ++pass) {
    const double e = mStressThreshold;
    if (mNearTarget) {
      const double g = ((p.targetVolume - mKeepInVolume) * 0.5 / (mStepVolume - mKeepInVolume) + 0.5) * e;
      mStressThreshold = std::max(g, mCurrentFoS);
    } else {
      mStressThreshold = std::max(0.9 * e, mCurrentFoS);
    }
    const double q = std::sqrt(mEffectiveEnergy / mDistortionEnergy);
    s = NormalisationScale(*this);
    const double n = (1.0 - s * mMeanSurfaceVelocity) * h;

    mTargetVolumeChange = mVolumeStep * mStepVolume;
    if (RemovalFloor() > 0.0)
      mTargetVolumeChange = std::min(mTargetVolumeChange, std::max(0.0, mStepVolume - RemovalFloor()));
    if (mNearTarget) {
      const double x = std::clamp(mVolumeStep / p.maxReductionRatioPerIter, 0.5, 2.0);
      const double remaining = (mStepVolume - p.targetVolume) * x;
      if (mTargetVolumeChange > remaining) mTargetVolumeChange = remaining;
    }
    if (p.thcknessControlScheme > 0 && gMinThicknessFactorHistory.size() > 10) {
      double maxChange = 0.0, r = 0.0;
      HistoryConverged(maxChange, gMaxThicknessFactorHistory, 0.01, 0.1);
      HistoryConverged(r, gMinThicknessFactorHistory, 0.01, 0.1);
      const double last = gMinThicknessFactorHistory.back();
      if (last > 0.2 && r > 0.02) {
        mTargetVolumeChange = -(p.maxReductionRatioPerIter * mStepVolume * r);
        std::ostringstream log;
        log << "\n\tVolume control overwritten by thickness control:\n\t\tMin thickness factor = " << last
            << "\n\t\tMin thickness factor convergence = " << r << "\n\t\tCurrent volume = " << mStepVolume
            << "\n\t\tTarget change = " << mTargetVolumeChange;
        AppendRunLog(log.str());
      }
    }
    const double a = mTargetVolumeChange;
    const double t = mSurfaceArea;
    if (a < t * n) {
      s = (1.0 - a / (t * h)) / mMeanSurfaceVelocity;
      if (mVelocityBase == VelocityBase::kStrainEnergy) {
        mStressThreshold = std::sqrt(s / (2.0 * p.material.matEModulus)) * q * strength;
      } else if (mVelocityBase == VelocityBase::kDistortionEnergy) {
        mStressThreshold = std::sqrt(s) * strength;
      } else {
        mStressThreshold = s * strength;
      }
      // The estimate takes the removal as linear in the mean velocity, but
      // speeds are capped at 1.5: when much of the surface carries little
      // energy, each pass caps more of the rest and asks for a higher
      // threshold again, and the passes can run it up a hundredfold within
      // one update, after which the whole surface grows for many steps.
      // After the first update, whose threshold starts from the target
      // factor and must find the energy scale of the shape, one update at
      // most doubles it; the next may raise it again from there.
      if (mThresholdCalibrated && mStressThreshold > kThresholdRiseLimit * entry) {
        mStressThreshold = std::max(kThresholdRiseLimit * entry, mCurrentFoS);
        s = NormalisationScale(*this);
      }
    }
    if (!(mStressThreshold > 1.1 * e) || pass >= kVolumeControlPasses) return s;
    ComputeSurfaceVelocity();
  }
}

void TopoOptModel::RegularizeLevelSet() {
  const TopoAlgrithomParams& p = mParams;
  BoundSurfaces* design = Surface(mDesignLevelSet);
  double* phi = sApi->GetLevelSetValues(design);
  const long count = mGrid.mCount;
  if (!phi || count <= 0) return;
  std::vector<double> before;
  if (!mSymmetryPlanes.empty()) before.assign(phi, phi + count);

  const double step = std::min(mFilterInterval, mFilterIntervalMax);
  // The speed each voxel moves by (in voxels, positive where material grows,
  // 0 away from the surface) is kept as the model's per-voxel advection speed,
  // which the next analysis hands to the debug output with the other fields.
  mAdvectSpeed.assign(static_cast<std::size_t>(count), 0.0);
#pragma omp parallel for schedule(static)
  for (long i = 0; i < count; ++i) {
    if (std::fabs(phi[i]) < kMovingBand) {
      const double moved =
          AdvectedValue(phi[i], sApi->GetVoxelSourceId(design, static_cast<int>(i)), mAdvectSpeedOnSurf, step);
      mAdvectSpeed[static_cast<std::size_t>(i)] = phi[i] - moved;
      phi[i] = moved;
    }
  }

  if (!mSymmetryPlanes.empty()) SymmetrizeLevelSet(phi, before, mGrid, mSymmetryPlanes);

  GridField field(mGrid, phi);
  // Under multi-axis milling a voxel that the tool cannot reach (factor 0)
  // must not move: the smoothing would otherwise let its surface creep
  // outwards by a fraction of a voxel every step.
  const bool toolAccess = p.millingEnabled && MillingType::IsToolAccess(p.millingType) &&
                          mMillingGrid.mFactors.size() == static_cast<std::size_t>(count);
  std::vector<double> frozen;
  if (toolAccess) frozen.assign(phi, phi + count);
  std::vector<double> advected;
  if (mSmoothingKeepsMaterial) advected.assign(phi, phi + count);
  AdvectField::LaplacianSmooth(field, 2);
  if (mSmoothingKeepsMaterial) {
    // On a sheet about one voxel thin the mean over the neighbours alone lifts
    // its middle above the zero level and cuts the sheet, however short the
    // step: a voxel the advection left inside stays inside.
#pragma omp parallel for schedule(static)
    for (long i = 0; i < count; ++i) {
      const double inside = advected[static_cast<std::size_t>(i)];
      if (inside < 0.0) phi[i] = std::min(phi[i], inside);
    }
  }
  if (toolAccess) {
#pragma omp parallel for schedule(static)
    for (long i = 0; i < count; ++i) {
      if (mMillingGrid.mFactors[static_cast<std::size_t>(i)] == 0.0) phi[i] = frozen[static_cast<std::size_t>(i)];
    }
  }

  if (p.MillingIs(MillingType::kTwoAxisCutting)) {
    std::vector<double> work(static_cast<std::size_t>(count), -20.0);
    GridField out(mGrid, work.data());
    for (const MPoint& direction : p.millingDirections) {
      SweepFieldAlongDirection(mGrid, field, out, field, -kMovingBand, DBL_MAX, direction, 1, 0.0f, 1.0f, 0);
    }
    std::copy(work.begin(), work.end(), phi);
  }
  if (p.MillingIs(MillingType::kTwoAndAHalfAxis) && p.geomStrength > 0.0) {
    bool voidIteration = false;
    std::vector<double> thresholds;
    const auto found = std::find(p.voidIters.begin(), p.voidIters.end(), mIteration);
    if (found != p.voidIters.end()) {
      voidIteration = true;
      double fraction = p.voidThresholds.at(static_cast<std::size_t>(found - p.voidIters.begin()));
      const double first = fraction;
      std::size_t levels = 0;
      for (const auto& list : p.millingHeightLevels) levels = std::max(levels, list.size());
      for (std::size_t k = 0; k < levels; ++k) {
        thresholds.push_back(FieldPercentile(fraction));
        fraction = std::max(0.0, fraction - first * p.voidThresholdDerating);
      }
    }
    const double reach = (!voidIteration && p.geomStrength >= 1.0 && mIteration >= 3)
                             ? 5.0
                             : static_cast<double>(mGrid.mMaxDim);
    std::vector<double> work(static_cast<std::size_t>(count), -20.0);
    GridField out(mGrid, work.data());
    GridField stress(mGrid, mVonMisesStress.data());
    RegularizeSignedDistance(mGrid, field, out, stress, -reach, reach, p.millingDirections, p.millingHeightLevels,
                             static_cast<float>(p.geomStrength), voidIteration, thresholds, p.voidInset);
    std::copy(work.begin(), work.end(), phi);
  }
}

void TopoOptModel::AddVoidsTwoAxis() {
  const TopoAlgrithomParams& p = mParams;
  double fraction = 0.0;
  if (!p.MillingIs(MillingType::kTwoAxisCutting) || !TwoAxisVoidFraction(mIteration, fraction)) return;
  const double level = FieldPercentile(fraction);
  double* phi = sApi->GetLevelSetValues(Surface(mDesignLevelSet));
  const long count = std::min({static_cast<long>(mGrid.mCount), static_cast<long>(mVoxelMask.size()),
                               static_cast<long>(mVonMisesStress.size())});
  if (phi && mGrid.mFlags) {
#pragma omp parallel for schedule(static)
    for (long i = 0; i < count; ++i) {
      if (mVoxelMask[i] == VoxelMask::kDesign && VoxelFlags::IsSolid(mGrid.mFlags[i]) &&
          level > mVonMisesStress[i] && phi[i] < 0.0)
        phi[i] = 1.0;
    }
  }
  char text[160];
  std::snprintf(text, sizeof text, "\n void gen for lowStressLevel: %f percentile:%f\n", level, fraction);
  AppendRunLog(text);
}

double TopoOptModel::FieldPercentile(double fraction) const {
  std::vector<double> values;
  values.reserve(mVonMisesStress.size());
  for (double v : mVonMisesStress) {
    if (!(v < FLT_MIN)) values.push_back(v);
  }
  if (values.empty()) return 0.0;
  std::size_t k = static_cast<std::size_t>(std::floor(static_cast<double>(values.size()) * std::max(0.0, fraction)));
  k = std::min(k, values.size() - 1);
  std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
  return values[k];
}
