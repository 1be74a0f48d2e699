#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/levelset/LevelSetSurface.h"
#include "MeshCommon/topology/TriMesh.h"
#include "MeshCommon/voxel/VoxelMesher.h"
#include "MeshCommon/voxel/VoxelMesherTriEId.h"
#include "tests/MeshCommon/TestSurfaces.h"
#include "grid/VoxelFlags.h"

namespace {

const double kPi = 3.14159265358979323846;

// A torus of 100,352 triangles voxelised into a forced 256^3 grid of unit voxels:
// rasterisation, inside identification and the re-mark pass.
void BM_VoxelizeTorus256(benchmark::State& state) {
  const TestSurface torus = MakeTorus(80.0, 35.0, 224, 224, 128.0);
  VoxelMesher mesher;
  mesher.SetPolyhedron(torus.TriangleCount(), torus.triangles.data(), torus.PointCount(), torus.points.data());
  const int counts[3] = {256, 256, 256};
  const double origin[3] = {0, 0, 0};
  long solid = 0;
  for (auto _ : state) {
    mesher.SetGrid(counts, origin, 1.0);
    mesher.FillSolid();
    benchmark::DoNotOptimize(mesher.GetFlags());
  }
  for (std::uint8_t b : mesher.mFlags) solid += (b & VoxelFlags::kSolidBit) ? 1 : 0;
  state.counters["triangles"] = torus.TriangleCount();
  state.counters["solid_voxels"] = static_cast<double>(solid);
  state.counters["exact_volume"] = 2 * kPi * kPi * 80.0 * 35.0 * 35.0;
}
BENCHMARK(BM_VoxelizeTorus256)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sphere of 81,920 triangles on the same grid.
void BM_VoxelizeSphere256(benchmark::State& state) {
  const double centre[3] = {128, 128, 128};
  const TestSurface sphere = MakeSphere(110.0, centre, 6);
  VoxelMesher mesher;
  mesher.SetPolyhedron(sphere.TriangleCount(), sphere.triangles.data(), sphere.PointCount(), sphere.points.data());
  const int counts[3] = {256, 256, 256};
  const double origin[3] = {0, 0, 0};
  for (auto _ : state) {
    mesher.SetGrid(counts, origin, 1.0);
    mesher.FillSolid();
    benchmark::DoNotOptimize(mesher.GetFlags());
  }
  state.counters["triangles"] = sphere.TriangleCount();
}
BENCHMARK(BM_VoxelizeSphere256)->Unit(benchmark::kMillisecond)->UseRealTime();

// A dense region: a torus of state.range(0) million triangles (1000 x 500 quads per
// million) on a 64^3 grid of unit voxels, so that each surface voxel holds about
// 160 triangles per million. The per-voxel triangle lists as rasterisation
// builds them.
TestSurface DenseTorus(int millions) {
  return MakeTorus(20.0, 8.0, 1000 * millions, 500, 32.0);
}

void BM_TriangleListsDenseTorus(benchmark::State& state) {
  const TestSurface torus = DenseTorus(static_cast<int>(state.range(0)));
  VoxelMesherTriEId mesher;
  mesher.SetPolyhedron(torus.TriangleCount(), torus.triangles.data(), torus.PointCount(), torus.points.data());
  const int counts[3] = {64, 64, 64};
  const double origin[3] = {0, 0, 0};
  for (auto _ : state) {
    mesher.SetGrid(counts, origin, 1.0);
    if (!mesher.RasterizeSurface(1.75)) state.SkipWithError("RasterizeSurface failed");
    benchmark::DoNotOptimize(mesher.TriangleLists().Nodes());
  }
  state.counters["triangles"] = torus.TriangleCount();
  state.counters["list_nodes"] = mesher.TriangleLists().NodeCount();
}
BENCHMARK(BM_TriangleListsDenseTorus)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The signed-distance field of the same dense torus: triangle lists, the voxels
// each triangle meets but the samples missed, inside fill and the distance front.
void BM_SignedDistanceDenseTorus(benchmark::State& state) {
  const TestSurface torus = DenseTorus(static_cast<int>(state.range(0)));
  const double origin[3] = {0, 0, 0};
  for (auto _ : state) {
    LevelSetSurface surface(64, 64, 64, 1.0, origin, nullptr);
    if (!surface.SetPolyhedron(torus.TriangleCount(), torus.triangles.data(), torus.PointCount(), torus.points.data(),
                          false)) state.SkipWithError("SetPolyhedron failed");
    benchmark::DoNotOptimize(surface.GetLevelSet());
  }
  state.counters["triangles"] = torus.TriangleCount();
}
BENCHMARK(BM_SignedDistanceDenseTorus)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One million random points in the unit cube inserted with merging into a locator
// sized as a mesh sizes it (about ten points per bucket); every tenth point is a
// repeat of an earlier one, so merging finds work.
void BM_LocatorInsertMillion(benchmark::State& state) {
  const int n = 1000000;
  std::mt19937_64 random(12345);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> points(3 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (i % 10 == 9) {
      const int j = static_cast<int>(random() % static_cast<unsigned>(i));
      for (int a = 0; a < 3; ++a) points[3 * i + a] = points[3 * j + a];
    } else {
      for (int a = 0; a < 3; ++a) points[3 * i + a] = unit(random);
    }
  }
  double bytes = 0;
  int stored = 0;
  for (auto _ : state) {
    TriMesh mesh;  // its locator sizing rule
    const double box[6] = {0, 0, 0, 1, 1, 1};
    mesh.ResetLocator(box, n);
    PointLocator* locator = mesh.GetLocator();
    for (int i = 0; i < n; ++i) locator->InsertUniquePoint(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
    stored = locator->GetPointCount();
    // Point array plus bucket lists (index storage and the list headers).
    bytes = static_cast<double>(locator->PointArray().capacity()) * sizeof(double);
    bytes += static_cast<double>(locator->GetBucketTotal()) * sizeof(std::vector<int>);
    bytes += static_cast<double>(stored) * sizeof(int) * 1.3;
    benchmark::DoNotOptimize(locator->GetPoints());
  }
  state.counters["stored_points"] = stored;
  state.counters["approx_MiB"] = bytes / (1024.0 * 1024.0);
}
BENCHMARK(BM_LocatorInsertMillion)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
