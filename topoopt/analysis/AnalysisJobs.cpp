/*
 * Solves the queued load cases on parallel jobs that share one context. Each job passes a start
 * barrier, one of them maps the boundary conditions, and then each builds its own solver and takes
 * load cases until the queue is empty or a failure is recorded. Results come per element and reach
 * the per-voxel arrays through the voxel list that the first result installs, so CollectResults
 * must run before AppendLog. The queue mutex guards the queue, the errors and the installing of
 * that list; the merge mutex guards the merged fields, log and timings.
 */
#include "topoopt/analysis/AnalysisJobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>

#include "grid/GridField.h"
#include "topoopt/model/TopoOptModel.h"
#include "vesasolver/solver/EsaSolverApi.h"
#include "vesasolver/solver/ResultCodes.h"

namespace {

std::atomic<EsaSolverApi*> gReplacementTable{nullptr};

}  // namespace

EsaSolverApi* GetEsaSolverTableCached() {
  if (EsaSolverApi* replacement = gReplacementTable.load()) return replacement;
  // Initialised by the first call that finds no replacement; the language makes concurrent first
  // calls wait for it.
  static EsaSolverApi* const table = GetEsaSolverTable();
  return table;
}

// A job keeps the table it fetched in its constructor, so a swap reaches only jobs built later.
EsaSolverApi* SetAnalysisSolverTable(EsaSolverApi* table) { return gReplacementTable.exchange(table); }

// ------------------------------------------------------------------ context

AnalysisContext::AnalysisContext(std::vector<LoadCase>& loadCases, std::vector<std::int32_t>& elementVoxels,
                                 TOVoxelData& voxelData, const double* levelSetValues,
                                 const std::vector<SymmetryPlane>& symmetryPlanes, bool collectFields,
                                 std::uint64_t jobCount)
    : mElementVoxels(&elementVoxels),
      mVoxelData(&voxelData),
      mLevelSetValues(levelSetValues),
      mSymmetryPlanes(&symmetryPlanes),
      mCollectFields(collectFields),
      mJobCount(jobCount) {
  // Numbers start at 1 because 0 in mFirstInvalidLoadCase means none. The queue points into
  // loadCases, so that vector must not be resized or destroyed during the run.
  for (std::size_t i = 0; i < loadCases.size(); ++i) mQueue.emplace_back(i + 1, &loadCases[i]);
  const std::size_t count = static_cast<std::size_t>(std::max(0, voxelData.mGrid->mCount));
  // The merge only replaces smaller values, so zero is the floor of both merged fields.
  mVonMises.assign(count, 0.0);
  mEnergy.assign(count, 0.0);
  if (collectFields) {
    mStress.assign(6 * count, 0.0);
    mDeflection.assign(3 * count, 0.0);
  }
}

namespace {

// Counts one arrival at the start barrier under the held lock. The last job to
// arrive opens the barrier: the count starts again for the next round, the lock
// is released and the waiting jobs are woken. True when this arrival opened it.
bool CountArrival(AnalysisContext& context, std::unique_lock<std::mutex>& lock) {
  // On false the lock stays held, which the wait in ArriveAndWait relies on.
  if (++context.mArrived < context.mJobCount) return false;
  context.mArrived = 0;
  ++context.mGeneration;
  lock.unlock();
  context.mStartCondition.notify_all();
  return true;
}

}  // namespace

void AnalysisContext::ArriveAndWait() {
  std::unique_lock<std::mutex> lock(mStartMutex);
  if (CountArrival(*this, lock)) return;
  const std::uint64_t generation = mGeneration;
  // A changed generation tells a real opening from a spurious wake-up. The arrival count could
  // not, as it is already back at 0 when the sleepers wake.
  mStartCondition.wait(lock, [&] { return mGeneration != generation; });
}

// This may itself be the arrival that opens the barrier, so a job that fails last still releases
// the waiting ones.
void AnalysisContext::Arrive() {
  std::unique_lock<std::mutex> lock(mStartMutex);
  CountArrival(*this, lock);
}

