#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "MeshCommon/levelset/WrapPointClouds.h"

namespace {

const double kPi = 3.14159265358979323846;

// A million points spread evenly over a sphere of radius 100 (a Fibonacci
// lattice).
const std::vector<double>& SphereCloud() {
  static const std::vector<double> cloud = [] {
    const int n = 1000000;
    const double golden = kPi * (3.0 - std::sqrt(5.0));
    std::vector<double> p;
    p.reserve(3 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const double z = 1.0 - (2.0 * i + 1.0) / n;
      const double rho = std::sqrt(1.0 - z * z);
      p.insert(p.end(), {100.0 * rho * std::cos(golden * i), 100.0 * rho * std::sin(golden * i), 100.0 * z});
    }
    return p;
  }();
  return cloud;
}

// Wraps the cloud at resolution 1202, which lays a grid of 256^3 voxels over it:
// binning, nearest-point distances, outside flood and extraction. Threads from
// OMP_NUM_THREADS.
void BM_WrapPointCloudMillion256(benchmark::State& state) {
  const std::vector<double>& cloud = SphereCloud();
  const int count = static_cast<int>(cloud.size() / 3);
  int nx = 0, ny = 0, nz = 0, triangles = 0;
  for (auto _ : state) {
    WrapPointClouds wrap(count, cloud.data(), nullptr);
    if (!wrap.Build(0, 1202)) state.SkipWithError("Build failed");
    benchmark::DoNotOptimize(wrap.GetSurfaceMesh());
    nx = wrap.GetGrid().mNx;
    ny = wrap.GetGrid().mNy;
    nz = wrap.GetGrid().mNz;
    triangles = wrap.GetSurfaceMesh()->GetCellCount();
  }
  state.counters["points"] = count;
  state.counters["nx"] = nx;
  state.counters["ny"] = ny;
  state.counters["nz"] = nz;
  state.counters["triangles"] = triangles;
  state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_WrapPointCloudMillion256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
