// Speed of the matrix-free voxel operator and of the single-level conjugate-gradient
// solve. The thread count comes from OMP_NUM_THREADS.
//
//   OMP_NUM_THREADS=1 vesasolver_bench
//   OMP_NUM_THREADS=8 vesasolver_bench

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "topoopt/grid/MeshGrid.h"
#include "vesasolver/HexElement.h"
#include "vesasolver/VoxelEqSolver8x3.h"
#include "vesasolver/VoxelEqSolverPCG.h"

namespace {

// A solid block of ex x ey x ez elements in a grid one voxel larger towards +x, +y
// and +z, numbered the way the voxel solver numbers it.
struct Block {
  int nx, ny, nz;
  std::vector<std::uint8_t> flags;
  MeshGrid grid;
  std::vector<int> voxelToNode, nodeToVoxel, elements, order;
  std::vector<double> rhs, solution;
  int nodeCount = 0, n = 0, freeCount = 0;
  double ke[576];
  double ninj[384];
  HexElement element;

  Block(int ex, int ey, int ez, bool randomWeights, double h)
      : nx(ex + 1), ny(ey + 1), nz(ez + 1), flags(static_cast<std::size_t>(nx) * ny * nz, 0) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> flag(129, 255);
    for (int k = 0; k < ez; ++k)
      for (int j = 0; j < ey; ++j)
        for (int i = 0; i < ex; ++i) flags[i + nx * (j + ny * k)] = randomWeights ? flag(rng) : 255;
    grid = MeshGrid(flags.data(), nx, ny, nz, h, 0.0, 0.0, 0.0);
    const int count = nx * ny * nz;
    voxelToNode.assign(count, 0);
    int corner[8];
    MeshGrid::CornerOffsets(grid, corner);
    for (int v = 0; v < count; ++v) {
      if (!(flags[v] & 0x80)) continue;
      elements.push_back(v);
      for (int c : corner) voxelToNode[v + c] = 1;
    }
    nodeToVoxel.assign(1, 0);
    for (int v = 0; v < count; ++v)
      if (voxelToNode[v]) {
        voxelToNode[v] = ++nodeCount;
        nodeToVoxel.push_back(v);
      }
    nodeToVoxel.push_back(0);
    n = 3 * (nodeCount + 1) + 1;
    order.assign(n, 0);
    rhs.assign(n, 0.0);
    solution.assign(n, 0.0);
    // Clamped at x = 0; a downward load spread over the nodes of the far face.
    int farNodes = 0;
    for (int node = 1; node <= nodeCount; ++node) {
      const int i = nodeToVoxel[node] % nx;
      if (i == ex) ++farNodes;
    }
    for (int node = 1; node <= nodeCount; ++node) {
      const int i = nodeToVoxel[node] % nx;
      if (i == ex) rhs[3 * node + 2] = -1e3 / farNodes;
      if (i == 0) continue;
      for (int c = 0; c < 3; ++c) order[freeCount++] = 3 * node + c;
    }
    element.ComputeKe(2e11, 0.29, h, ke);
    element.ComputeNiNj(ninj, h);
    element.ComputeStressMatrices();
  }

  void Attach(VoxelEqSolver8x3& s, int smoother) {
    s.SetSmootherType(smoother);
    s.SetDofCount(n, static_cast<int>(elements.size()));
    s.InitGrid(grid, voxelToNode.data(), nodeToVoxel.data());
    s.SetSlipNodes(nullptr);
    s.SetSystem(freeCount, order.data(), static_cast<int>(elements.size()), elements.data(), &rhs, &solution);
    s.SetElementStiffness(ke);
    s.SetElementShapeMatrix(ninj);
    s.SetupSlipPenalty(ke[0]);
    s.SetRelaxationFactor(smoother == VoxelEqSolver8x3::kSmootherJacobi ? HexElement::JacobiWeight(ke) : 1.0);
    s.SetElementStressMatrix(element);
    s.SetIterationLimit(1200 * grid.mMaxDim);
  }

  // The caller's arrays the equation solver borrows: node maps, element list, DOF
  // order list, right-hand side and solution.
  std::size_t BorrowedBytes() const {
    return sizeof(int) * (voxelToNode.size() + nodeToVoxel.size() + elements.size() + order.size()) +
           sizeof(double) * (rhs.size() + solution.size());
  }
};

void BM_CalcAVect(benchmark::State& state) {
  const auto isa = static_cast<elementkernels::Isa>(state.range(0));
  if (!elementkernels::IsaSupported(isa)) {
    state.SkipWithError("instruction set not supported here");
    return;
  }
  static Block block(128, 64, 64, true, 1e-3);
  VoxelEqSolverPCG<VoxelEqSolver8x3> solver;
  block.Attach(solver, VoxelEqSolver8x3::kSmootherGS);
  solver.SetKernelIsa(isa);
  std::vector<double> x(block.n), y(block.n);
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& v : x) v = u(rng);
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
  if (!elementkernels::IsaSupported(isa)) {
    state.SkipWithError("instruction set not supported here");
    return;
  }
  static Block block(128, 64, 64, true, 1e-3);
  VoxelEqSolverPCG<VoxelEqSolver8x3> solver;
  block.Attach(solver, VoxelEqSolver8x3::kSmootherGS);
  solver.SetKernelIsa(isa);
  std::vector<double> b(block.n), x(block.n, 0.0);
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& v : b) v = u(rng);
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
  if (!elementkernels::IsaSupported(isa)) {
    state.SkipWithError("instruction set not supported here");
    return;
  }
  static Block block(64, 32, 32, false, 1e-3);
  VoxelEqSolverPCG<VoxelEqSolver8x3> solver;
  block.Attach(solver, smoother);
  solver.SetKernelIsa(isa);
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
