// Multigrid-preconditioned conjugate gradients on the 2 x 1 x 1 cantilever: fully
// solid, clamped at x = 0, a downward load spread over the far face, steel, default
// tolerance 1e-4. One benchmark iteration is one whole solve as the voxel solver runs
// it: the system with its hierarchy, the element matrices, the slip terms, the
// tolerance and the iteration.
//
//   OMP_NUM_THREADS=8 multigrid_bench --benchmark_filter=Cantilever/elements:128
//   OMP_NUM_THREADS=1 multigrid_bench --benchmark_filter=Cantilever/elements:128
//   OMP_NUM_THREADS=8 multigrid_bench --benchmark_filter=MultigridCantilever/elements:256/exact:1
//
// Peak resident memory is that of the whole process, so run one size per process for
// the bytes per DOF.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/vesasolver/VoxelTestSystem.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"
#include "vesasolver/equation/VoxelEqSolverBiCGStab.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"
#include "bench/support/PeakMemory.h"

namespace {

using benchsupport::PeakResidentBytes;

// The cantilever of ex x 0.5 ex x 0.5 ex elements in a grid one voxel larger towards
// +x, +y and +z, numbered the way the voxel solver numbers it.
struct Cantilever : testsystem::VoxelSystem {
  explicit Cantilever(int ex) : VoxelSystem(ex + 1, ex / 2 + 1, ex / 2 + 1, 2.0 / ex) {
    SolidBlock();
    ClampAndLoadFarFace(1e6);
    ComputeMatrices(2.1e11, 0.3);
  }

  // Creation calls of the voxel solver for a multigrid solver: limit 300 x the
  // largest dimension (1200 x for the single-level ones).
  void Create(VoxelEqSolver8x3& s, int limitFactor) {
    VoxelSystem::Create(s, VoxelEqSolver8x3::kSmootherGS);
    s.SetPrintFlags(0);
    s.SetIterationLimit(limitFactor * grid.mMaxDim);
  }

