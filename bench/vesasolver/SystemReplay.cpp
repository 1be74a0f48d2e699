// Solves systems that a run dumped (TOVRANE_SYSTEM_DUMP=<folder>) again, with the
// multigrid's geometric cycle, its exact cycle or both, and prints per system and
// cycle the levels, the iterations, the median solve time and the phase times.
// With both cycles the two solutions are compared (their difference relative to
// the solution's largest entry), and the time ratio geometric / exact is printed.
// The cycles' solves alternate, so that a machine whose load changes treats both
// alike; besides the wall-clock median the median of the process's processor time
// is printed, which on a shared machine varies less (run with one thread for it).
//
//   system_replay [--cycle geometric|exact|both] [--repeat n] [--coarsest-dofs n]
//                 [--rediscretised] [--sweeps n] [--flags f]
//                 [--coarse-sweeps n] [--chebyshev range|-1] [--galerkin-from level]
//                 [--no-strengthen] [--warm-step k] [--precision double|single|both]
//                 [--sparse-factor]
//                 [--same-matrix]
//                 <dump> ...
//
// --sweeps sets the smoothing steps of both cycles on the finest level (and below
// it, unless --coarse-sweeps sets the exact cycle's there).
// --chebyshev sets the range of the exact cycle's Chebyshev smoothing weights
// (lmax / range to lmax); -1 gives every smoothing step the relaxation factor.
// --galerkin-from makes the exact cycle's levels from that one down Galerkin
// products of the finer operator (0: every level between re-discretised).
// --sparse-factor factors the exact cycle's coarsest level by the sparse LDL^T
// after a fill-reducing order instead of over its envelope.
// --no-strengthen keeps the exact cycle's levels for the whole solve (by default a
// solve slow after a dozen steps makes the level above the coarsest the coarsest
// when its factor stays small).
// --warm-step k starts each system from the solution of the system k files
// before it, carried over by voxel (a run's dumps hold its load cases in turn,
// so k is the number of load cases).
// --precision single runs the exact cycle's finest-level smoothing and residual in
// single precision (the default), double in double precision; both compares the
// exact cycle in double precision (printed as "double", in place of the geometric
// cycle) with it ("single"), alternating.
// --same-matrix gives each timed system again to the solver that solved it, as the
// voxel solver gives a further load case on the same constraints, and prints that
// solve too ("again"): whether the solver kept its set-up, and its times.
// Each line ends with a digest of the solution's bits, for comparing builds.
// --flags replaces the dumped solver flags (73: conjugate gradients, Jacobi,
// multigrid); a flag set without multigrid solves single-level.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vesasolver/equation/VoxelEqSolverBiCGStab.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"
#include "vesasolver/kernels/HexElement.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"
#include "vesasolver/solver/ResultCodes.h"
#include "vesasolver/solver/SystemDump.h"

