// One analysis run of the model: refinement when due, the solution grid, the
// jobs over the load cases, and the merged, smoothed result fields.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MeshCommon/MeshLibApi.h"
#include "appbase/Error.h"
#include "appbase/Report.h"
#include "grid/AdvectField.h"
#include "grid/GridField.h"
#include "topoopt/analysis/AnalysisJobs.h"
#include "topoopt/model/TOVoxelData.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

constexpr const char* kNoSolverThreads = "ERROR(2019): Number of VESA threads cannot equal 0";
constexpr const char* kResultSizeError = "ERROR(2022): Result arrays have different size than the voxel mesh";
constexpr const char* kNotLoaded = "ERROR(2015): Not loaded properly ";
constexpr const char* kIllDefined = "ERROR(2011): Structure is ill defined: ";
constexpr const char* kSeedDisconnected = "ERROR(2017): disconnected starting shape; check the definition of starting shape";
constexpr const char* kHullDisconnected =
    "ERROR(2016): disconnected starting shape from convex hull of preserving geometries; obstacle geometry might cut "
    "the generated starting shape";
// Share of the device memory kept free when jobs run side by side.
constexpr double kDeviceShare = 0.99;

std::string InvalidLoadCaseText(const AnalysisContext& c) {
  // Goes through an integer because std::to_string on a double would print six decimals.
  const auto whole = [](double v) { return std::to_string(static_cast<long long>(v)); };
  return "ERROR(2010): invalid load case " + std::to_string(c.mFirstInvalidLoadCase) + "invalid loads [" +
         std::to_string(c.mLoadVoxelCount) + "]" + "or constraints [ X:" + whole(c.mConstraintCounts[0]) +
         ", Y:" + whole(c.mConstraintCounts[1]) + ", Z:" + whole(c.mConstraintCounts[2]) + " ]";
}

// Takes the list by value, so sorting leaves the caller's copy alone. Sorting by load case keeps
// the order of the warnings independent of which job finished first.
void ReportUnconverged(std::vector<UnconvergedSolve> solves) {
  std::sort(solves.begin(), solves.end(),
            [](const UnconvergedSolve& a, const UnconvergedSolve& b) { return a.loadCase < b.loadCase; });
  for (const UnconvergedSolve& s : solves) {
    std::ostringstream text;
    text << "WARNING: load case " << s.loadCase << " stopped at a relative residual of " << s.residual
         << " above its tolerance " << s.tolerance;
    Report("info", "solver", "", text.str());
  }
}

}  // namespace

// The job count is the smallest of the solver thread limit, the number of jobs that fit into
// device memory and the number of load cases. With a share of 0.3 per job, 0.99 / 0.3 = 3.3 allows
// 3 jobs, even with 8 threads and 5 load cases. Without the GPU solver it is 1.
std::uint64_t TopoOptModel::GetAnalysisThreadCount() const {
  if (!mParams.useGPUSolver) return 1;
  if (mMaxSolverThreads == 0) throw tovrane::ObjectiveError(kNoSolverThreads);
  double m = kDeviceShare / mGpuMemoryShare;
  // The negated comparison also turns NaN and negative shares into one job.
  if (!(m > 1.0)) m = 1.0;
  // A share of 0 sets no bound.
  const std::uint64_t bound = m < 1.8e19 ? static_cast<std::uint64_t>(m) : std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t n = std::min({mMaxSolverThreads, bound, static_cast<std::uint64_t>(mLoadCases.size())});
  // Without load cases one job still runs, so the start barrier completes.
  return std::max<std::uint64_t>(n, 1);
}

namespace {

// Runs the analysis on `jobs` jobs: the calling thread and jobs - 1 workers.
void RunAnalysisJobs(TopoOptModel& model, AnalysisContext& context, std::uint64_t jobs) {
  // The number of jobs must equal the one the context was built with, since the start barrier
  // waits for that many arrivals.
  std::vector<std::thread> workers;
  for (std::uint64_t k = 1; k < jobs; ++k) {
    try {
      workers.emplace_back(AnalysisWorkerThread, std::ref(model), std::ref(context));
    } catch (...) {
      // The jobs that could not start still count at the start barrier.
      context.RecordException(std::current_exception());
      // Arrives on behalf of the failed job and those after it. With 4 jobs and a failure at k = 2
      // that makes two arrivals here, plus those of worker 1 and the calling thread; without them
      // the started jobs would wait forever.
      for (std::uint64_t rest = k; rest < jobs; ++rest) context.Arrive();
      break;
    }
  }
  AnalysisWorkerThread(model, context);
  // The workers hold references to the context, so they must end before the caller reads it or
  // lets it go.
  for (std::thread& worker : workers) worker.join();
}

}  // namespace

void TopoOptModel::RefineGridWhenDue() {
  // Rebuilds the grids finer once the optimisation has progressed past the
  // next mark.
  if (!mAutoRefineMesh) return;
  const double range = mInitialVolume - mKeepInVolume;
  // Progress is the removed share of the volume that may be removed at all. Going from 100 to 60
  // with 20 to keep gives 40 / 80 = 0.5.
  const double progress = mInitialVolume > 0.0 && range > 0.0 ? (mInitialVolume - mCurrentVolume) / range : 0.0;
  if (progress > mNextRefineReduction) {
    // The mark moves by a fixed part of what is left up to 1, so the steps shrink: from 0.4 with a
    // factor of 0.5 it goes to 0.7, then 0.85. Once a step is 0.01 or less the mark is set to 1,
    // which ends refinement unless progress exceeds 1.
    const double step = (1.0 - mNextRefineReduction) * mReductionPerRefine;
    if (step > 0.01) {
      mNextRefineReduction += step;
      buildTopoInitialShape(true);
    } else {
      mNextRefineReduction = 1.0;
    }
  }
}

