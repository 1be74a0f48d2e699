// The milling field operations on a 200 x 100 x 100 grid holding a box of
// 60 x 40 x 30 voxels: about 50,000 voxels lie in the band around its surface.
// One benchmark iteration is one whole call.
//
//   OMP_NUM_THREADS=8 milling_field_bench
//   OMP_NUM_THREADS=1 milling_field_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "grid/GridField.h"
#include "grid/MeshGrid.h"
#include "topoopt/manufacturing/FieldOperations.h"
#include "topoopt/manufacturing/MillingFilter.h"
#include "topoopt/model/MillingFilterGrid.h"

namespace {

// The grid has 2,000,000 voxels, so a voxel index such as i + kNx * (j + kNy * k) still fits an
// int; a much larger grid would need wider arithmetic.
constexpr int kNx = 200, kNy = 100, kNz = 100;
constexpr double kH = 0.001;

// The grid is built from flags.data() in the initialiser list, so flags must stay declared before
// it and must not be resized afterwards.
struct Scene {
  std::vector<std::uint8_t> flags;
  MeshGrid grid;
  std::vector<double> phi;     // voxel units, negative inside
  std::vector<double> stress;  // a smooth positive field
  Scene() : flags(static_cast<std::size_t>(kNx) * kNy * kNz, 0), grid(flags.data(), kNx, kNy, kNz, kH, 0, 0, 0) {
    phi.resize(flags.size());
    stress.resize(flags.size());
    const double lo[3] = {70, 30, 35}, hi[3] = {130, 70, 65};
    for (int k = 0; k < kNz; ++k)
      for (int j = 0; j < kNy; ++j)
        for (int i = 0; i < kNx; ++i) {
          const double p[3] = {double(i), double(j), double(k)};
          double outside = 0.0, inside = -1e30;
          for (int a = 0; a < 3; ++a) {
            // This is the signed distance past the nearer face on one axis, negative between the
            // two faces.
            const double d = std::max(lo[a] - p[a], p[a] - hi[a]);
            outside += std::max(d, 0.0) * std::max(d, 0.0);
            inside = std::max(inside, d);
          }
          const std::size_t v = static_cast<std::size_t>(i + kNx * (j + kNy * k));
          // Outside, the positive excesses combine as a Euclidean distance; inside, the largest
          // (least negative) one gives the nearest face. Voxel (133, 74, 50) has excesses 3, 4 and
          // -15, so phi is 5; voxel (72, 50, 50) has -2, -20 and -15, so phi is -2.
          phi[v] = std::sqrt(outside) + std::min(inside, 0.0);
          // The test is strict: voxels exactly on a face have phi 0 and stay empty, so 59 x 39 x
          // 29 voxels are flagged.
          flags[v] = phi[v] < 0.0 ? 255 : 0;
          stress[v] = 1.0 + std::sin(0.05 * i) * std::cos(0.07 * j) + 0.01 * k;
        }
  }
  long Band(double band) const {
    return std::count_if(phi.begin(), phi.end(), [band](double v) { return std::fabs(v) < band; });
  }
};

// The scene is built on the first call, which each benchmark makes before its timed loop.
Scene& TheScene() {
  static Scene scene;
  return scene;
}

// Four heights over the box along z.
const std::vector<std::vector<double>> kLevels = {{0.035, 0.045, 0.055, 0.065}};

void BM_RegularizeSignedDistance(benchmark::State& state) {
  Scene& s = TheScene();
  std::vector<double> out(s.phi.size());
  GridField phi(s.grid, s.phi.data()), o(s.grid, out.data()), stress(s.grid, s.stress.data());
  for (auto _ : state) {
    // The band limits are in voxels, as phi is, while the levels are lengths: 0.035 and 0.065 are
    // 35 and 65 voxels times kH, the box's faces along z.
    RegularizeSignedDistance(s.grid, phi, o, stress, -2.9, 2.9, {MPoint(0, 0, 1)}, kLevels, 1.0f, false, {}, 0.0);
    benchmark::DoNotOptimize(out.data());
  }
  // Counted after the loop, so that the scan over the whole grid is not timed; the width must
  // match the limits passed above.
  state.counters["band"] = static_cast<double>(s.Band(2.9));
}

void BM_SweepFieldAlongDirection(benchmark::State& state) {
  Scene& s = TheScene();
  const MPoint directions[] = {MPoint(0, 1, 0), MPoint(1, 1, 0.5)};
  // The argument is an index into the two directions, one along y and one oblique, so only 0 and 1
  // are valid.
  const MPoint d = directions[state.range(0)];
  std::vector<double> out(s.phi.size());
  GridField stress(s.grid, s.stress.data()), o(s.grid, out.data()), phi(s.grid, s.phi.data());
  for (auto _ : state) {
    SweepFieldAlongDirection(s.grid, stress, o, phi, -2.9, 2.9, d, 1, 0.0f, 1.0f, 1);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["band"] = static_cast<double>(s.Band(2.9));
}

void BM_DiffuseField(benchmark::State& state) {
  Scene& s = TheScene();
  std::vector<double> out(s.phi.size());
  GridField stress(s.grid, s.stress.data()), o(s.grid, out.data()), phi(s.grid, s.phi.data());
  for (auto _ : state) {
    DiffuseField(s.grid, stress, o, phi, -2.9, 2.9, {MPoint(0, 0, 1)}, kLevels, 1.0f);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["band"] = static_cast<double>(s.Band(2.9));
}

void BM_ApplyMillingFilter(benchmark::State& state) {
  Scene& s = TheScene();
  std::vector<double> phi(s.phi.size()), velocity(s.phi.size(), 0.0);
  // The tool sizes below are lengths, so phi is scaled from voxels to the same unit, in a local
  // copy because the other benchmarks share the scene's values.
  for (std::size_t v = 0; v < phi.size(); ++v) phi[v] = s.phi[v] * kH;
  MillingFilterGrid record;
  record.mGrid = s.grid;
  record.mToolTipRadius = 2 * kH;
  record.mToolHeadRadius = 4 * kH;
  record.mToolLength = 10 * kH;
  record.mMillingType = static_cast<std::int32_t>(state.range(0));
  record.mDirections = {MPoint(0, 0, -1)};
  GridField f(s.grid, phi.data()), vel(s.grid, velocity.data());
  // The record and both fields are set up once, so whatever a call leaves in them is carried into
  // the next iteration.
  for (auto _ : state) {
    ApplyMillingFilter(record, f, vel);
    benchmark::DoNotOptimize(record.mFactors.data());
  }
  // About 2.6 voxels; the count uses the scene's phi, which is still in voxel units, not the
  // scaled copy.
  const double band = 1.5 * std::sqrt(3.0);
  state.counters["band"] = static_cast<double>(s.Band(band));
}

BENCHMARK(BM_RegularizeSignedDistance)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SweepFieldAlongDirection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiffuseField)->Unit(benchmark::kMillisecond)->UseRealTime();
// 1 three-axis, 3 five-axis.
BENCHMARK(BM_ApplyMillingFilter)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
