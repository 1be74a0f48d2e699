// The 128 x 64 x 64 voxel cantilever solved through the solver entry table as
// an analysis job solves it (conjugate gradients, multigrid, Jacobi smoother,
// tolerance 1e-4), on a quiet machine and beside busy-loop processes on every
// core. The first argument is the number of busy processes per core, the
// second whether the solver's team follows the idle cores (1, as it runs) or
// keeps the OpenMP limit (0: every barrier then waits for threads that do not
// run, the behaviour a shared machine punishes).
//
//   loaded_solve_bench --benchmark_filter='/0/1|/4/1'   (quiet and loaded)
//   loaded_solve_bench --benchmark_filter=/0/0          (fixed team, quiet)
//
// The busy processes are children of the benchmark, killed by their ids after
// each measurement (and on the parent's exit).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "vesasolver/solver/EsaSolverApi.h"
#include "vesasolver/solver/SolverTeam.h"

namespace {

constexpr int kNx = 128, kNy = 64, kNz = 64;

std::vector<pid_t> StartBusyLoops(int count) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      volatile std::uint64_t spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) children.push_back(pid);
  }
  return children;
}

void StopBusyLoops(const std::vector<pid_t>& children) {
  for (pid_t pid : children) kill(pid, SIGKILL);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
}

// Solid voxels 1..kNx-2 etc. inside an empty border layer; the x- layer of the
// solid is clamped and a downward load spreads over the x+ layer.
struct Cantilever {
  std::vector<std::uint8_t> flags;
  EsaSolverApi* api = GetEsaSolverTable();
  VoxelESASolver* solver = nullptr;

  Cantilever() : flags(static_cast<std::size_t>(kNx) * kNy * kNz, 0) {
    std::vector<int> clamp, tip;
    for (int k = 1; k < kNz - 1; ++k)
      for (int j = 1; j < kNy - 1; ++j)
        for (int i = 1; i < kNx - 1; ++i) {
          const int v = i + kNx * (j + kNy * k);
          flags[static_cast<std::size_t>(v)] = 255;
          if (i == 1) clamp.push_back(v);
          if (i == kNx - 2) tip.push_back(v);
        }
    const double origin[3] = {0.0, 0.0, 0.0};
    solver = api->CreateSolver3D(flags.data(), 0.001, kNx, kNy, kNz, origin);
    api->SetSolverFlags(solver, 73);
    api->SetMaterial(solver, 7850.0, 2e11, 0.29, 5.85e8);
    api->Initialize(solver, -1, 1, 0);
    api->SetTolerance(solver, 1e-4);
    for (int code : {9, 17, 25}) api->AddBoundaryValues(solver, code, static_cast<int>(clamp.size()), clamp.data(), 0.0);
    api->AddBoundaryValues(solver, 26, static_cast<int>(tip.size()), tip.data(), -1000.0 / tip.size());
  }
  ~Cantilever() { api->DestroySolver(solver); }
};

void BM_CantileverSolve(benchmark::State& state) {
  const bool adaptive = solverteam::SetAdaptiveTeam(state.range(1) != 0);
  Cantilever c;
  c.api->Solve(c.solver, 0, nullptr, nullptr);  // warm-up: numbering, hierarchy, pages
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  int iterations = 0;
  double residual = 0.0;
  for (auto _ : state) {
    const std::vector<pid_t> busy = StartBusyLoops(static_cast<int>(state.range(0) * cores));
    // The load is there before the solve starts, as on a shared machine.
    if (!busy.empty()) usleep(500000);
    const auto start = std::chrono::steady_clock::now();
    const bool solved = c.api->Solve(c.solver, 0, nullptr, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    StopBusyLoops(busy);
    state.SetIterationTime(seconds);
    if (!solved) state.SkipWithError("solve failed");
  }
  c.api->GetSolverStats(c.solver, &iterations, &residual);
  state.counters["iterations"] = iterations;
  state.counters["residual"] = residual;
  state.counters["busy_per_core"] = static_cast<double>(state.range(0));
  state.counters["threads"] = solverteam::LastTeamSize();
  solverteam::SetAdaptiveTeam(adaptive);
}

BENCHMARK(BM_CantileverSolve)
    ->Args({0, 1})
    ->Args({4, 1})
    ->Args({0, 0})
    ->Args({4, 0})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