// Moves the fields out of the context, so the size check in RunAnalyses has to come first; it also
// matters because GridField gets a bare pointer without a length.
void TopoOptModel::StoreAnalysisFields(AnalysisContext& context) {
  // The merged fields, smoothed.
  mMaxDisplacement = context.mMaxDisplacement;
  mEnergyDensity = std::move(context.mEnergy);
  mVonMisesStress = std::move(context.mVonMises);
  for (std::vector<double>* field : {&mVonMisesStress, &mEnergyDensity}) {
    GridField smoothed(mGrid, field->data());
    AdvectField::LaplacianSmooth(smoothed, 2);
  }
}

// Runs one analysis from start to end. The order matters: refinement can rebuild the grids, so the
// design grid and level set values are fetched only afterwards, and results are stored only once
// every error check has passed.
void TopoOptModel::RunAnalyses(int iteration, std::function<void(TOVoxelData*)> callback) {
  AwaitResultShape();
  RefineGridWhenDue();

  MeshLibApi* meshLib = GetMeshLibApi();
  BoundSurfaces* design = static_cast<BoundSurfaces*>(mDesignLevelSet);
  const MeshGrid* designGrid = design ? meshLib->GetSurfaceGrid(design) : nullptr;
  if (!designGrid || !designGrid->mFlags)
    throw std::logic_error("TopoOptModel::RunAnalyses needs the design level set of the set-up");
  mGrid.AssignGeometry(*designGrid);

  mStepVolume = mCurrentVolume;
  mIteration = iteration;
  mMaxDisplacement = 0.0;
  TOVoxelData voxelData;
  voxelData.mGrid = &mGrid;
  voxelData.mIteration = iteration;

  char factor[64];
  std::snprintf(factor, sizeof factor, "%f", mParams.safetyFactor);
  AppendRunLog("\n============ Run " + std::to_string(iteration) + " @ Safety factor: " + factor + " ============");

  const double* levelSetValues = meshLib->GetLevelSetValues(design);
  const std::uint64_t jobs = GetAnalysisThreadCount();
  AnalysisContext context(mLoadCases, mElementVoxels, voxelData, levelSetValues, mSymmetryPlanes,
                          static_cast<bool>(callback), jobs);

  RunAnalysisJobs(*this, context, jobs);

  // Log and warnings go out before anything is thrown, so a failed run still leaves its messages
  // behind.
  AppendRunLog(context.mLog);
  mResultsSeconds = context.mResultsSeconds;
  ReportUnconverged(context.mUnconverged);
  // An exception caught in a job surfaces here on the calling thread, ahead of the errors recorded
  // as text.
  if (context.mException) std::rethrow_exception(context.mException);

  if (context.mErrorSet) {
    const std::string text = context.mErrorText;
    if (text == analysis_text::kZeroLoads) throw tovrane::ObjectiveError(kNotLoaded + text);
    // In iteration 0 the remaining errors are put down to the starting shape, from seed regions or
    // from the convex hull. Later iterations, and a missing finite solution at any time, are
    // reported as an ill-defined structure.
    if (iteration != 0 || text == analysis_text::kNoFiniteSolution) {
      throw tovrane::ObjectiveError(kIllDefined + text);
    }
    if (!mSeedRegions.empty()) throw tovrane::ObjectiveError(kSeedDisconnected);
    throw tovrane::ObjectiveError(kHullDisconnected);
  }
  if (context.mFirstInvalidLoadCase != 0) throw tovrane::ObjectiveError(InvalidLoadCaseText(context));
  // A negative count would turn into a huge unsigned size without the lower bound of 0.
  const std::size_t count = static_cast<std::size_t>(std::max(0, mGrid.mCount));
  if (context.mVonMises.size() != count || context.mEnergy.size() != count) {
    throw tovrane::ObjectiveError(kResultSizeError);
  }

  StoreAnalysisFields(context);
  // Stress and deflection are kept only when there is a callback. The pointers lead into vectors
  // of the model, but voxelData itself is local, so the callback must not hold on to it after
  // returning.
  if (callback) {
    mStressTensor = std::move(context.mStress);
    mDeflectionField = std::move(context.mDeflection);
    voxelData.mVonMises = mVonMisesStress.data();
    voxelData.mEnergy = mEnergyDensity.data();
    // The speeds of the step that moved the level set to this shape; before the
    // first step, and after a refinement changed the grid, nothing has moved.
    if (mAdvectSpeed.size() != count) mAdvectSpeed.assign(count, 0.0);
    voxelData.mAdvectSpeed = mAdvectSpeed.data();
    voxelData.mStress = mStressTensor.data();
    voxelData.mDeflection = mDeflectionField.data();
    callback(&voxelData);
  }
  if (mParams.useGPUSolver && context.mGpuTotal > 0) {
    const double total = static_cast<double>(context.mGpuTotal);
    // Memory in use, as a share of the device, split over the jobs; GetAnalysisThreadCount reads
    // it on the next run. With 16 in total, 10 free and 2 jobs it is 6 / 16 / 2 = 0.1875, which
    // then allows 5 jobs.
    mGpuMemoryShare = (total - static_cast<double>(context.mGpuFree)) / total / static_cast<double>(jobs);
  }
  callback = nullptr;
}
