// Speed of the matrix-free voxel operator and of the single-level conjugate-gradient
// solve. The thread count comes from OMP_NUM_THREADS.
//
//   OMP_NUM_THREADS=1 vesasolver_bench
//   OMP_NUM_THREADS=8 vesasolver_bench
//   OMP_NUM_THREADS=8 vesasolver_bench --benchmark_filter=OperatorThroughput
//
// BM_OperatorThroughput is the operator's row: G DOF/s per application of the finest
// level's operator, against the roof that this machine's memory bandwidth (a
// STREAM-triad-like a = b + s c measured in the same process) sets for one pass.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/vesasolver/VoxelTestSystem.h"
#include "vesasolver/equation/VoxelEqSolver8x3.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"
#include "bench/support/PeakMemory.h"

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

// Memory bandwidth of this machine in GB/s: a = b + 3 c over three arrays of 64 M
// doubles (1.5 GB: over 384 MB the triad read up to 1.2 times what 1.5 GB and
// 4.6 GB read in the same minute, part of it from the caches), static schedule,
// best of five after one untimed pass; measured once per process, since a virtual
// machine's bandwidth moves with the other guests of its host (by a third within an
// hour here). Each entry counts 32 bytes: b and c read, a written and read before by
// its write allocation, as the operator's bytes count y's (a triad with streaming
// stores, which skips that read, moves 24 bytes an entry in 0.75 of the time here).
double TriadGBs() {
  static const double measured = [] {
    const long n = 64L << 20;
    std::unique_ptr<double[]> a(new double[n]), b(new double[n]), c(new double[n]);
    double* aa = a.get();
    double* bb = b.get();
    double* cc = c.get();
#pragma omp parallel for schedule(static)
    for (long i = 0; i < n; ++i) {
      aa[i] = 0.0;
      bb[i] = 1.0;
      cc[i] = 2.0;
    }
    double best = 0.0;
    for (int rep = 0; rep < 6; ++rep) {
      const double start = omp_get_wtime();
#pragma omp parallel for schedule(static)
      for (long i = 0; i < n; ++i) aa[i] = bb[i] + 3.0 * cc[i];
      const double seconds = omp_get_wtime() - start;
      benchmark::DoNotOptimize(aa);
      if (rep > 0) best = std::max(best, 32.0 * n / seconds * 1e-9);
    }
    return best;
  }();
  return measured;
}

// The operator row: the 2 x 1 x 1 cantilever of ex x ex / 2 x ex / 2 solid voxels
// (ex = 128: 1.6 M DOF, ex = 256: 12.8 M DOF), clamped at x = 0 and loaded on the far
// face, solved as the program solves it (multigrid conjugate gradients, Jacobi
// smoothing, the exact coarsest solve, tolerance 1e-4). Second argument: 1 for the
// operator by element rows, 0 for the plain colour-by-colour path; the benchmark
// alternates them within the process.
//
// Counters: applications of the finest level's operator per solve (the solver's own
// count: products, cycle residuals and Jacobi steps from a non-zero start, each one
// application of K), their seconds (the finest level's operator timer; on the row
// path it includes the fused residual and Jacobi updates), and G DOF/s per
// application; the benchmark's time is that of one whole solve. pure_GDOF/s times 20 bare products y = K x on the finest level. The
// bytes one pass must move per DOF are x (8), y (8 written, 8 read by the write
// allocation) and the element data the pass reads (the voxel-to-node map, the node's
// element slot, the element weight); roof_GDOF/s = triad GB/s / those bytes.
void BM_OperatorThroughput(benchmark::State& state) {
  const int ex = static_cast<int>(state.range(0));
  const bool rows = state.range(1) != 0;
  static std::unique_ptr<Block> block;
  static int blockSize = 0;
  if (blockSize != ex) {
    block.reset();
    block.reset(new Block(ex, ex / 2, ex / 2, false, 2.0 / ex));
    blockSize = ex;
  }
  Block& c = *block;
  auto solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
  c.Create(*solver, VoxelEqSolver8x3::kSmootherJacobi);
  solver->SetPrintFlags(0);
  solver->SetIterationLimit(300 * c.grid.mMaxDim);
  solver->SetRowPathEnabled(rows);
  auto solve = [&] {
    std::fill(c.solution.begin(), c.solution.end(), 0.0);
    c.Assemble(*solver, VoxelEqSolver8x3::kSmootherJacobi);
    solver->SetRowPathEnabled(rows);
    solver->SetTolerance(1e-4);
    return solver->Solve(false);
  };
  solve();
  solver->ResetTimes();
  double residual = 0.0;
  for (auto _ : state) residual = solve();
  const double resident = benchsupport::ResidentBytes();
  const double solves = static_cast<double>(state.iterations());
  const MultigridTimes& fine = solver->LevelTimes();
  const double dofs = c.n;
  const double applications = fine.fineApplications / solves;
  const double seconds = fine.operatorProduct / solves;

  // Bare products.
  std::vector<double> x = RandomVector(c.n, 5), y(c.n);
  solver->CalcAVect(x, y);
  const double start = omp_get_wtime();
  for (int k = 0; k < 20; ++k) solver->CalcAVect(x, y);
  const double pure = (omp_get_wtime() - start) / 20.0;

  const double voxels = static_cast<double>(c.grid.mNxy) * c.grid.mNz;
  const double nodes = dofs / 3.0;
  const double bytes = 8.0 + 16.0 + (4.0 * voxels + 4.0 * nodes + 8.0 * c.elements.size()) / dofs;
  const double triad = TriadGBs();
  state.counters["iterations"] = solver->Iterations();
  state.counters["rel_residual"] = residual / solver->RhsNorm();
  state.counters["DOFs"] = dofs;
  state.counters["threads"] = omp_get_max_threads();
  state.counters["applications"] = applications;
  state.counters["t_fine_operator_ms"] = 1e3 * seconds;
  state.counters["GDOF/s_per_application"] = applications * dofs / seconds * 1e-9;
  state.counters["pure_GDOF/s"] = dofs / pure * 1e-9;
  state.counters["bytes/DOF"] = bytes;
  state.counters["triad_GB/s"] = triad;
  state.counters["roof_GDOF/s"] = triad / bytes;
  state.counters["pure/roof"] = dofs / pure * 1e-9 / (triad / bytes);
  // Resident memory of the whole process after the solves, before the triad's arrays
  // (freed once measured) could count.
  state.counters["process_B/DOF"] = resident / dofs;
  state.SetLabel(rows ? "rows" : "plain");
}
BENCHMARK(BM_OperatorThroughput)
    ->Args({128, 0})
    ->Args({128, 1})
    ->Args({128, 0})
    ->Args({128, 1})
    ->ArgNames({"elements", "rows"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OperatorThroughput)
    ->Args({256, 0})
    ->Args({256, 1})
    ->ArgNames({"elements", "rows"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