namespace {

struct Options {
  bool geometric = true;
  bool exact = true;
  int repeat = 3;
  int coarsestDofs = -1;
  bool rediscretised = false;
  int sweeps = -1;
  int flags = -1;
  int galerkinFrom = -1;
  bool strengthen = true;
  bool sparseFactor = false;
  double chebyshev = 0.0;
  int coarseSweeps = -1;
  int warmStep = 0;
  bool sameMatrix = false;
  // -1: the cycle's default precision; 0: double; 1: single.
  int single = -1;
  bool precisionPair = false;
};

struct Outcome {
  int levels = 0;
  unsigned iterations = 0;
  double seconds = 0.0;
  double cpuSeconds = 0.0;
  double relResidual = 0.0;
  bool factored = false;
  int coarsestFree = 0;
  long factorNonZeros = 0;
  MultigridTimes times;
  std::vector<double> solution;
  // With --same-matrix: the system given again to the solver that solved it.
  unsigned againIterations = 0;
  double againSeconds = 0.0;
  double againCpuSeconds = 0.0;
  bool againKept = false;
  MultigridTimes againTimes;
  std::vector<double> againSolution;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

std::unique_ptr<VoxelEqSolver8x3> MakeSolver(int flags) {
  const bool mg = flags & kSolverFlagMultigrid;
  if ((flags & kSolverMethodMask) == kSolverMethodBiCGStab) {
    if (mg) return std::make_unique<VoxelEqSolverBiCGStab<VoxelEqSolver8x3MG>>(0);
    return std::make_unique<VoxelEqSolverBiCGStab<VoxelEqSolver8x3>>();
  }
  if (mg) return std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
  return std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3>>();
}

// The solution of an earlier system of the same grid carried over node by node
// (by voxel) as the start of this one's free DOFs; nodes the earlier system did
// not have start at 0.
void StartFrom(const VoxelSystemDump& earlier, const std::vector<double>& solved, VoxelSystemDump& d) {
  if (earlier.nx != d.nx || earlier.ny != d.ny || earlier.nz != d.nz) return;
  for (int dof : d.freeDofs) {
    const int node = dof / 3, axis = dof % 3;
    if (node <= 0 || node >= static_cast<int>(d.nodeToVoxel.size())) continue;
    const int voxel = d.nodeToVoxel[node];
    if (voxel < 0 || voxel >= static_cast<int>(earlier.voxelToNode.size())) continue;
    const int before = earlier.voxelToNode[voxel];
    const std::size_t at = 3 * static_cast<std::size_t>(before) + axis;
    if (before > 0 && at < solved.size()) d.solution[dof] = solved[at];
  }
}

Outcome Replay(VoxelSystemDump& dump, const MultigridCycle& cycle, const Options& o) {
  const int flags = o.flags >= 0 ? o.flags : dump.flags;
  VoxelSystemDump d = dump;
  d.flags = flags;
  // The relaxation weight follows the smoother as the voxel solver sets it.
  d.relaxation = (flags & kSolverSmootherMask) == kSolverSmootherJacobi ? HexElement::JacobiWeight(d.ke) : 1.0;
  auto solver = MakeSolver(flags);
  auto* mg = dynamic_cast<VoxelEqSolver8x3MG*>(solver.get());
  if (mg) mg->SetCycle(cycle);
  const int maxDim = std::max(d.nx, std::max(d.ny, d.nz));
  solver->SetIterationLimit((mg ? 300 : 1200) * maxDim);
  Outcome out;
  // The first solve faults the storage in; the second is timed.
  for (int r = 0; r < 2; ++r) {
    d.solution = dump.solution;
    if (mg) mg->ResetTimes();
    const double start = omp_get_wtime();
    const std::clock_t cpuStart = std::clock();
    LoadSystemDump(d, *solver);
    const double residual = solver->Solve(false);
    out.seconds = omp_get_wtime() - start;
    out.cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    out.iterations = solver->Iterations();
    out.relResidual = residual / std::max(solver->RhsNorm(), 1e-300);
    if (mg) {
      out.times = mg->Times();
      out.factored = mg->CoarsestFactored();
    }
  }
  if (o.sameMatrix) {
    // A further load case on the same matrix: the solver keeps its set-up.
    VoxelSystemDump again = d;
    again.solution = dump.solution;
    if (mg) mg->ResetTimes();
    const double start = omp_get_wtime();
    const std::clock_t cpuStart = std::clock();
    ReloadSystemDump(again, *solver);
    static_cast<void>(solver->Solve(false));
    out.againSeconds = omp_get_wtime() - start;
    out.againCpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    out.againIterations = solver->Iterations();
    if (mg) {
      out.againTimes = mg->Times();
      out.againKept = mg->SetupReused();
    }
    out.againSolution = again.solution;
  }
  out.levels = 0;
  for (const VoxelEqSolver8x3MG* l = mg; l; l = l->Coarser()) {
    ++out.levels;
    out.coarsestFree = l->FreeCount();
    out.factorNonZeros = l->Factor().FactorNonZeros();
  }
  out.solution = d.solution;
  return out;
}

// FNV-1a over the bytes of the solution: equal digests mean the same bits.
unsigned long long Digest(const std::vector<double>& v) {
  unsigned long long h = 1469598103934665603ULL;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(v.data());
  for (std::size_t i = 0; i < sizeof(double) * v.size(); ++i) h = (h ^ p[i]) * 1099511628211ULL;
  return h;
}

void Print(const char* file, const char* name, const VoxelSystemDump& d, const Outcome& r) {
  std::printf("%s %-9s grid %dx%dx%d DOFs %9zu free %9zu levels %d coarsest %d free%s (factor %ld nz) iterations %4u median %8.4f s cpu %8.4f s  rel.res %.2e  "
              "[setup %.4f operator %.4f smoother %.4f transfer %.4f coarsest %.4f factor %.4f]  solution %016llx\n",
              file, name, d.nx, d.ny, d.nz, d.rhs.size(), d.freeDofs.size(), r.levels, r.coarsestFree, r.factored ? " LDLt" : "", r.factorNonZeros, r.iterations,
              r.seconds, r.cpuSeconds, r.relResidual, r.times.setup, r.times.operatorProduct, r.times.smoother,
              r.times.transfer, r.times.coarsest, r.times.factor, Digest(r.solution));
  if (r.againSolution.empty()) return;
  const MultigridTimes& t = r.againTimes;
  std::printf("%s %-9s again on the same matrix (set-up %s) iterations %4u median %8.4f s cpu %8.4f s  "
              "[setup %.4f operator %.4f smoother %.4f transfer %.4f coarsest %.4f factor %.4f]  solution %016llx\n",
              file, name, r.againKept ? "kept" : "rebuilt", r.againIterations, r.againSeconds, r.againCpuSeconds, t.setup,
              t.operatorProduct, t.smoother, t.transfer, t.coarsest, t.factor, Digest(r.againSolution));
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--cycle") {
      const std::string c = next();
      o.geometric = c == "geometric" || c == "both";
      o.exact = c == "exact" || c == "both";
      if (!o.geometric && !o.exact) {
        std::fprintf(stderr, "unknown cycle %s\n", c.c_str());
        return 2;
      }
    } else if (a == "--repeat") {
      o.repeat = std::max(1, std::atoi(next().c_str()));
    } else if (a == "--coarsest-dofs") {
      o.coarsestDofs = std::atoi(next().c_str());
    } else if (a == "--rediscretised") {
      o.rediscretised = true;
    } else if (a == "--sweeps") {
      o.sweeps = std::max(1, std::atoi(next().c_str()));  // both cycles
    } else if (a == "--coarse-sweeps") {
      o.coarseSweeps = std::atoi(next().c_str());
    } else if (a == "--chebyshev") {
      o.chebyshev = std::atof(next().c_str());
    } else if (a == "--galerkin-from") {
      o.galerkinFrom = std::atoi(next().c_str());
    } else if (a == "--warm-step") {
      o.warmStep = std::max(0, std::atoi(next().c_str()));
    } else if (a == "--same-matrix") {
      o.sameMatrix = true;
    } else if (a == "--no-strengthen") {
      o.strengthen = false;
    } else if (a == "--sparse-factor") {
      o.sparseFactor = true;
    } else if (a == "--precision") {
      const std::string c = next();
      o.single = c == "single" || c == "both" ? 1 : 0;
      o.precisionPair = c == "both";
      if (!o.single && c != "double") {
        std::fprintf(stderr, "unknown precision %s\n", c.c_str());
        return 2;
      }
    } else if (a == "--flags") {
      o.flags = std::atoi(next().c_str());
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: system_replay [options] <dump> ...\n");
    return 2;
  }
  MultigridCycle exact;
  if (o.coarsestDofs > 0) exact.exactCoarsestDofs = o.coarsestDofs;
  exact.galerkinCoarsest = !o.rediscretised;
  if (o.galerkinFrom >= 0) exact.galerkinFromLevel = o.galerkinFrom;
  if (o.coarseSweeps >= 0) exact.coarseSweeps = o.coarseSweeps;
  exact.strengthenCoarsest = o.strengthen;
  exact.envelopeFactor = !o.sparseFactor;
  if (o.chebyshev > 0.0) {
    exact.chebyshev = true;
    exact.chebyshevRange = o.chebyshev;
  } else if (o.chebyshev < 0.0) {
    exact.chebyshev = false;
  }
  MultigridCycle geometric = MultigridCycle::Geometric();
  if (o.sweeps > 0) {
    exact.sweeps = geometric.sweeps = o.sweeps;
    if (o.coarseSweeps < 0) exact.coarseSweeps = 0;
  }
  if (o.single >= 0) exact.singlePrecisionSmoothing = o.single == 1;
  // The pair of precisions takes the place of the pair of cycles.
  const char* firstName = "geometric";
  const char* secondName = "exact";
  if (o.precisionPair) {
    geometric = exact;
    geometric.singlePrecisionSmoothing = false;
    o.geometric = o.exact = true;
    firstName = "double";
    secondName = "single";
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("threads %d\n", omp_get_max_threads());
  // With --warm-step k each system starts from the (exact cycle's, else the
  // geometric cycle's) solution of the system k files before it.
  std::vector<VoxelSystemDump> earlier;
  std::vector<std::vector<double>> earlierSolved;
  for (std::size_t fi = 0; fi < files.size(); ++fi) {
    const std::string& f = files[fi];
    VoxelSystemDump d;
    std::string error;
    if (!ReadSystemDump(f, d, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    const std::size_t k = static_cast<std::size_t>(o.warmStep);
    if (k > 0 && fi >= k) StartFrom(earlier[fi - k], earlierSolved[fi - k], d);
    const char* name = std::strrchr(f.c_str(), '/') ? std::strrchr(f.c_str(), '/') + 1 : f.c_str();
    // Repeats alternate between the cycles; the medians of the wall-clock and
    // processor times are kept (phase times of the last repeat).
    Outcome g, e;
    std::vector<double> gw, gc, ew, ec, gaw, gac, eaw, eac;
    for (int r = 0; r < o.repeat; ++r) {
      if (o.geometric) {
        g = Replay(d, geometric, o);
        gw.push_back(g.seconds);
        gc.push_back(g.cpuSeconds);
        gaw.push_back(g.againSeconds);
        gac.push_back(g.againCpuSeconds);
      }
      if (o.exact) {
        e = Replay(d, exact, o);
        ew.push_back(e.seconds);
        ec.push_back(e.cpuSeconds);
        eaw.push_back(e.againSeconds);
        eac.push_back(e.againCpuSeconds);
      }
    }
    g.seconds = Median(gw);
    g.cpuSeconds = Median(gc);
    e.seconds = Median(ew);
    e.cpuSeconds = Median(ec);
    g.againSeconds = Median(gaw);
    g.againCpuSeconds = Median(gac);
    e.againSeconds = Median(eaw);
    e.againCpuSeconds = Median(eac);
    if (o.warmStep > 0) {
      earlierSolved.push_back(o.exact ? e.solution : g.solution);
      VoxelSystemDump kept;
      kept.nx = d.nx, kept.ny = d.ny, kept.nz = d.nz;
      kept.voxelToNode = d.voxelToNode;
      earlier.push_back(std::move(kept));
    }
    if (o.geometric) Print(name, firstName, d, g);
    if (o.exact) Print(name, secondName, d, e);
    if (o.geometric && o.exact) {
      double diff = 0.0, scale = 0.0;
      for (std::size_t i = 0; i < g.solution.size(); ++i) {
        diff = std::max(diff, std::fabs(g.solution[i] - e.solution[i]));
        scale = std::max(scale, std::fabs(g.solution[i]));
      }
      std::printf("%s ratio %s/%s: wall %.2f cpu %.2f  iterations %u/%u  solution difference %.2e\n", name,
                  firstName, secondName, g.seconds / std::max(e.seconds, 1e-12), g.cpuSeconds / std::max(e.cpuSeconds, 1e-12),
                  g.iterations, e.iterations, diff / std::max(scale, 1e-300));
    }
  }
  return 0;
}
