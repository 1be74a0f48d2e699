#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "MeshCommon/levelset/LevelSetSurface.h"
#include "MeshCommon/levelset/WrapBoundSurfaces.h"
#include "MeshCommon/topology/TriMesh.h"
#include "MeshCommon/levelset/TriangleThickness.h"
#include "tests/MeshCommon/TestSurfaces.h"

namespace {

const double kPi = 3.14159265358979323846;

const TestSurface& Torus() {
  static const TestSurface torus = MakeTorus(80.0, 35.0, 224, 224, 128.0);
  return torus;
}

// The signed-distance field of a torus of 100,352 triangles on a 256^3 grid of
// unit voxels: voxelisation onto the grid, sign classification and the distance
// front. Threads from OMP_NUM_THREADS.
void BM_SignedDistanceTorus256(benchmark::State& state) {
  const TestSurface& torus = Torus();
  const double origin[3] = {0, 0, 0};
  long band = 0;
  for (auto _ : state) {
    LevelSetSurface surface(256, 256, 256, 1.0, origin, nullptr);
    if (!surface.SetPolyhedron(torus.TriangleCount(), torus.triangles.data(), torus.PointCount(), torus.points.data(),
                          false)) state.SkipWithError("SetPolyhedron failed");
    benchmark::DoNotOptimize(surface.GetLevelSet());
    state.PauseTiming();
    band = 0;
    for (int n = 0; n < surface.GetVoxelCount(); ++n) band += std::fabs(surface.GetLevelSet()[n]) < surface.GetBand();
    state.ResumeTiming();
  }
  state.counters["triangles"] = torus.TriangleCount();
  state.counters["band_nodes"] = static_cast<double>(band);
  state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_SignedDistanceTorus256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same field with the front's distances in each instruction set (0 scalar,
// 1 AVX2, 2 AVX-512F; a set the processor lacks is skipped). The front itself
// runs on one thread, the sign pass and the seeds on OMP_NUM_THREADS.
void BM_SignedDistanceTorus256ByKernel(benchmark::State& state) {
  const auto isa = static_cast<frontkernels::Isa>(state.range(0));
  if (!frontkernels::Supported(isa)) {
    state.SkipWithError("the processor lacks the instruction set");
    return;
  }
  const TestSurface& torus = Torus();
  const double origin[3] = {0, 0, 0};
  for (auto _ : state) {
    LevelSetSurface surface(256, 256, 256, 1.0, origin, nullptr);
    surface.SetDistanceKernel(isa);
    if (!surface.SetPolyhedron(torus.TriangleCount(), torus.triangles.data(), torus.PointCount(), torus.points.data(),
                          false)) state.SkipWithError("SetPolyhedron failed");
    benchmark::DoNotOptimize(surface.GetLevelSet());
  }
  state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_SignedDistanceTorus256ByKernel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);

// Wall thickness at every triangle of the same torus (its own grid at
// refinement 6).
void BM_TriangleThicknessTorus(benchmark::State& state) {
  const TestSurface& torus = Torus();
  TriMesh mesh(torus.TriangleCount(), torus.triangles.data(), torus.PointCount(), torus.points.data());
  std::vector<double> values(static_cast<std::size_t>(mesh.GetCellCount()));
  for (auto _ : state) {
    if (!TriangleThickness::Compute(&mesh, values.data())) state.SkipWithError("Compute failed");
    benchmark::DoNotOptimize(values.data());
  }
  double sum = 0;
  for (double v : values) sum += v;
  state.counters["triangles"] = mesh.GetCellCount();
  state.counters["mean_thickness"] = sum / values.size();
  state.counters["tube_diameter"] = 70.0;
  state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_TriangleThicknessTorus)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A torus of 1,002,528 triangles wrapped at the default offset on a grid of 256
// voxels along its longest side (a fine refinement, capped by the voxel limit):
// voxelisation, distance field, extraction. The thread count is the argument.
void BM_WrapTorus1M256(benchmark::State& state) {
  static const TestSurface torus = MakeTorus(80.0, 35.0, 708, 708, 128.0);
  std::vector<int> triangles = torus.triangles;
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  double out = 0.0, voxels = 0.0, longest = 0.0;
  for (auto _ : state) {
    WrapBoundSurfaces wrap(torus.TriangleCount(), triangles.data(), torus.PointCount(), torus.points.data());
    if (!wrap.Build(64, 256)) state.SkipWithError("Build failed");
    state.PauseTiming();
    out = wrap.GetSurfaceMesh()->GetCellCount();
    voxels = wrap.GetVoxelCount();
    longest = wrap.GetGrid().mMaxDim;
    state.ResumeTiming();
  }
  omp_set_num_threads(saved);
  state.counters["triangles_in"] = torus.TriangleCount();
  state.counters["triangles_out"] = out;
  state.counters["grid_nodes"] = voxels;
  state.counters["grid_longest"] = longest;
  state.counters["threads"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_WrapTorus1M256)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
