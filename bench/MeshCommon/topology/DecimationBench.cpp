#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "MeshCommon/topology/CoarseTriMeshGarLandEdge.h"
#include "MeshCommon/core/TriMesh.h"
#include "tests/MeshCommon/TestSurfaces.h"
#include "bench/support/PeakMemory.h"

namespace {

using benchsupport::PeakResidentBytes;

const double kPi = 3.14159265358979323846;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// A torus of 1,000,000 triangles (major radius 150, minor 60: edges of about one
// unit, the voxel size h of an extraction) decimated towards 1,000 triangles with
// maximum edge length maxEdge h and minimum edge length minEdge h, then smoothed at
// 30 degrees with 0.1 h. The timed region is decimation plus smoothing; the
// counters split it.
void DecimateAndSmooth(benchmark::State& state, double maxEdge, double minEdge) {
  const TestSurface torus = MakeTorus(150.0, 60.0, 1000, 500);
  double decimation = 0.0, smoothing = 0.0, triangles = 0.0, volume = 0.0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto mesh = std::make_unique<TriMesh>(torus.TriangleCount(), torus.triangles.data(), torus.PointCount(),
                                          torus.points.data());
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    CoarseTriMeshGarLandEdge decimator(mesh.get());
    decimator.SetParameters(1000, maxEdge, minEdge, 30.0);
    decimator.Run();
    decimation += Seconds(start);
    const auto smooth = std::chrono::steady_clock::now();
    mesh->SmoothFeaturePreserving(30.0, 0.1);
    smoothing += Seconds(smooth);
    ++runs;
    triangles = mesh->GetCellCount();
    mesh->ComputeAreaVolume();
    volume = mesh->GetVolume();
  }
  state.counters["input_triangles"] = torus.TriangleCount();
  state.counters["output_triangles"] = triangles;
  state.counters["decimation_s"] = decimation / runs;
  state.counters["smoothing_s"] = smoothing / runs;
  state.counters["volume_ratio"] = volume / (2 * kPi * kPi * 150.0 * 60.0 * 60.0);
  state.counters["threads"] = omp_get_max_threads();
  state.counters["peak_RSS_MB"] = PeakResidentBytes() / 1048576.0;
}

// Parameters that let the run reach the target on this surface.
void BM_DecimateTorusToTarget(benchmark::State& state) { DecimateAndSmooth(state, 40.0, 2.0); }
BENCHMARK(BM_DecimateTorusToTarget)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The optimisation model's setting (maximum 4 h, minimum 0.1 h): the error bound
// ends the run above the target.
void BM_DecimateTorusModelSetting(benchmark::State& state) { DecimateAndSmooth(state, 4.0, 0.1); }
BENCHMARK(BM_DecimateTorusModelSetting)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
