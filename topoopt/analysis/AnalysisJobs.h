#pragma once
// The jobs of one analysis run: every load case of an iteration is solved by
// one of N jobs (the calling thread and N - 1 worker threads), each owning one
// voxel solver driven through the solver entry table, and the per-voxel
// results are merged into the run's context by maximum.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "grid/MeshGrid.h"
#include "topoopt/model/BCs.h"
#include "topoopt/model/TOVoxelData.h"
#include "topoopt/model/TopoAlgrithomParams.h"

struct EsaSolverApi;
class VoxelESASolver;
class TopoOptModel;

using SymmetryPlane = std::array<double, 4>;

// The solver entry table used by the analysis jobs: fetched once from the
// solver library, unless a replacement is installed.
EsaSolverApi* GetEsaSolverTableCached();
// Installs a replacement table for the jobs (tests: device memory, failures in
// a chosen call); null goes back to the solver library's table. Returns the
// previous replacement.
EsaSolverApi* SetAnalysisSolverTable(EsaSolverApi* table);

// Raises every listed voxel's value to 0.99999999 times the largest value at
// its mirror images in the planes; true when a value rose.
bool SymmetrizeField(std::vector<double>& values, const MeshGrid& grid, const std::vector<int>& indices,
                     const std::vector<SymmetryPlane>& planes);

// Validity of a mapped load case: it has load voxels, and every axis is
// constrained at least once and all three together at least six times. Tags
// the load and fixture voxels in the voxel-type map (first tag wins).
[[nodiscard]] bool CheckLoadCase(const LoadCase& loadCase, TOVoxelData& voxelData, int& loadVoxels, double counts[3]);

// The texts a job records; the run turns the first one into its error.
namespace analysis_text {
inline constexpr const char* kPortZeroVoxels = "a port has zero voxels";
inline constexpr const char* kLoadZeroVoxels = "a boundary condition applies to zero voxels";
inline constexpr const char* kFloatingRegion = "a floating region has too many voxels";
inline constexpr const char* kZeroLoads = "(Sum of loads == 0), objective failed";
inline constexpr const char* kNoFiniteSolution = "the solver found no finite solution";
}  // namespace analysis_text

// How often a solve that stopped above its tolerance is carried on.
inline constexpr int kSolveContinuations = 3;

// A solve that stopped above its tolerance.
struct UnconvergedSolve {
  std::uint64_t loadCase = 0;
  double residual = 0.0;
  double tolerance = 0.0;
};

// Shared state of one analysis run.
class AnalysisContext {
 public:
  AnalysisContext(std::vector<LoadCase>& loadCases, std::vector<std::int32_t>& elementVoxels, TOVoxelData& voxelData,
                  const double* levelSetValues, const std::vector<SymmetryPlane>& symmetryPlanes, bool collectFields,
                  std::uint64_t jobCount);

  // The start barrier: waits until every job has arrived. A job that failed
  // before it arrives without waiting, so that the others never hang.
  void ArriveAndWait();
  void Arrive();
  // Records an error text; the first text of a run wins.
  void RecordError(const char* text);
  // Records an exception thrown in a job; the first one wins and stops the
  // run from taking further load cases.
  void RecordException(std::exception_ptr error);
  bool ErrorRecorded();

