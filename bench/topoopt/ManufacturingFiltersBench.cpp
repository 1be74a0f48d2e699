// The die-casting filter chain as every step builds and applies it: the
// ejectability filter (undercut depth, scheme 2) and the thickness filter
// (signed distance, scheme 4, bounds 4h and 16h) on a lattice of square
// struts in a 200 x 100 x 100 grid, about 50,000 band voxels.
//
//   manufacturing_filters_bench --benchmark_filter=Chain
//
// The argument is the thread count. Counters: band voxels (|phi| < 0.5 among
// the analysed ones) and surface voxels (|phi| <= 1 voxel).

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "MeshCommon/MeshLibApi.h"
#include "grid/GridField.h"
#include "topoopt/manufacturing/EjectabilityFilter.h"
#include "topoopt/manufacturing/FilterOperator.h"
#include "topoopt/manufacturing/ManufacturingFilterChain.h"
#include "topoopt/model/ManufacturingFilterSettings.h"
#include "topoopt/manufacturing/ThicknessFilter.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

constexpr int kNx = 200, kNy = 100, kNz = 100;
constexpr double kH = 0.001;

// Distance in voxels to a square strut of half width w along an axis.
double Strut(double a, double b, double ca, double cb, double w) {
  return std::max(std::fabs(a - ca), std::fabs(b - cb)) - w;
}

// Struts along x at three heights and three depths, and along z at four
// positions along x: negative inside, in voxel units.
double Lattice(double x, double y, double z) {
  double d = 1e9;
  for (double cy : {20.3, 50.3, 80.3})
    for (double cz : {20.3, 50.3, 80.3}) d = std::min(d, Strut(y, z, cy, cz, 3.2));
  for (double cx : {30.3, 80.3, 130.3, 180.3})
    for (double cy : {20.3, 80.3}) d = std::min(d, Strut(x, y, cx, cy, 3.2));
  return d;
}

struct Lattices {
  TopoOptModel model;
  std::vector<std::uint8_t> flags;
  std::vector<double> phiValues;
  GridField phi;
  long band = 0, surface = 0;

  Lattices() {
    const double origin[3] = {0.0, 0.0, 0.0};
    std::vector<double> values(static_cast<std::size_t>(kNx) * kNy * kNz);
    flags.assign(values.size(), 0);
    for (int k = 0; k < kNz; ++k)
      for (int j = 0; j < kNy; ++j)
        for (int i = 0; i < kNx; ++i) {
          const std::size_t v = i + static_cast<std::size_t>(kNx) * (j + static_cast<std::size_t>(kNy) * k);
          values[v] = Lattice(i, j, k);
          if (values[v] < 0.5) flags[v] = 0x88;
        }
    const MeshLibApi* api = GetMeshLibApi();
    BoundSurfaces* s = api->CreateLevelSetSurface(kNx, kNy, kNz, kH, origin, values.data());
    model.mDesignLevelSet = s;
    api->BuildSurface(s, 0, 0);
    model.mGrid = MeshGrid(flags.data(), kNx, kNy, kNz, kH, 0.0, 0.0, 0.0);
    model.mVoxelCount = model.mGrid.mCount;
    model.mVoxelMask.assign(values.size(), 1);
    phiValues.resize(values.size());
    for (std::size_t v = 0; v < values.size(); ++v) {
      phiValues[v] = kH * values[v];
      if (flags[v]) {
        model.mElementVoxels.push_back(static_cast<std::int32_t>(v));
        band += std::fabs(values[v]) < 0.5;
        surface += std::fabs(values[v]) <= 1.0;
      }
    }
    phi = GridField(model.mGrid, phiValues.data());
  }

  ManufacturingFilterSettings Settings(int flags) {
    ManufacturingFilterSettings s;
    s.mGrid = model.mGrid;
    s.mGridVoxelCount = model.mGrid.mCount;
    s.mFilterFlags = flags;
    s.mPartingDirection = MPoint(0.0, 0.0, 1.0);
    s.mDraftAngle = 0.05;
    s.mMaxThickness = 16.0 * kH;
    s.mMinThickness = 4.0 * kH;
    s.mEjectScheme = 2;
    s.mThicknessScheme = 4;
    s.mModel = &model;
    return s;
  }
};

Lattices& Shape() {
  static Lattices lattice;
  return lattice;
}

void Run(benchmark::State& state, int flags) {
  Lattices& l = Shape();
  const int threads = static_cast<int>(state.range(0));
  const int before = omp_get_max_threads();
  omp_set_num_threads(threads);
  for (auto _ : state) {
    ManufacturingFilterSettings s = l.Settings(flags);
    // Every run is a new iteration, so that the histories grow as in a study.
    s.mIteration = l.model.gUndercutHistory.size();
    BuildManufacturingFilterChain(s, l.phi, l.model.mElementVoxels, l.model.mDesignLevelSet);
    benchmark::DoNotOptimize(s.mFilterChain.get());
  }
  omp_set_num_threads(before);
  state.counters["band_voxels"] = static_cast<double>(l.band);
  state.counters["surface_voxels"] = static_cast<double>(l.surface);
}

void BM_Chain(benchmark::State& state) { Run(state, 3 | 12); }
void BM_Ejectability(benchmark::State& state) { Run(state, 3); }
void BM_Thickness(benchmark::State& state) { Run(state, 12); }

BENCHMARK(BM_Chain)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ejectability)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Thickness)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
