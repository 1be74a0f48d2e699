// Optimisation iterations of a bracket of about one million voxels with two
// load cases through ITovrane::RunIteration, and the split of one iteration
// into its parts.
//
//   OMP_NUM_THREADS=8 OMP_WAIT_POLICY=passive tovrane_bench
//   OMP_NUM_THREADS=8 GOMP_SPINCOUNT=100000 tovrane_bench
//   TOVRANE_BENCH_SURFACE=<file> tovrane_bench
//
// The second is how the program itself runs when the user chose no wait policy
// (it starts itself with that spin count); the passive policy pays a wake-up at
// every parallel region and shows what a run costs on a machine shared with
// other work. With TOVRANE_BENCH_SURFACE the marching-cubes surface of the
// iteration taken apart is written to the file (raw arrays, see
// bench/support/RawSurface.h) before it is decimated, for the decimation
// benchmarks.
//
// One benchmark iteration is the whole study: set-up, iterations 0 to 5
// through the facade, one further iteration taken apart step by step, and the
// load cases solved once with the model's solver flags (73: conjugate
// gradients, Jacobi smoother, multigrid) and once with the solver's default
// 89 (symmetric Gauss-Seidel smoother). Counters are seconds unless named
// otherwise; peak resident memory is that of the whole process. split_solves
// sums the load cases' solution times, which hold the results step
// (split_results: stresses, energies and the largest displacement taken from
// the solvers); split_mapping_and_merge is the rest of the analysis.

#include <benchmark/benchmark.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkVariant.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "MeshCommon/MeshLibApi.h"
#include "app/Tovrane.h"
#include "appbase/IterationState.h"
#include "bench/support/PeakMemory.h"
#include "bench/support/RawSurface.h"
#include "tests/support/TestShapes.h"
#include "topoopt/step/LevelSetStep.h"
#include "topoopt/setup/ShapeExtraction.h"
#include "topoopt/step/ShapeUpdate.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

using benchsupport::PeakResidentBytes;
using testshapes::Box;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The bracket: a 0.4 x 0.1 x 0.4 m plate mounted at its lower left edge and
// loaded at its upper right edge, down in load case 0 and sideways in load
// case 1; voxel size 2.5 mm (160 x 40 x 160 voxels of material).
void FeedBracket(ITovrane& f) {
  f.AddSeedGeometry("plate", Box(0, 0, 0, 0.4, 0.1, 0.4));
  f.AddKeepInGeometry("mount", Box(0, 0, 0, 0.02, 0.1, 0.1), true);
  f.AddKeepInGeometry("lug", Box(0.38, 0, 0.3, 0.4, 0.1, 0.4), true);
  f.SetMaterial("Steel", 7850, 2e11, 0.29, 5.85e8);
  f.SetMaxVoxelCount(16000000);
  for (int lc : {0, 1}) f.AddVolumeConstraint(lc, "mount", {0, 0, 0});
  f.AddVolumeLoad(0, "lug", {0, 0, -20000});
  f.AddVolumeLoad(1, "lug", {0, 20000, 0});
  f.SetMinimizeMassObjective(2.0, 0.0025);
}

// FNV-1a over the bytes of the values, continuing from seed.
std::uint64_t HashBytes(const void* data, std::size_t size, std::uint64_t seed) {
  const unsigned char* b = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) seed = (seed ^ b[i]) * 1099511628211ull;
  return seed;
}

std::uint64_t HashBits(const std::vector<double>& values, std::uint64_t seed = 1469598103934665603ull) {
  return HashBytes(values.data(), values.size() * sizeof(double), seed);
}

// The points and every point array of a shape.
std::uint64_t HashShape(vtkPolyData* shape, std::uint64_t seed) {
  if (!shape) return seed;
  for (vtkIdType j = 0; j < shape->GetNumberOfPoints(); ++j) {
    double p[3];
    shape->GetPoint(j, p);
    seed = HashBytes(p, sizeof p, seed);
  }
  vtkPointData* data = shape->GetPointData();
  for (int a = 0; data && a < data->GetNumberOfArrays(); ++a) {
    vtkDataArray* array = data->GetArray(a);
    if (!array) continue;
    for (vtkIdType j = 0; j < array->GetNumberOfValues(); ++j) {
      const double value = array->GetVariantValue(j).ToDouble();
      seed = HashBytes(&value, sizeof value, seed);
    }
  }
  return seed;
}

