#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "MeshCommon/MeshLibApi.h"
#include "MeshCommon/topology/CoarseTriMeshGarLandEdge.h"
#include "MeshCommon/topology/TriMesh.h"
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

// A torus of 100,352 triangles remeshed to half its mean edge length through the
// entry table's remeshing entry (about 400,000 triangles out), with the thread
// count as the argument.
void BM_RemeshTorusHalfEdge(benchmark::State& state) {
  static MeshLibApi* const api = GetMeshLibApi();
  const TestSurface torus = MakeTorus(80.0, 35.0, 224, 224);
  TriMesh source(torus.TriangleCount(), torus.triangles.data(), torus.PointCount(), torus.points.data());
  double sum = 0.0;
  int edges = 0;
  for (int t = 0; t < source.GetCellCount(); ++t) {
    const int* v = source.GetCell(t);
    for (int k = 0; k < 3; ++k) {
      sum += (*source.Point(v[k]) - *source.Point(v[(k + 1) % 3])).Length();
      ++edges;
    }
  }
  const double target = 0.5 * sum / edges;
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  double triangles = 0.0;
  for (auto _ : state) {
    MMesh* out = api->RemeshMesh(&source, target);
    state.PauseTiming();
    triangles = api->GetCellCount(out);
    api->DeleteMesh(out);
    state.ResumeTiming();
  }
  omp_set_num_threads(saved);
  state.counters["triangles_in"] = source.GetCellCount();
  state.counters["triangles_out"] = triangles;
  state.counters["target"] = target;
  state.counters["threads"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_RemeshTorusHalfEdge)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
