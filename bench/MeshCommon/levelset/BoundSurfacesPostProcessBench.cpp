#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <vector>

#include "MeshCommon/levelset/LevelSetSurface.h"
#include "tests/MeshCommon/TestSurfaces.h"

namespace {

const double kPi = 3.14159265358979323846;

// A U-shaped block, 100 x 100 x 60 with a 40 x 60 notch, turned 20 degrees about z
// so that its edges cross the cells: 24 feature edges (20 convex, 4 concave).
TestSurface UBlock() {
  const double xy[8][2] = {{0, 0}, {100, 0}, {100, 100}, {70, 100}, {70, 40}, {30, 40}, {30, 100}, {0, 100}};
  const double c = std::cos(20 * kPi / 180), s = std::sin(20 * kPi / 180);
  TestSurface u;
  for (double z : {0.0, 60.0}) {
    for (const auto& p : xy) {
      const double x = p[0] - 50, y = p[1] - 50;
      u.points.insert(u.points.end(), {c * x - s * y, s * x + c * y, z - 30});
    }
  }
  const int cap[6][3] = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {0, 4, 5}, {0, 5, 7}, {5, 6, 7}};
  for (const auto& t : cap) {
    u.triangles.insert(u.triangles.end(), {t[0], t[2], t[1]});
    u.triangles.insert(u.triangles.end(), {8 + t[0], 8 + t[1], 8 + t[2]});
  }
  for (int i = 0; i < 8; ++i) {
    const int j = (i + 1) % 8;
    u.triangles.insert(u.triangles.end(), {i, j, 8 + j, i, 8 + j, 8 + i});
  }
  return u;
}

// The wrap distance of the wrapping surfaces, here one large value everywhere.
class WideSurface : public LevelSetSurface {
 public:
  using LevelSetSurface::LevelSetSurface;
  void ComputeThicknessField() override {
    mThicknessField.assign(static_cast<std::size_t>(mGrid.mCount), 50.0f);
  }
};

// Post-processing of the block's extracted surface (about 300,000 triangles at a
// voxel size of 0.6): feature edges marked, points snapped, repaired and cleaned.
// The extraction itself is set-up. Threads from OMP_NUM_THREADS.
void BM_PostProcessUBlock(benchmark::State& state) {
  static const TestSurface block = UBlock();
  const double bounds[6] = {-80, -80, -35, 80, 80, 35};
  WideSurface surface(bounds, 0.6);
  if (!surface.SetPolyhedron(block.TriangleCount(), block.triangles.data(), block.PointCount(), block.points.data(), false)) state.SkipWithError("SetPolyhedron failed");
  if (!surface.Build(0, 0)) state.SkipWithError("Build failed");
  TriMesh& mesh = *surface.GetSurfaceMesh();
  mesh.UpdateFromLocator();
  const std::vector<double> points(mesh.mPoints, mesh.mPoints + 3 * static_cast<long>(mesh.mPointCount));
  const std::vector<int> cells(mesh.mCells.begin(), mesh.mCells.begin() + 3 * static_cast<long>(mesh.GetCellCount()));
  const std::vector<int> ids(mesh.mCellIds.begin(), mesh.mCellIds.begin() + mesh.GetCellCount());
  const int triangles = static_cast<int>(cells.size() / 3);
  int snapped = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mesh.BuildFromArrays(triangles, cells.data(), static_cast<int>(points.size() / 3), points.data(), ids.data());
    state.ResumeTiming();
    if (!surface.PostProcessSurface(0.01, 0.0, 0.0)) state.SkipWithError("PostProcessSurface failed");
    benchmark::DoNotOptimize(mesh.mPoints);
    state.PauseTiming();
    snapped = 0;
    for (double v : mesh.mPointValues) snapped += v >= 0.0 ? 1 : 0;
    state.ResumeTiming();
  }
  state.counters["triangles"] = triangles;
  state.counters["snapped_points"] = snapped;
  state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_PostProcessUBlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
