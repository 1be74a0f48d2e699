// Setting up a load case with many loads on one face: each load is one
// AddBoundaryValues call over the face's voxels, as the run adds a study's
// loads. The time per load case should grow in proportion to the loads.
//
//   boundary_setup_bench --benchmark_filter=BM_ManyLoadsOnOneFace

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "vesasolver/solver/EsaSolverApi.h"

namespace {

constexpr int kNx = 12, kNy = 10, kNz = 10;

void BM_ManyLoadsOnOneFace(benchmark::State& state) {
  const int loads = static_cast<int>(state.range(0));
  std::vector<std::uint8_t> flags(static_cast<std::size_t>(kNx) * kNy * kNz, 0);
  std::vector<int> face;
  for (int k = 1; k < kNz - 1; ++k)
    for (int j = 1; j < kNy - 1; ++j)
      for (int i = 1; i < kNx - 1; ++i) {
        const int v = i + kNx * (j + kNy * k);
        flags[static_cast<std::size_t>(v)] = 255;
        if (i == kNx - 2) face.push_back(v);
      }
  EsaSolverApi* api = GetEsaSolverTable();
  const double origin[3] = {0.0, 0.0, 0.0};
  VoxelESASolver* solver = api->CreateSolver3D(flags.data(), 0.001, kNx, kNy, kNz, origin);
  api->SetMaterial(solver, 7850.0, 2e11, 0.29, 5.85e8);
  api->Initialize(solver, -1, 1, 0);
  for (auto _ : state) {
    api->ClearBoundaryConditions(solver);
    for (int n = 0; n < loads; ++n)
      api->AddBoundaryValues(solver, 26, static_cast<int>(face.size()), face.data(), -1.0 / loads);
  }
  state.counters["records"] = static_cast<double>(loads) * static_cast<double>(face.size());
  api->DestroySolver(solver);
}
BENCHMARK(BM_ManyLoadsOnOneFace)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