// Only the pointer is kept, so the text must outlive the context, as string literals do. Setting
// the flag also stops Run from taking more load cases.
void AnalysisContext::RecordError(const char* text) {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  if (!mErrorSet) {
    mErrorSet = true;
    mErrorText = text;
  }
}

// Takes the queue mutex, which is not recursive; code that already holds it, such as the handler
// in MapBoundaryConditions, sets mException directly.
void AnalysisContext::RecordException(std::exception_ptr error) {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  if (!mException) mException = error;
}

bool AnalysisContext::ErrorRecorded() {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  return mErrorSet;
}

// ------------------------------------------------------------------ job

LoadCaseJob::LoadCaseJob(const TopoAlgrithomParams& params, const std::array<double, 4>& gravity,
                         AnalysisContext& context)
    : mGrid(*context.mVoxelData->mGrid),
      mParams(params),
      mGravity(gravity),
      mRegionCount(&context.mRegionCount),
      mRegionLabels(&context.mRegionLabels),
      mContext(&context),
      mApi(GetEsaSolverTableCached()) {}

void LoadCaseJob::CreateSolver() {
  if (mSolver) return;
  try {
    mSolver = mApi->CreateSolver3D(mGrid.mFlags, mGrid.mH, mGrid.mNx, mGrid.mNy, mGrid.mNz, mGrid.mOrigin);
    // The parts are added, not OR-ed, so they must not share bits.
    const int flags = mParams.SolverType + mParams.SmoothType +
                      (mParams.MultiGrid ? kSolverFlagMultigrid : 0) +
                      (mParams.useGPUSolver ? kSolverFlagGpu : 0);
    mApi->SetSolverFlags(mSolver, flags);
    mApi->SetGpuDevice(mSolver, mParams.GPUdeviceId);
    const MaterialProperties& m = mParams.material;
    mApi->SetMaterial(mSolver, m.matDensity, m.matEModulus, m.matPoissonRatio, m.matStrength);
    mApi->Initialize(mSolver, -1, 1, 0);
    mApi->SetTolerance(mSolver, mParams.tolerance);
    if (mGravity[0] != 0.0) {
      const double acceleration[3] = {mGravity[1], mGravity[2], mGravity[3]};
      mApi->SetGravityVector(mSolver, acceleration);
    }
  } catch (...) {
    // Leaves mSolver null, so that a half-configured solver is not taken for a finished one by the
    // check at the top.
    ReleaseSolver();
    throw;
  }
}

LoadCaseJob::~LoadCaseJob() { ReleaseSolver(); }

void LoadCaseJob::ReleaseSolver() {
  if (mSolver) mApi->DestroySolver(mSolver);
  // Makes a second call harmless, such as the destructor's after a failed set-up.
  mSolver = nullptr;
}

void LoadCaseJob::Run() {
  // Set before waiting, so that a later exception does not make AnalysisWorkerThread count this
  // job a second time.
  mArrived = true;
  mContext->ArriveAndWait();
  MapBoundaryConditions();
  // The solver numbers its elements from the flag bytes when it is set up and
  // needs them unchanged afterwards; the mapping adds voxels to the solid, so
  // every solver is set up once the mapping is complete.
  CreateSolver();
  for (;;) {
    std::pair<std::uint64_t, LoadCase*> entry;
    {
      // Test and pop share one lock, so no two jobs take the same entry. A failure is noticed
      // here, between load cases; a solve already running goes on.
      std::lock_guard<std::mutex> lock(mContext->mQueueMutex);
      if (mContext->mQueue.empty() || mContext->mErrorSet || mContext->mFirstInvalidLoadCase != 0 ||
          mContext->mException)
        return;
      entry = mContext->mQueue.front();
      mContext->mQueue.pop_front();
    }
    Solve(*entry.second, entry.first);
  }
}

