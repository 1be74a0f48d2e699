#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "MeshCommon/levelset/WrapPointClouds.h"

namespace {

const double kPi = 3.14159265358979323846;

// A million points spread evenly over a torus of major radius 80 and minor radius
// 35 (a Fibonacci-like lattice on the two angles).
const std::vector<double>& TorusCloud() {
  static const std::vector<double> cloud = [] {
    const int n = 1000000;
    const double golden = (std::sqrt(5.0) - 1.0) / 2.0;
    std::vector<double> p;
    p.reserve(3 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const double u = 2 * kPi * (i + 0.5) / n;
      const double v = 2 * kPi * std::fmod(i * golden, 1.0);
      const double rr = 80.0 + 35.0 * std::cos(v);
      p.insert(p.end(), {rr * std::cos(u), rr * std::sin(u), 35.0 * std::sin(v)});
    }
    return p;
  }();
  return cloud;
}

// Wraps the cloud at resolution 1140, which lays a grid of about 256 voxels along
// its longest axis: binning, nearest-point distances, outside flood and extraction.
// Threads from OMP_NUM_THREADS.
void BM_WrapPointCloudMillion256(benchmark::State& state) {
  const std::vector<double>& cloud = TorusCloud();
  const int count = static_cast<int>(cloud.size() / 3);
  int nx = 0, ny = 0, nz = 0, triangles = 0;
  for (auto _ : state) {
    WrapPointClouds wrap(count, cloud.data(), nullptr);
    wrap.Build(0, 1140);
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
