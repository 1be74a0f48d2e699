// One level-set optimisation step after the analyses of an iteration.
#include "topoopt/step/LevelSetStep.h"

#include <vtkPolyData.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "MeshCommon/MeshLibApi.h"
#include "appbase/Error.h"
#include "topoopt/model/TopoOptModel.h"
#include "topoopt/model/ModelCodes.h"

namespace {

// Runs one iteration on an already analysed shape: it measures stresses, prepares the surface
// velocity, moves the shape, then records and reports the result. The order carries the data: the
// velocity is computed after filtering, UpdateShape follows it, and the schedules advance only
// once the new volume is in the history.
const MeshLibApi* const sApi = GetMeshLibApi();

constexpr char kNotLoaded[] = "ERROR(2015): Not loaded properly (Sum of loads ==> 0), objective failed";

std::int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void TopoOptModel::TopologyOptimize(int iteration) {
  TopoAlgrithomParams& p = mParams;
  mIteration = iteration;
  const std::int64_t start = NowNanoseconds();
  if (iteration == 0) SetupMillingLevels();

  const StepMeasures measures = MeasureAnalysedShape(*this);
  RecordTargetMet();

  // Taken before UpdateShape, so it still refers to the shape that was analysed.
  mPreviousShape = mOptimizedShape;
  WriteIterationShapes();

  if (p.additiveConstraints && p.calcThickness) {
    MMesh* mesh = sApi->GetSurfaceMesh(static_cast<BoundSurfaces*>(mDesignLevelSet));
    mTriangleThickness.clear();
    // The extra entry keeps the buffer non-empty even when the cell count is zero or negative.
    mTriangleThickness.assign(static_cast<std::size_t>(std::max(0, sApi->GetCellCount(mesh))) + 1, 0.0);
    sApi->ComputeTriangleThickness(mesh, mTriangleThickness.data());
  }

  FilterSensitivities();
  ComputeSurfaceVelocity();
  // True when one full reduction step would pass the target: at a volume of 1.0 and a ratio of
  // 0.05, a target of 0.96 is near and 0.9 is not.
  mNearTarget = mStepVolume * p.maxReductionRatioPerIter > mStepVolume - p.targetVolume;

  int reentries = 1;
  UpdateShape(reentries);
  // From now on the threshold carries the energy scale of the shape.
  mThresholdCalibrated = true;

  mStrainEnergyHistory.push_back(mEffectiveEnergy);
  mVolumeHistory.push_back(mStepVolume);
  if (iteration == 1 &&
      (p.MillingIs(MillingType::kTwoAxisCutting) || p.MillingIs(MillingType::kTwoAndAHalfAxis))) {
    // For these two milling types the volume after iteration 1 becomes the new reference, so a 30
    // percent reduction now aims at 0.7 of it. This must precede AdvanceSchedule, which receives
    // mInitialVolume.
    mInitialVolume = mCurrentVolume;
    p.targetVolume = (1.0 - p.targetVolumeReductionInPercent * 0.01) * mCurrentVolume;
  }
  const double norm = ComputeConvergenceNorm();
  AdvanceSchedule(p, mInitialVolume, norm);

  const double seconds = static_cast<double>(NowNanoseconds() - start) / 1e9;
  const double reduction = mInitialVolume <= 0.0 ? 0.0 : (mInitialVolume - mCurrentVolume) / mInitialVolume * 100.0;
  std::ostringstream report;
  report << "\n\tVolume change:  from " << mStepVolume << " to " << mCurrentVolume
         << " (m^3) \tEffective Energy: " << mEffectiveEnergy << " (N*m)"
         << "\n\tMax Deflection: " << mMaxDisplacement * 1000.0 << " mm"
         << "\tMax Von Mises Stress: " << measures.largestStress * 1e-6 << " MPa"
         << "\n\tElapsed Time:    " << seconds << " (s) \tActual Safety factor used " << mActualFoS;
  if (reentries > 1) report << "\n\t *** Number of reentries: " << reentries;
  report << "\n\t  *** Volume reduction: " << reduction << "%\tConvergence norm : " << norm << " ***\n";
  AppendRunLog(report.str());

  mReentryAllowed = false;
  // Thrown last, so the histories and the report of this iteration are already stored.
  if (measures.governingStress < 1.0) throw tovrane::ObjectiveError(kNotLoaded);
}