  // One assembly and solve, as the voxel solver runs them.
  double Solve(VoxelEqSolver8x3& s) {
    std::fill(solution.begin(), solution.end(), 0.0);
    Assemble(s, VoxelEqSolver8x3::kSmootherGS);
    s.SetTolerance(1e-4);
    return s.Solve(false);
  }
};

template <class Solver>
void RunSolves(benchmark::State& state, Solver& solver, Cantilever& c) {
  double residual = 0.0;
  for (auto _ : state) residual = c.Solve(solver);
  state.counters["iterations"] = solver.Iterations();
  state.counters["rel_residual"] = residual / solver.RhsNorm();
  state.counters["threads"] = omp_get_max_threads();
  state.counters["DOFs"] = c.n;
  state.counters["solver_B/DOF"] = static_cast<double>(solver.MemoryBytes()) / c.n;
  state.counters["peak_RSS_B/DOF"] = PeakResidentBytes() / c.n;
}

// Second argument: 1 for the exact cycle (the default), 0 for the geometric cycle.
void BM_MultigridCantilever(benchmark::State& state) {
  Cantilever c(static_cast<int>(state.range(0)));
  auto solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
  solver->SetCycle(state.range(1) ? MultigridCycle() : MultigridCycle::Geometric());
  c.Create(*solver, 300);
  // One solve first, so that first-touch page faults stay out of the timing.
  c.Solve(*solver);
  solver->ResetTimes();
  RunSolves(state, *solver, c);
  const MultigridTimes t = solver->Times();
  const double solves = static_cast<double>(state.iterations());
  state.counters["t_setup_ms"] = 1e3 * t.setup / solves;
  state.counters["t_operator_ms"] = 1e3 * t.operatorProduct / solves;
  state.counters["t_smoother_ms"] = 1e3 * t.smoother / solves;
  state.counters["t_transfer_ms"] = 1e3 * t.transfer / solves;
  state.counters["t_coarsest_ms"] = 1e3 * t.coarsest / solves;
  state.counters["t_factor_ms"] = 1e3 * t.factor / solves;
  int levels = 0;
  for (const VoxelEqSolver8x3MG* l = solver.get(); l; l = l->Coarser()) ++levels;
  state.counters["levels"] = levels;
}
BENCHMARK(BM_MultigridCantilever)
    ->ArgsProduct({{64, 128, 256}, {0, 1}})
    ->ArgNames({"elements", "exact"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MultigridBiCGStabCantilever(benchmark::State& state) {
  Cantilever c(static_cast<int>(state.range(0)));
  auto solver = std::make_unique<VoxelEqSolverBiCGStab<VoxelEqSolver8x3MG>>(0);
  c.Create(*solver, 300);
  c.Solve(*solver);
  RunSolves(state, *solver, c);
}
BENCHMARK(BM_MultigridBiCGStabCantilever)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

// One forward and one backward node-colour Gauss-Seidel sweep on the finest level.
void BM_MultigridSweeps(benchmark::State& state) {
  Cantilever c(static_cast<int>(state.range(0)));
  auto solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
  c.Create(*solver, 300);
  c.Solve(*solver);
  std::vector<double> x(c.n, 0.0);
  for (auto _ : state) {
    solver->ForwardGSRelaxation(c.rhs, x, 1.0, false);
    solver->BackwardGSRelaxation(c.rhs, x, 1.0);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["ns/DOF/sweep"] =
      benchmark::Counter(2e-9 * solver->FreeCount(),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_MultigridSweeps)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One fused Jacobi step by element rows on the finest level (K x and the update in
// one pass), in double precision (single: 0) or in single precision (1), as the
// exact cycle's smoothing runs it.
class RowProbe : public VoxelEqSolverPCG<VoxelEqSolver8x3MG> {
 public:
  RowProbe() : VoxelEqSolverPCG<VoxelEqSolver8x3MG>(0) {}
  template <typename T>
  void Step(const T* b, T* x, T* w) {
    BasicRowEmit<T> emit;
    emit.mode = BasicRowEmit<T>::kJacobi;
    emit.out = w;
    emit.b = b;
    emit.x = x;
    if constexpr (std::is_same_v<T, float>)
      emit.inverseDiagonal = mInverseDiagonalF.data();
    else
      emit.diagonal = mDiagonal.data();
    emit.freeMask = mFreeMask.data();
    emit.weight = static_cast<T>(0.3);
    ApplyRows(x, emit);
  }
  void Prepare() { PrepareSingleRows(); }
};

template <typename T>
void RunRowSteps(benchmark::State& state, RowProbe& solver, const Cantilever& c) {
  std::vector<T> b(c.rhs.begin(), c.rhs.end()), x(c.n, T(0)), w(c.n, T(0));
  for (auto _ : state) {
    solver.Step(b.data(), x.data(), w.data());
    benchmark::DoNotOptimize(x.data());
  }
}

void BM_RowJacobiStep(benchmark::State& state) {
  Cantilever c(static_cast<int>(state.range(0)));
  RowProbe solver;
  c.Create(solver, 300);
  c.Solve(solver);
  if (!solver.RowPathActive()) {
    state.SkipWithError("no row path on this processor");
    return;
  }
  solver.Prepare();
  if (state.range(1))
    RunRowSteps<float>(state, solver, c);
  else
    RunRowSteps<double>(state, solver, c);
  state.counters["ns/element"] =
      benchmark::Counter(1e-9 * static_cast<double>(c.elements.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_RowJacobiStep)
    ->ArgsProduct({{64, 128}, {0, 1}})
    ->ArgNames({"elements", "single"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Memory bandwidth of the machine for comparison: a = b + s c over three arrays of
// 64 M doubles (1.5 GB in all), static schedule; 24 bytes per entry are counted.
void BM_StreamTriad(benchmark::State& state) {
  const long n = 64L << 20;
  std::vector<double> a(n), b(n, 1.0), c(n, 2.0);
  double* aa = a.data();
  const double* bb = b.data();
  const double* cc = c.data();
#pragma omp parallel for schedule(static)
  for (long i = 0; i < n; ++i) aa[i] = 0.0;
  for (auto _ : state) {
#pragma omp parallel for schedule(static)
    for (long i = 0; i < n; ++i) aa[i] = bb[i] + 3.0 * cc[i];
    benchmark::ClobberMemory();
  }
  state.counters["GB/s"] = benchmark::Counter(24.0 * n * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_StreamTriad)->Unit(benchmark::kMillisecond)->UseRealTime();

// The single-level solver on the same problem, for comparison.
void BM_SingleLevelCantilever(benchmark::State& state) {
  Cantilever c(static_cast<int>(state.range(0)));
  auto solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3>>();
  c.Create(*solver, 1200);
  RunSolves(state, *solver, c);
}
BENCHMARK(BM_SingleLevelCantilever)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