void LoadCaseJob::MapBoundaryConditions() {
  AnalysisContext& c = *mContext;
  // Held for the whole mapping: the other jobs block here until it is complete, then find the flag
  // cleared and return, so none creates its solver too early.
  std::lock_guard<std::mutex> lock(c.mQueueMutex);
  if (!c.mMappingPending) return;
  c.mMappingPending = false;
  try {
    GridField field(mGrid, const_cast<double*>(c.mLevelSetValues));
    // All load cases are mapped before the regions are labelled, since mapping can add solid
    // voxels that earlier labels would miss.
    for (auto& entry : c.mQueue) entry.second->MapToVoxels(field);
    LabelRegions();
    for (auto& entry : c.mQueue) {
      if (!CheckLoadCase(*entry.second, *c.mVoxelData, c.mLoadVoxelCount, c.mConstraintCounts)) {
        // Nothing has been popped yet, so this is the lowest invalid number. Being non-zero, it
        // keeps every job from taking a load case.
        c.mFirstInvalidLoadCase = entry.first;
        break;
      }
    }
  } catch (...) {
    // Recorded while the queue is still locked, so that no job takes a load
    // case whose lists are incomplete.
    if (!c.mException) c.mException = std::current_exception();
    throw;
  }
}

void LoadCaseJob::Solve(const LoadCase& loadCase, std::uint64_t number) {
  const auto start = std::chrono::steady_clock::now();
  if (!SetSolverBoundaryConditions(loadCase)) return;
  if (!mApi->Solve(mSolver, 0, nullptr, nullptr)) {
    mContext->RecordError(analysis_text::kNoFiniteSolution);
    return;
  }
  // A solve that stopped above its tolerance (steps too short, or its
  // iteration cap) is carried on from where it stopped while that lowers the
  // residual, so that the shape moves on converged fields.
  double residual = 0.0;
  int iterations = 0, continued = 0;
  mApi->GetSolverStats(mSolver, &iterations, &residual);
  int total = iterations;
  // With tolerance 1e-6 and residuals 1e-3, 1e-5, 2e-5 the loop ends after the second
  // continuation, because the residual no longer fell.
  while (residual > mParams.tolerance && continued < kSolveContinuations) {
    if (!mApi->ContinueSolve(mSolver)) {
      mContext->RecordError(analysis_text::kNoFiniteSolution);
      return;
    }
    ++continued;
    const double before = residual;
    mApi->GetSolverStats(mSolver, &iterations, &residual);
    total += iterations;
    // Written as a negation so that a NaN residual also ends the loop.
    if (!(residual < before)) break;
  }
  LoadCaseResult result;
  const auto resultsStart = std::chrono::steady_clock::now();
  CollectResults(result, residual, iterations);
  const auto end = std::chrono::steady_clock::now();
  // CollectResults has overwritten iterations with the solver's latest figure. The log gets the
  // sum instead: reported counts of 200, 50 and 50 give 300.
  iterations = total;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start);
  {
    // The block frees the merge mutex before AppendLog locks it again; holding it that far would
    // deadlock.
    std::lock_guard<std::mutex> lock(mContext->mMergeMutex);
    mContext->mResultsSeconds += std::chrono::duration<double>(end - resultsStart).count();
  }
  std::ostringstream block;
  // The time runs from setting the boundary conditions to the end of result collection.
  // Nanoseconds become seconds in two steps: 2.5e9 / 1e6 = 2500, / 1000 = 2.5.
  block << "\n\tLoad case:         \t" << number << "\n\t\tNo DOFs:         \t" << result.mVonMises.size()
        << "\n\t\tNo Iterations:   \t" << iterations << "\n\t\tResidual norm:   \t" << residual
        << "\n\t\tSolution time:   \t" << static_cast<double>(elapsed.count()) / 1e6 / 1000.0;
  if (continued > 0) block << "\n\t\tContinued:       \t" << continued;
  if (residual > mParams.tolerance) {
    std::lock_guard<std::mutex> lock(mContext->mMergeMutex);
    mContext->mUnconverged.push_back({number, residual, mParams.tolerance});
  }
  AppendLog(result, block.str());
}

