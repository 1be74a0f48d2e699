// The shape update's port check through the solid voxels, once per pass: the
// face-connected regions of the solid voxels of a grid and the regions each
// port reaches. A lattice of square struts, about a tenth of the voxels solid,
// with a port block at either end, on grids of 2.0 M and 3.2 M voxels.
//
//   port_voxels_bench
//
// Serial: one pass over the grid; compare with a design iteration's seconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "grid/MeshGrid.h"
#include "topoopt/setup/PortVoxels.h"

namespace {

void JoinPorts(benchmark::State& state) {
  const int nx = static_cast<int>(state.range(0)), ny = nx / 2, nz = nx / 2;
  const double h = 1e-3;
  std::vector<std::uint8_t> flags(static_cast<std::size_t>(nx) * ny * nz, 0);
  long solid = 0;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        // Struts along x every 25 voxels in y and z, along y every 40 in x,
        // four voxels square, and the two end blocks.
        const bool alongX = (j % 25) < 4 && (k % 25) < 4;
        const bool alongY = (i % 40) < 4 && (k % 25) < 4;
        const bool ends = i < 6 || i >= nx - 6;
        if (alongX || alongY || ends) {
          flags[static_cast<std::size_t>(i + nx * (j + static_cast<long>(ny) * k))] = 0xff;
          ++solid;
        }
      }
  const MeshGrid grid(flags.data(), nx, ny, nz, h, 0.0, 0.0, 0.0);
  const std::vector<std::array<double, 6>> ports = {{0, 0, 0, 6 * h, ny * h, nz * h},
                                                    {(nx - 6) * h, 0, 0, nx * h, ny * h, nz * h}};
  for (auto _ : state) {
    const bool joined = PortsJoinedOnVoxels(grid, ports);
    benchmark::DoNotOptimize(joined);
    if (!joined) state.SkipWithError("the lattice must join its ends");
  }
  state.counters["voxels"] = static_cast<double>(flags.size());
  state.counters["solid"] = static_cast<double>(solid);
}

}  // namespace

BENCHMARK(JoinPorts)->Arg(200)->Arg(234)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