// The triangles (their point ids, in order) of a shape.
std::uint64_t HashCells(vtkPolyData* shape, std::uint64_t seed) {
  if (!shape || !shape->GetPolys()) return seed;
  vtkCellArray* polys = shape->GetPolys();
  vtkIdType n = 0;
  const vtkIdType* ids = nullptr;
  for (polys->InitTraversal(); polys->GetNextCell(n, ids);) {
    const std::int64_t count = n;
    seed = HashBytes(&count, sizeof count, seed);
    for (vtkIdType k = 0; k < n; ++k) {
      const std::int64_t id = ids[k];
      seed = HashBytes(&id, sizeof id, seed);
    }
  }
  return seed;
}

// Sums of the "Solution time" and "No Iterations" lines of a run-log text.
void SolveFigures(const std::string& log, double& seconds, int& iterations, int& solves) {
  static const std::regex time(R"(Solution time:\s*([0-9.eE+-]+))");
  static const std::regex count(R"(No Iterations:\s*([0-9]+))");
  seconds = 0.0;
  iterations = 0;
  solves = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), time); it != std::sregex_iterator(); ++it) {
    seconds += std::stod((*it)[1]);
    ++solves;
  }
  for (auto it = std::sregex_iterator(log.begin(), log.end(), count); it != std::sregex_iterator(); ++it)
    iterations += std::stoi((*it)[1]);
}

