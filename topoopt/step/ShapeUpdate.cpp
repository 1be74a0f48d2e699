// The shape update: velocity scale, signed speeds, process filters,
// advection, extraction, port check, volume and the adaptation of the volume
// step, with roll-back and repetition on a collapse, an overshoot or a cut
// between the ports.
#include "topoopt/step/ShapeUpdate.h"

#include <vtkPolyData.h>

#include <algorithm>
#include <array>
#include <vector>

#include "MeshCommon/MeshLibApi.h"
#include "topoopt/setup/PortVoxels.h"
#include "topoopt/setup/SetupHelpers.h"
#include "topoopt/model/SurfaceArrays.h"
#include "topoopt/model/TopoOptModel.h"
#include "topoopt/model/ModelCodes.h"

namespace {

const MeshLibApi* const sApi = GetMeshLibApi();

// The bounds of the ports' surfaces, in map order.
std::vector<std::array<double, 6>> PortBounds(const RegionMap& ports) {
  std::vector<std::array<double, 6>> bounds;
  for (const auto& [name, region] : ports) {
    if (!region || !region->mesh) continue;
    double b[6];
    region->mesh->GetBounds(b);
    bounds.push_back({b[0], b[2], b[4], b[1], b[3], b[5]});
  }
  return bounds;
}

}  // namespace

bool TopoOptModel::UpdateShape(int& reentries) {
  const TopoAlgrithomParams& p = mParams;
  const double startVelocity = mMeanSurfaceVelocity;
  AddVoidsTwoAxis();
  const double s = ControlVolume();
  for (double& v : mAdvectSpeedOnSurf) v = SignedAdvectionSpeed(v, s);

  if (p.millingEnabled && p.millingType != MillingType::kTwoAndAHalfAxis &&
      p.millingType != MillingType::kTwoAxisCutting) {
    MillingFilterGrid& milling = mMillingGrid;
    milling.mGrid = mGrid;
    milling.mToolTipRadius = p.millingToolTipRadius;
    milling.mToolHeadRadius = p.millingToolHeadRadius;
    milling.mToolLength = p.millingToolLength;
    milling.mMillingType = p.millingType;
    milling.mDirections = p.millingDirections;
    const std::size_t count = static_cast<std::size_t>(std::max(0, mVoxelCount));
    milling.mFactors.resize(count);
    milling.mCodes.resize(count);
    milling.mTipFieldCopy.resize(count);
    milling.mUseSmoothedDirections = p.millingUseSmoothedDirections;
    FilterVelocity();
  }
  const bool filtersActive = (p.ejectScheme > 0 || p.thcknessControlScheme > 0) && !p.millingEnabled;
  if (filtersActive && mFilterInterval > 0.9 * mFilterIntervalMax) ApplyManufacturingFilters();

  RegularizeLevelSet();
  ExtractOptimizedShape(true);
  const auto reenter = [&]() {
    ++reentries;
    if (reentries > kShapeUpdatePasses) return false;
    return UpdateShape(reentries);
  };
  // The surface may still join the ports through a sheet thinner than a voxel
  // that the analysis, which sees solid voxels, finds cut; both must hold.
  if (!CheckPortsConnected() || !PortsJoinedOnVoxels(mGrid, PortBounds(mPortRegions))) {
    if (reentries >= kShapeUpdatePasses) throw PortsDisconnectedError();
    // The step cut through the material between the ports, as on a thin sheet
    // whose faces both recede: back to the previous surface, and again with
    // half the step, a slower front and a smoothing that removes no material.
    ResetLevelSetFromShape();
    ComputeSurfaceVelocity();
    mMeanSurfaceVelocity = 0.9 * std::min(startVelocity, mMeanSurfaceVelocity);
    mFilterInterval = 0.5 * std::min(mFilterInterval, mFilterIntervalMax);
    // Back to the smoothing it had on every way out, errors included.
    struct Restore {
      bool& flag;
      const bool value;
      ~Restore() { flag = value; }
    } restore{mSmoothingKeepsMaterial, mSmoothingKeepsMaterial};
    mSmoothingKeepsMaterial = true;
    return reenter();
  }
  mCurrentVolume = ComputeVolume(mGrid);

  if (mCurrentVolume < 0.1 * mStepVolume && reentries < kShapeUpdatePasses) {
    // The volume collapsed: back to the previous surface with a slower front.
    ResetLevelSetFromShape();
    ComputeSurfaceVelocity();
    mMeanSurfaceVelocity = 0.9 * std::min(startVelocity, mMeanSurfaceVelocity);
    mFilterInterval = filtersActive ? 0.5 * mFilterInterval : mFilterIntervalMax;
    return reenter();
  }
  if (reentries <= 1) mFilterInterval = std::min(2.0 * mFilterInterval, mFilterIntervalMax);
  if (mNearTarget) return true;
  const double wanted = std::min(mStepVolume - p.targetVolume, p.maxReductionRatioPerIter * mStepVolume);
  const double achieved = mStepVolume - mCurrentVolume;
  if (AdaptVolumeStep(mVolumeStep, wanted, achieved, p.maxReductionRatioPerIter,
                      mConvergenceRules.holdStepAfterRegrowth) == VolumeStepAction::kOvershoot &&
      mReentryAllowed && reentries < kShapeUpdatePasses) {
    ResetLevelSetFromShape();
    ComputeSurfaceVelocity();
    return reenter();
  }
  return true;
}

void TopoOptModel::ResetLevelSetFromShape() {
  mOptimizedShape = mPreviousShape;
  const SurfaceArrays arrays(mOptimizedShape.Get());
  BoundSurfaces* design = static_cast<BoundSurfaces*>(mDesignLevelSet);
  SetupLSGrid(mDesignLevelSet, mOptimizedShape, true);
  sApi->SetSurfaceMesh(design, static_cast<int>(arrays.triangles.size() / 3), arrays.triangles.data(),
                       static_cast<int>(arrays.points.size() / 3), arrays.points.data(), nullptr);
  sApi->ComputeVoxelFractions(design);
  if (const MeshGrid* grid = sApi->GetSurfaceGrid(design)) mGrid.AssignGeometry(*grid);
}