void LoadCaseJob::CollectResults(LoadCaseResult& result, double& residual, int& iterations) {
  AnalysisContext& c = *mContext;
  // A negative size counts as no elements.
  const int n = std::max(0, mApi->GetResultSize(mSolver, ResultCode::kVonMises));
  mApi->GetSolverStats(mSolver, &iterations, &residual);
  // The right-hand side was zero: nothing loads the structure.
  if (iterations == 0 && residual == 0.0) c.RecordError(analysis_text::kZeroLoads);
  const std::size_t count = static_cast<std::size_t>(n);
  std::vector<std::int32_t> nodes(count, 0);
  result.mVonMises.assign(count, 0.0);
  result.mEnergy.assign(count, 0.0);
  // Both fields in one pass over the elements where the table has it (a
  // replacement table may not).
  if (mApi->GetNodalStressAndEnergy) {
    mApi->GetNodalStressAndEnergy(mSolver, nodes.data(), result.mVonMises.data(), result.mEnergy.data());
  } else {
    mApi->GetNodalResult(mSolver, ResultCode::kVonMises, nodes.data(), result.mVonMises.data());
    mApi->GetResult(mSolver, ResultCode::kEnergyDensity, result.mEnergy.data());
  }
  result.mMaxDisplacement = mApi->GetResultMax(mSolver, ResultCode::kDisplacement);
  if (c.mCollectFields) {
    result.mStress.assign(6 * count, 0.0);
    result.mDeflection.assign(3 * count, 0.0);
    mApi->GetResult(mSolver, ResultCode::kStress, result.mStress.data());
    mApi->GetResult(mSolver, ResultCode::kDisplacement, result.mDeflection.data());
  }
  std::lock_guard<std::mutex> lock(c.mQueueMutex);
  // Each job passes this lock before it merges, so the list is in place when MergeResult reads it
  // and is not replaced afterwards. One list serves all results, which requires every solver to
  // number its elements alike.
  if (c.mFirstResult) {
    c.mFirstResult = false;
    *c.mElementVoxels = std::move(nodes);
    // Measured while this job's solver still holds its device memory.
    if (mParams.useGPUSolver) mApi->GetGpuMemory(&c.mGpuFree, &c.mGpuTotal);
  }
}

void LoadCaseJob::AppendLog(const LoadCaseResult& result, const std::string& text) {
  AnalysisContext& c = *mContext;
  // Held over the whole merge, so load cases are merged one at a time and the parallel loops
  // inside never compete with another job's.
  std::lock_guard<std::mutex> lock(c.mMergeMutex);
  c.mLog += text;
  c.mMaxDisplacement = std::max(c.mMaxDisplacement, result.mMaxDisplacement);
  MergeResult(result.mEnergy, c.mEnergy);
  MergeResult(result.mVonMises, c.mVonMises);
  if (c.mCollectFields) {
    MaxAbsComponents(result.mStress, c.mStress, 6);
    MaxAbsComponents(result.mDeflection, c.mDeflection, 3);
  }
}

void LoadCaseJob::MergeResult(const std::vector<double>& from, std::vector<double>& into) {
  const std::vector<std::int32_t>& voxels = *mContext->mElementVoxels;
  const long n = static_cast<long>(std::min(voxels.size(), from.size()));
  const std::int32_t* v = voxels.data();
  const double* source = from.data();
  double* target = into.data();
#pragma omp parallel for schedule(static)
  // Threads write without locking, so a voxel may appear only once in the list. With voxels {7,
  // 9}, source {3, 5} and targets 4 and 1, voxel 7 keeps 4 and voxel 9 rises to 5.
  for (long i = 0; i < n; ++i) {
    if (source[i] > target[v[i]]) target[v[i]] = source[i];
  }
  const std::vector<SymmetryPlane>& planes = *mContext->mSymmetryPlanes;
  // One pass carries a value across a single mirror, since it reads a snapshot. With two planes,
  // the diagonally opposite quadrant needs a second pass. It stops early once nothing rises.
  for (std::size_t pass = 0; pass < planes.size(); ++pass)
    if (!SymmetrizeField(into, mGrid, voxels, planes)) break;
}

