// Speed of the matrix-free voxel operator and of the single-level conjugate-gradient
// solve. The thread count comes from OMP_NUM_THREADS.
//
//   OMP_NUM_THREADS=1 vesasolver_bench
//   OMP_NUM_THREADS=8 vesasolver_bench

#include <benchmark/benchmark.h>
#include <omp.h>

#include <random>
#include <string>
#include <vector>

#include "tests/vesasolver/VoxelTestSystem.h"
#include "vesasolver/equation/VoxelEqSolver8x3.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"

namespace {

// A solid block of ex x ey x ez elements in a grid one voxel larger towards +x, +y
// and +z, numbered the way the voxel solver numbers it, clamped at x = 0 with a
// downward load over the far face.
struct Block : testsystem::VoxelSystem {
  Block(int ex, int ey, int ez, bool randomWeights, double h) : VoxelSystem(ex + 1, ey + 1, ez + 1, h) {
    std::mt19937 rng(42);
    SolidBlock(randomWeights ? &rng : nullptr);
    ClampAndLoadFarFace(1e3);
    ComputeMatrices(2e11, 0.29);
  }

  // The voxel solver's creation and assembly calls, then the kernels to run.
  void Attach(VoxelEqSolver8x3& s, int smoother, elementkernels::Isa isa) {
    Create(s, smoother);
    Assemble(s, smoother);
    s.SetIterationLimit(1200 * grid.mMaxDim);
    s.SetKernelIsa(isa);
  }

  // The caller's arrays the equation solver borrows: node maps, element list, DOF
  // order list, right-hand side and solution.
  std::size_t BorrowedBytes() const {
    return sizeof(int) * (voxelToNode.size() + nodeToVoxel.size() + elements.size() + order.size()) +
           sizeof(double) * (rhs.size() + solution.size());
  }
};

// False, with the case marked skipped, when this machine lacks the instruction set.
bool IsaAvailable(benchmark::State& state, elementkernels::Isa isa) {
  if (elementkernels::IsaSupported(isa)) return true;
  state.SkipWithError("instruction set not supported here");
  return false;
}

// n values uniform in [-1, 1) from the given seed.
std::vector<double> RandomVector(int n, unsigned seed) {
  std::vector<double> v(n);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& x : v) x = u(rng);
  return v;
}

void BM_CalcAVect(benchmark::State& state) {
  const auto isa = static_cast<elementkernels::Isa>(state.range(0));
  if (!IsaAvailable(state, isa)) return;
  static Block block(128, 64, 64, true, 1e-3);
  VoxelEqSolverPCG<VoxelEqSolver8x3> solver;
  block.Attach(solver, VoxelEqSolver8x3::kSmootherGS, isa);
  std::vector<double> x = RandomVector(block.n, 1), y(block.n);
  // One product before timing, so that first-touch page faults stay out of it.
  solver.CalcAVect(x, y);
  for (auto _ : state) {
    solver.CalcAVect(x, y);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  const double dofs = block.n;
  state.counters["MDOF/s"] = benchmark::Counter(dofs * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = omp_get_max_threads();
  state.counters["DOFs"] = dofs;
  state.counters["operator_B/DOF"] = solver.VoxelEqSolver8x3::MemoryBytes() / dofs;
  state.counters["solver_B/DOF"] = solver.MemoryBytes() / dofs;
  state.counters["borrowed_B/DOF"] = block.BorrowedBytes() / dofs;
  state.SetLabel(elementkernels::IsaName(isa));
}
BENCHMARK(BM_CalcAVect)
    ->Arg(static_cast<int>(elementkernels::Isa::kGeneric))
    ->Arg(static_cast<int>(elementkernels::Isa::kAvx2))
    ->Arg(static_cast<int>(elementkernels::Isa::kAvx512))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One forward Gauss-Seidel sweep from zero and one backward sweep (the single-level
// preconditioner) on the 128 x 64 x 64 block; they run on the calling thread.
void BM_GaussSeidelSweeps(benchmark::State& state) {
  const auto isa = static_cast<elementkernels::Isa>(state.range(0));
  if (!IsaAvailable(state, isa)) return;
  static Block block(128, 64, 64, true, 1e-3);
  VoxelEqSolverPCG<VoxelEqSolver8x3> solver;
  block.Attach(solver, VoxelEqSolver8x3::kSmootherGS, isa);
  std::vector<double> b = RandomVector(block.n, 2), x(block.n, 0.0);
  for (auto _ : state) {
    solver.ForwardGSRelaxation(b, x, 1.0, true);
    solver.BackwardGSRelaxation(b, x, 1.0);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["ns/DOF/sweep"] = benchmark::Counter(
      2e-9 * solver.FreeCount(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(elementkernels::IsaName(isa));
}
BENCHMARK(BM_GaussSeidelSweeps)
    ->Arg(static_cast<int>(elementkernels::Isa::kGeneric))
    ->Arg(static_cast<int>(elementkernels::Isa::kAvx2))
    ->Arg(static_cast<int>(elementkernels::Isa::kAvx512))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Single-level PCG on the 64 x 32 x 32 cantilever to the default tolerance 1e-4.
void BM_PcgCantilever(benchmark::State& state) {
  const int smoother = static_cast<int>(state.range(0));
  const auto isa = static_cast<elementkernels::Isa>(state.range(1));
  if (!IsaAvailable(state, isa)) return;
  static Block block(64, 32, 32, false, 1e-3);
  VoxelEqSolverPCG<VoxelEqSolver8x3> solver;
  block.Attach(solver, smoother, isa);
  double residual = 0.0;
  for (auto _ : state) {
    std::fill(block.solution.begin(), block.solution.end(), 0.0);
    solver.SetTolerance(1e-4);
    residual = solver.Solve(false);
  }
  state.counters["iterations"] = solver.Iterations();
  state.counters["rel_residual"] = residual / solver.RhsNorm();
  state.counters["threads"] = omp_get_max_threads();
  state.counters["DOFs"] = block.n;
  state.counters["solver_B/DOF"] = static_cast<double>(solver.MemoryBytes()) / block.n;
  state.SetLabel(std::string(smoother == VoxelEqSolver8x3::kSmootherJacobi ? "Jacobi " : "Gauss-Seidel ") +
                 elementkernels::IsaName(isa));
}
BENCHMARK(BM_PcgCantilever)
    ->ArgsProduct({{VoxelEqSolver8x3::kSmootherGS, VoxelEqSolver8x3::kSmootherJacobi},
                   {static_cast<int>(elementkernels::Isa::kAvx2),
                    static_cast<int>(elementkernels::Isa::kAvx512)}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
