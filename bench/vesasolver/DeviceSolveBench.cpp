// The GPU multigrid solve (flags 201) of a 128 x 64 x 64 cantilever through the
// solver entry table. It runs only where a CUDA device is present; elsewhere the
// case is marked skipped.
//
//   device_solve_bench

#include <benchmark/benchmark.h>

#include <vector>

#include "tests/vesasolver/solver/SolverTestModel.h"
#include "vesasolver/gpu/VoxelEqSolverCuda.h"

namespace {

using solvertest::Constraint;
using solvertest::Load;
using solvertest::Model;

void BM_DeviceMultigridCantilever(benchmark::State& state) {
  if (vesacuda::GetCudaDeviceCount() == 0) {
    state.SkipWithError("no CUDA device");
    return;
  }
  const int length = 128, depth = 64;
  const double h = 1e-3;
  Model m(length + 2, depth + 2, depth + 2, h);
  m.Fill(1, length + 1, 1, depth + 1, 1, depth + 1, 255);
  m.Create(201, 2e11, 0.3, 7850.0, 1e-6);
  const std::vector<int> clamp = m.Box(0, 1, 1, depth + 1, 1, depth + 1);
  for (int axis = 1; axis <= 3; ++axis)
    m.api->AddBoundaryValues(m.solver, Constraint(axis), static_cast<int>(clamp.size()), clamp.data(), 0.0);
  m.AddPerNode(Load(3), m.Box(length, length + 1, 1, depth + 1, 1, depth + 1), 2, -1e6);
  m.Solve();  // the first solve builds and uploads the hierarchy
  int iterations = 0;
  double relative = 0.0;
  for (auto _ : state) {
    m.Solve();
    m.api->GetSolverStats(m.solver, &iterations, &relative);
  }
  state.counters["iterations"] = iterations;
  state.counters["relResidual"] = relative;
}
BENCHMARK(BM_DeviceMultigridCantilever)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