void BM_BracketIterations(benchmark::State& state) {
  const MeshLibApi* api = GetMeshLibApi();
  for (auto _ : state) {
    Tovrane facade;
    FeedBracket(facade);
    TopoOptModel& m = facade.Model();

    // Set-up alone, on a second facade of the same study.
    double setup = 0.0;
    {
      Tovrane other;
      FeedBracket(other);
      const double t0 = Now();
      other.Model().PrepareInputGeometries();
      other.Model().buildTopoInitialShape(false);
      setup = Now() - t0;
    }

    // Iterations 0 to 5 through the facade.
    int runState = 0;
    IterationState iterationState;
    const double t0 = Now();
    if (!facade.RunIteration(0, false, &runState, &iterationState, {}, "", {}, -1)) state.SkipWithError("RunIteration failed");
    const double first = Now() - t0;
    std::vector<double> times;
    int reentries = 0;
    for (int i = 1; i <= 5; ++i) {
      const std::size_t logStart = m.mRunLog.size();
      const double t = Now();
      if (!facade.RunIteration(i, false, &runState, &iterationState, {}, "", {}, -1)) state.SkipWithError("RunIteration failed");
      times.push_back(Now() - t);
      if (m.mRunLog.find("Number of reentries", logStart) != std::string::npos) ++reentries;
    }
    double mean = 0.0;
    for (double t : times) mean += t / times.size();

    // One more iteration taken apart in the order of the step.
    const int i = 6;
    std::size_t logStart = m.mRunLog.size();
    double t = Now();
    m.GetAnalysisThreadCount();
    m.RunAnalyses(i, {});
    const double analyses = Now() - t;
    const double results = m.mResultsSeconds;
    const std::uint64_t fieldsHash = HashBits(m.mVonMisesStress, HashBits(m.mEnergyDensity));
    double solveSeconds = 0.0;
    int solveIterations = 0, solves = 0;
    SolveFigures(m.mRunLog.substr(logStart), solveSeconds, solveIterations, solves);

    m.mIteration = i;
    t = Now();
    MeasureAnalysedShape(m);
    const double statistics = Now() - t;
    m.mPreviousShape = m.mOptimizedShape;
    t = Now();
    m.WriteIterationShapes();
    const double resultShape = Now() - t;
    std::uint64_t shapeHash = HashBits(std::vector<double>());
    std::uint64_t shapeCellsHash = shapeHash;
    for (const auto& [name, shape] : m.mResultShapes) {
      shapeHash = HashShape(shape, shapeHash);
      shapeCellsHash = HashCells(shape, shapeCellsHash);
    }
    // Hashes of the bits of the analysed fields and of the result shapes, so
    // that two builds can be shown to take the same results.
    std::printf("hash of the analysed fields %016llx, of the result shapes %016llx\n",
                static_cast<unsigned long long>(fieldsHash), static_cast<unsigned long long>(shapeHash));
    t = Now();
    m.FilterSensitivities();
    m.ComputeSurfaceVelocity();
    m.mNearTarget = m.mStepVolume * m.mParams.maxReductionRatioPerIter > m.mStepVolume - m.mParams.targetVolume;
    const double scale = m.ControlVolume();
    for (double& v : m.mAdvectSpeedOnSurf) v = SignedAdvectionSpeed(v, scale);
    const double velocity = Now() - t;
    t = Now();
    m.RegularizeLevelSet();
    const double advection = Now() - t;
    t = Now();
    if (m.mKeepLevelSet) api->CombineLevelSets(m.mDesignLevelSet, m.mKeepLevelSet, 1);
    if (m.mVoidLevelSet) api->CombineLevelSets(m.mDesignLevelSet, m.mVoidLevelSet, 2);
    api->SetSurfaceInitMode(m.mDesignLevelSet, 1);
    api->BuildSurface(m.mDesignLevelSet, 0, 0);
    const double marchingCubes = Now() - t;
    if (const char* file = std::getenv("TOVRANE_BENCH_SURFACE")) {
      MMesh* surface = api->GetSurfaceMesh(m.mDesignLevelSet);
      if (!benchsupport::WriteRawSurface(file, api->GetSurfaceGrid(m.mDesignLevelSet)->mH,
                                         api->GetPointCount(surface), api->GetPoints(surface),
                                         api->GetCellCount(surface), api->GetCells(surface))) {
        state.SkipWithError("cannot write the surface file");
      }
    }
    t = Now();
    m.mOptimizedShape =
        DecimateAndSmooth(api->GetSurfaceMesh(m.mDesignLevelSet), api->GetSurfaceGrid(m.mDesignLevelSet)->mH, 2.5);
    const double decimation = Now() - t;
    // The decimated and smoothed surface whole: points, point arrays and triangles.
    const std::uint64_t decimatedHash = HashCells(m.mOptimizedShape, HashShape(m.mOptimizedShape, HashBits({})));
    std::printf("hash of the decimated surface %016llx, of the result shapes' triangles %016llx\n",
                static_cast<unsigned long long>(decimatedHash), static_cast<unsigned long long>(shapeCellsHash));
    // As the extraction does: the result shape and the port test start on a
    // thread of their own beside the rebuild.
    m.StartResultShape();
    t = Now();
    m.CalcOptShapeSignedDistanceField(m.mShapeFactor);
    const double distance = Now() - t;
    t = Now();
    const bool connected = m.CheckPortsConnected();
    const double ports = Now() - t;
    m.mCurrentVolume = m.ComputeVolume(m.mGrid);

    // The same analysis with the solver's default flags 89 against the
    // model's 73.
    const int smooth = m.mParams.SmoothType;
    double flagSeconds[2] = {0.0, 0.0};
    int flagIterations[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      m.mParams.SmoothType = k == 0 ? 8 : 24;
      logStart = m.mRunLog.size();
      m.RunAnalyses(i + 1 + k, {});
      int count = 0;
      SolveFigures(m.mRunLog.substr(logStart), flagSeconds[k], flagIterations[k], count);
    }
    m.mParams.SmoothType = smooth;

    state.counters["voxels"] = m.mGrid.mCount;
    state.counters["analysed_voxels"] = static_cast<double>(m.mElementVoxels.size());
    state.counters["setup"] = setup;
    state.counters["iteration0_with_setup"] = first;
    state.counters["iteration_mean_1_5"] = mean;
    state.counters["iteration_max_1_5"] = *std::max_element(times.begin(), times.end());
    state.counters["reentry_iterations_1_5"] = reentries;
    state.counters["split_analyses"] = analyses;
    // The solves' "Solution time" lines include the results step (stresses,
    // energies and the largest displacement taken from the solvers).
    state.counters["split_solves"] = solveSeconds;
    state.counters["split_solves_without_results"] = solveSeconds - results;
    state.counters["split_results"] = results;
    state.counters["split_solve_iterations"] = solveIterations;
    state.counters["split_solve_count"] = solves;
    state.counters["split_mapping_and_merge"] = analyses - solveSeconds;
    state.counters["split_statistics"] = statistics;
    state.counters["split_result_shape"] = resultShape;
    state.counters["split_velocity"] = velocity;
    state.counters["split_advection"] = advection;
    state.counters["split_marching_cubes"] = marchingCubes;
    state.counters["split_decimate_smooth"] = decimation;
    state.counters["split_distance_rebuild"] = distance;
    state.counters["split_port_check"] = ports;
    state.counters["ports_connected"] = connected ? 1 : 0;
    state.counters["flags73_solve"] = flagSeconds[0];
    state.counters["flags73_iterations"] = flagIterations[0];
    state.counters["flags89_solve"] = flagSeconds[1];
    state.counters["flags89_iterations"] = flagIterations[1];
    state.counters["peak_MB"] = PeakResidentBytes() / 1e6;
    std::printf("%s\n", m.mRunLog.c_str());
  }
}
BENCHMARK(BM_BracketIterations)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
