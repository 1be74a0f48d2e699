// The results step of an analysis job: what a job takes from its solver after
// each solve (nodal von Mises stress with the node's voxels, energy density,
// largest displacement, and with a callback the stress tensors and the
// deflections), on a solved cantilever of 128 x 64 x 64 voxels (about half a
// million nodes) with a hole pattern that leaves partly filled voxels. With
// one_pass the stress and the energy density come from one pass over the
// elements (GetNodalStressAndEnergy), as the jobs take them; the printed
// hashes of the two ways must be equal.
//
//   OMP_NUM_THREADS=8 analysis_results_bench
//   OMP_NUM_THREADS=1 analysis_results_bench
//
// Counters: processor seconds of each taking per benchmark iteration, all
// threads summed (the benchmark's time is the whole step's wall-clock time).

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <ctime>
#include <cstdint>
#include <vector>

#include "vesasolver/solver/EsaSolverApi.h"
#include "vesasolver/solver/ResultCodes.h"

namespace {

constexpr int kNx = 128, kNy = 64, kNz = 64;

// Processor seconds of the whole process (all threads): on a shared machine
// they vary far less than wall-clock seconds.
double Now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Solid voxels inside an empty border layer, every fifth column along z at half
// weight; the x- layer is clamped and a downward load spreads over the x+ layer.
struct SolvedCantilever {
  std::vector<std::uint8_t> flags;
  EsaSolverApi* api = GetEsaSolverTable();
  VoxelESASolver* solver = nullptr;

  SolvedCantilever() : flags(static_cast<std::size_t>(kNx) * kNy * kNz, 0) {
    std::vector<int> clamp, tip;
    for (int k = 1; k < kNz - 1; ++k)
      for (int j = 1; j < kNy - 1; ++j)
        for (int i = 1; i < kNx - 1; ++i) {
          const int v = i + kNx * (j + kNy * k);
          flags[static_cast<std::size_t>(v)] = (i + 3 * j) % 5 == 0 ? 192 : 255;
          if (i == 1) clamp.push_back(v);
          if (i == kNx - 2) tip.push_back(v);
        }
    const double origin[3] = {0.0, 0.0, 0.0};
    solver = api->CreateSolver3D(flags.data(), 0.001, kNx, kNy, kNz, origin);
    api->SetSolverFlags(solver, 73);
    api->SetMaterial(solver, 7850.0, 2e11, 0.29, 5.85e8);
    api->Initialize(solver, -1, 1, 0);
    api->SetTolerance(solver, 1e-4);
    for (int code : {9, 17, 25})
      api->AddBoundaryValues(solver, code, static_cast<int>(clamp.size()), clamp.data(), 0.0);
    api->AddBoundaryValues(solver, 26, static_cast<int>(tip.size()), tip.data(), -1000.0 / tip.size());
    api->Solve(solver, 0, nullptr, nullptr);
  }
  ~SolvedCantilever() { api->DestroySolver(solver); }
};

void BM_ResultsStep(benchmark::State& state) {
  static SolvedCantilever c;
  const bool fields = state.range(0) != 0;
  const bool onePass = state.range(1) != 0;
  const int n = c.api->GetResultSize(c.solver, ResultCode::kVonMises);
  const std::size_t count = static_cast<std::size_t>(n);
  double vonMises = 0.0, energy = 0.0, largest = 0.0, tensors = 0.0;
  std::uint64_t hash = 1469598103934665603ull;
  for (auto _ : state) {
    std::vector<std::int32_t> nodes(count);
    std::vector<double> mises(count), energies(count);
    double t = Now();
    if (onePass) {
      c.api->GetNodalStressAndEnergy(c.solver, nodes.data(), mises.data(), energies.data());
      vonMises += Now() - t;
    } else {
      c.api->GetNodalResult(c.solver, ResultCode::kVonMises, nodes.data(), mises.data());
      vonMises += Now() - t;
      t = Now();
      c.api->GetResult(c.solver, ResultCode::kEnergyDensity, energies.data());
      energy += Now() - t;
    }
    t = Now();
    benchmark::DoNotOptimize(c.api->GetResultMax(c.solver, ResultCode::kDisplacement));
    largest += Now() - t;
    if (fields) {
      std::vector<double> stress(6 * count), deflection(3 * count);
      t = Now();
      c.api->GetResult(c.solver, ResultCode::kStress, stress.data());
      c.api->GetResult(c.solver, ResultCode::kDisplacement, deflection.data());
      tensors += Now() - t;
      const unsigned char* b = reinterpret_cast<const unsigned char*>(stress.data());
      for (std::size_t i = 0; i < stress.size() * sizeof(double); ++i) hash = (hash ^ b[i]) * 1099511628211ull;
    }
    // A hash of the bits of the values, printed, so that two builds can be
    // shown to take the same results.
    for (const std::vector<double>* v : {&mises, &energies}) {
      const unsigned char* b = reinterpret_cast<const unsigned char*>(v->data());
      for (std::size_t i = 0; i < v->size() * sizeof(double); ++i) hash = (hash ^ b[i]) * 1099511628211ull;
    }
  }
  std::printf("fields %d, one pass %d: hash of the bits of the values %016llx\n", fields ? 1 : 0, onePass ? 1 : 0,
              static_cast<unsigned long long>(hash));
  const double runs = static_cast<double>(state.iterations());
  state.counters["nodes"] = n;
  if (onePass) {
    state.counters["von_mises_and_energy_cpu_s"] = vonMises / runs;
  } else {
    state.counters["von_mises_cpu_s"] = vonMises / runs;
    state.counters["energy_density_cpu_s"] = energy / runs;
  }
  state.counters["largest_displacement_cpu_s"] = largest / runs;
  if (fields) state.counters["stress_and_deflection_cpu_s"] = tensors / runs;
  state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_ResultsStep)
    ->ArgNames({"fields", "one_pass"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
