/*
 * Times level-set surface extraction, Delaunay tetrahedralisation and convex hull building. Inputs
 * come from a formula, a torus mesh or seeded random points, and are made once, before the timed
 * loop that uses them. Each iteration then builds a new surface or context, so that it starts from
 * unprocessed input. The Delaunay cases run once more after their loop, through CountSigns, so
 * that counting does not slow the timed runs.
 */
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include "MeshCommon/levelset/LevelSetSurface.h"
#include "MeshCommon/extraction/TetMeshContext.h"
#include "MeshCommon/predicates/PredicateCounters.h"
#include "tests/MeshCommon/extraction/ExtractionTestUtil.h"

namespace {

// Field of a torus crossed by a sphere on 256^3 nodes, in voxels.
const std::vector<double>& Field() {
  // Built on the first call and kept for the whole process: 256^3 doubles take 128 MiB. Callers
  // must fetch it before timing starts, or the first run would include the fill.
  static const std::vector<double> field = [] {
    const int n = 256;
    std::vector<double> v(static_cast<std::size_t>(n) * n * n);
#pragma omp parallel for schedule(static)
    // Each k writes its own slab of the array, so the threads never touch the same element.
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          // The centre lies between nodes, at a different fraction on each axis. The shape still
          // closes inside the grid: its farthest point, x = 80 + 45 = 125, stays below the last
          // node's 255 - 127.3 = 127.7.
          const double x = i - 127.3, y = j - 128.6, z = k - 127.9;
          // Distance to a ring of radius 80 in the xy plane, less the tube radius 30, hence
          // negative inside.
          const double torus = std::hypot(std::hypot(x, y) - 80.0, z) - 30.0;
          const double sphere = std::sqrt((x - 80) * (x - 80) + y * y + z * z) - 45.0;
          // The minimum of two signed distances is the union of the shapes. At x = 80, y = z = 0
          // the torus gives -30 and the sphere -45, so -45 is stored. i runs fastest, and the cast
          // makes the index arithmetic std::size_t.
          v[i + n * (j + static_cast<std::size_t>(n) * k)] = std::min(torus, sphere);
        }
    return v;
  }();
  return field;
}

void BM_MarchingCubes256(benchmark::State& state) {
  // Argument 0: every processor.
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
  // The OpenMP thread count outlives this function, so it is put back below; otherwise later
  // benchmarks would inherit it.
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  const double origin[3] = {0.0, 0.0, 0.0};
  const std::vector<double>& field = Field();
  int triangles = 0;
  for (auto _ : state) {
    // Leaves out construction from the field. The surface is destroyed at the end of the loop
    // body, after timing has resumed, so that part is measured.
    state.PauseTiming();
    LevelSetSurface surface(256, 256, 256, 1.0, origin, field.data());
    state.ResumeTiming();
    if (!surface.Build(0, 0)) state.SkipWithError("Build failed");
    triangles = surface.GetSurfaceMesh()->mCellCount;
    benchmark::DoNotOptimize(triangles);
  }
  omp_set_num_threads(saved);
  state.counters["threads"] = threads;
  state.counters["triangles"] = triangles;
}
// One thread against every processor shows the speed-up. Wall time is used because CPU time would
// not show the gain from sharing the work.
BENCHMARK(BM_MarchingCubes256)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One more run with the predicate counters on (after the timed runs, which
// count nothing): the share of signs that the floating-point filters could not
// decide, and of those that needed the exact stage.
template <typename Run>
void CountSigns(benchmark::State& state, Run run) {
  // Cleared before counting starts and read after it stops, so the figures cover exactly one run.
  ResetPredicateCounts();
  SetPredicateCounting(true);
  run();
  SetPredicateCounting(false);
  const PredicateCounts c = ReadPredicateCounts();
  const double calls = static_cast<double>(c.orient3DCalls + c.inSphereCalls);
  state.counters["signs"] = calls;
  // With 2,000 signs of which 40 went past the filters, the share is 0.02. A run without any sign
  // reports 0 instead of dividing by zero.
  state.counters["adaptive_share"] = calls > 0 ? static_cast<double>(c.orient3DAdaptive + c.inSphereAdaptive) / calls : 0;
  state.counters["exact_share"] = calls > 0 ? static_cast<double>(c.orient3DExact + c.inSphereExact) / calls : 0;
  state.counters["insphere_adaptive"] = static_cast<double>(c.inSphereAdaptive);
  state.counters["orient_adaptive"] = static_cast<double>(c.orient3DAdaptive);
}

// n points (x, y, z packed) drawn uniformly from the cube [lo, hi]^3, the
// same ones for the same seed.
std::vector<double> RandomPoints(int n, unsigned seed, double lo, double hi) {
  std::mt19937 gen(seed);
  // The standard fixes the generator's sequence but not this distribution's, so another standard
  // library may draw other points from the same seed.
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> points(3 * static_cast<std::size_t>(n));
  for (double& c : points) c = u(gen);
  return points;
}

void BM_DelaunayRandomPoints(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> points = RandomPoints(n, 3, 0.0, 1.0);
  int cells = 0;
  for (auto _ : state) {
    TetMeshContext context;
    // No triangles are given: the input is a bare point cloud.
    context.SetSurface(0, nullptr, n, points.data());
    cells = context.Tetrahedralize()->mCellCount;
    benchmark::DoNotOptimize(cells);
  }
  state.counters["tetrahedra"] = cells;
  // Uses a new context, because the timed ones are gone with their iterations.
  CountSigns(state, [&] {
    TetMeshContext context;
    context.SetSurface(0, nullptr, n, points.data());
    context.Tetrahedralize();
  });
}
BENCHMARK(BM_DelaunayRandomPoints)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DelaunaySurfaceVertices(benchmark::State& state) {
  // 2 x 224 x 224 = 100,352 triangles.
  const TestSurface torus = MakeTorus(80.0, 30.0, 224, 224);
  int cells = 0;
  for (auto _ : state) {
    TetMeshContext context;
    context.SetSurface(torus.TriangleCount(), torus.triangles.data(), torus.PointCount(), torus.points.data());
    cells = context.Tetrahedralize()->mCellCount;
    benchmark::DoNotOptimize(cells);
  }
  state.counters["triangles"] = torus.TriangleCount();
  state.counters["tetrahedra"] = cells;
  CountSigns(state, [&] {
    TetMeshContext context;
    context.SetSurface(torus.TriangleCount(), torus.triangles.data(), torus.PointCount(), torus.points.data());
    context.Tetrahedralize();
  });
}
BENCHMARK(BM_DelaunaySurfaceVertices)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvexHullRandomPoints(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> points = RandomPoints(n, 4, -1.0, 1.0);
  int cells = 0;
  for (auto _ : state) {
    TetMeshContext context;
    context.SetSurface(0, nullptr, n, points.data());
    // The cells counted here are the hull's triangles, far fewer than the points, since most
    // points of a filled cube lie inside the hull.
    cells = context.BuildConvexHull()->mCellCount;
    benchmark::DoNotOptimize(cells);
  }
  state.counters["hull_triangles"] = cells;
}
BENCHMARK(BM_ConvexHullRandomPoints)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Defines main, so it must stand outside the unnamed namespace.
BENCHMARK_MAIN();