  std::mutex mStartMutex, mQueueMutex, mMergeMutex;
  std::condition_variable mStartCondition;
  std::deque<std::pair<std::uint64_t, LoadCase*>> mQueue;
  std::vector<std::int32_t>* mElementVoxels;
  TOVoxelData* mVoxelData;
  const double* mLevelSetValues;
  std::int32_t mRegionCount = 0;
  // One label per voxel: 0 outside every solid region, else its region 1, 2, ...
  std::vector<std::int32_t> mRegionLabels;
  const std::vector<SymmetryPlane>* mSymmetryPlanes;
  std::vector<double> mVonMises, mEnergy;
  double mMaxDisplacement = 0.0;
  std::vector<double> mStress, mDeflection;
  bool mCollectFields;
  std::string mLog;
  std::uint64_t mGpuFree = 0, mGpuTotal = 0;
  std::uint64_t mFirstInvalidLoadCase = 0;
  std::int32_t mLoadVoxelCount = 0;
  double mConstraintCounts[3] = {0.0, 0.0, 0.0};
  bool mErrorSet = false;
  const char* mErrorText = nullptr;
  std::exception_ptr mException;
  bool mMappingPending = true;
  bool mFirstResult = true;
  std::uint64_t mJobCount;
  std::uint64_t mArrived = 0;
  std::uint64_t mGeneration = 0;
  std::vector<UnconvergedSolve> mUnconverged;
  // Seconds the jobs spent taking the results (stresses, energies, largest
  // displacement) from their solvers, summed over the load cases.
  double mResultsSeconds = 0.0;
};

// The result of one load case, per solver node.
struct LoadCaseResult {
  std::vector<double> mVonMises, mEnergy;
  double mMaxDisplacement = 0.0;
  std::vector<double> mStress, mDeflection;
};

// One job: sets up its solver once the one-time mapping of the run is
// complete and uses it for every load case it takes; the solver is destroyed
// with the job.
class LoadCaseJob {
 public:
  // gravity: the switch followed by the acceleration vector.
  LoadCaseJob(const TopoAlgrithomParams& params, const std::array<double, 4>& gravity, AnalysisContext& context);
  ~LoadCaseJob();
  LoadCaseJob(const LoadCaseJob&) = delete;
  LoadCaseJob& operator=(const LoadCaseJob&) = delete;

  // Start barrier, the one-time mapping, the solver, then load cases from the
  // queue until none is left or the run has failed.
  void Run();
  // Creates and sets up the solver over the job's grid (once).
  void CreateSolver();
  void MapBoundaryConditions();
  void LabelRegions();
  [[nodiscard]] bool SetSolverBoundaryConditions(const LoadCase& loadCase);
  void Solve(const LoadCase& loadCase, std::uint64_t number);
  void CollectResults(LoadCaseResult& result, double& residual, int& iterations);
  void AppendLog(const LoadCaseResult& result, const std::string& text);
  void MergeResult(const std::vector<double>& from, std::vector<double>& into);
  // Per element voxel and component: keeps the value of larger magnitude.
  void MaxAbsComponents(const std::vector<double>& from, std::vector<double>& into, int components);
  void ReleaseSolver();

  bool Arrived() const { return mArrived; }

 private:
  // Steps of SetSolverBoundaryConditions.
  //
  // The region label of a voxel; 0 off the labelled voxels.
  std::size_t RegionLabel(int voxel) const;
  // Sets the constraints of one fixture; returns how many it sets per voxel.
  int AddFixtureConstraints(const FixedBoundary& fixture);
  // The pin branch of AddFixtureConstraints: the axis, radial and rotational
  // freedoms that the pin's mask holds.
  int AddPinConstraints(const FixedBoundary& fixture);
  // Sets the voxel forces of one load.
  void AddLoadValues(const Load& load);
  // Records loads on regions that no fixture holds and clamps those regions.
  void ClampFloatingRegions(const LoadCase& loadCase, const std::vector<int>& fixCount,
                            const std::vector<int>& loadCount);

  MeshGrid mGrid;
  const TopoAlgrithomParams& mParams;
  std::array<double, 4> mGravity;
  std::int32_t* mRegionCount;
  std::vector<std::int32_t>* mRegionLabels;
  AnalysisContext* mContext;
  EsaSolverApi* mApi;
  VoxelESASolver* mSolver = nullptr;
  bool mArrived = false;
};

// Body of one analysis thread (and of the calling thread's job): builds a job
// from the model's parameters and gravity and runs it. Whatever it throws is
// recorded in the context; a job that fails before the start barrier still
// arrives there.
void AnalysisWorkerThread(TopoOptModel& model, AnalysisContext& context);