void LoadCaseJob::MaxAbsComponents(const std::vector<double>& from, std::vector<double>& into,
                                   int components) {
  const std::vector<std::int32_t>& voxels = *mContext->mElementVoxels;
  const long n =
      static_cast<long>(std::min(voxels.size(), from.size() / static_cast<std::size_t>(components)));
  const std::int32_t* v = voxels.data();
  const double* source = from.data();
  double* target = into.data();
#pragma omp parallel for schedule(static)
  for (long i = 0; i < n; ++i) {
    for (int c = 0; c < components; ++c) {
      // The larger magnitude wins; of two with the same magnitude the positive one,
      // so that the merge does not depend on the order in which the load cases end.
      const double value = source[components * i + c];
      // Components are interleaved per voxel: with 6 components, component 1 of element 2 in voxel
      // 7 goes from source[13] to target[43].
      double& slot = target[components * static_cast<long>(v[i]) + c];
      const double a = std::abs(value), b = std::abs(slot);
      if (a > b || (a == b && value > slot)) slot = value;
    }
  }
}

// ------------------------------------------------------------------ symmetry

bool SymmetrizeField(std::vector<double>& values, const MeshGrid& grid, const std::vector<int>& indices,
                     const std::vector<SymmetryPlane>& planes) {
  // Just below one, so that positive values settle instead of lifting each other: of a mirrored
  // pair 10 and 4, the 4 becomes 9.9999999 and the 10 stays.
  constexpr double kMirrorFactor = 0.99999999;
  // Mirror values are read from this snapshot while values is written, so the result does not
  // depend on thread or voxel order.
  std::vector<double> copy = values;
  GridField field(grid, copy.data());
  field.mSampleMode = 0;
  field.mCellCentred = false;
  const long n = static_cast<long>(indices.size());
  bool rose = false;
#pragma omp parallel for schedule(static) reduction(|| : rose)
  for (long i = 0; i < n; ++i) {
    const int v = indices[static_cast<std::size_t>(i)];
    if (v < 0 || static_cast<std::size_t>(v) >= values.size()) continue;
    const GridPoint p = grid.CornerOfIndex(v);
    double s = copy[static_cast<std::size_t>(v)];
    for (const SymmetryPlane& plane : planes) {
      // Minus twice the signed distance, which needs a plane normal of unit length. For plane (1,
      // 0, 0, -5) and x = 3, t is 4 and the mirror image lies at x = 7.
      const double t = -2.0 * (plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3]);
      s = std::max(field.ValueAt(p.x + t * plane[0], p.y + t * plane[1], p.z + t * plane[2], 48), s);
    }
    s *= kMirrorFactor;
    if (s > values[static_cast<std::size_t>(v)]) {
      values[static_cast<std::size_t>(v)] = s;
      rose = true;
    }
  }
  return rose;
}

// ------------------------------------------------------------------ threads

void AnalysisWorkerThread(TopoOptModel& model, AnalysisContext& context) {
  // Declared outside the try block so that the handler can ask whether the job arrived. Its
  // destruction on return frees the solver.
  std::unique_ptr<LoadCaseJob> job;
  try {
    const std::array<double, 4> gravity = {model.mGravityOn ? 1.0 : 0.0, model.mGravityVector[0],
                                           model.mGravityVector[1], model.mGravityVector[2]};
    job = std::make_unique<LoadCaseJob>(model.mParams, gravity, context);
    job->Run();
  } catch (...) {
    // Caught here because an exception leaving a thread's function would terminate the program. It
    // is recorded before arriving, so jobs released by that arrival find it when they check the
    // queue.
    context.RecordException(std::current_exception());
    // A null job means its constructor threw, so it never reached the barrier. Arriving twice
    // would leave a stray count for the next round.
    if (!job || !job->Arrived()) context.Arrive();
  }
}
