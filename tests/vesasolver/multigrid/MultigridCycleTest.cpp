// The two cycles of the multigrid: the geometric one (Gauss-Seidel passes on a
// coarsest level of largest dimension 14) and the exact one (a factored coarsest
// level, its matrix the Galerkin product of the finer operator).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/vesasolver/VoxelTestSystem.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"
#include "vesasolver/kernels/SolverLog.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"

namespace {

using testsystem::VoxelSystem;
using Vector = std::vector<double>;

class Probe : public VoxelEqSolver8x3MG {
 public:
  Probe() : VoxelEqSolver8x3MG(0) {}
  double SpectrumBound() { return JacobiSpectrumBound(); }
  void SetPreconditionerVectors(Vector* in, Vector* out, Vector* scratch) {
    mPrecondInput = in;
    mPrecondOutput = out;
    mPrecondScratch = scratch;
  }
};

void FillBlock(VoxelSystem& s, int ex, int ey, int ez) {
  for (int k = 0; k < ez; ++k)
    for (int j = 0; j < ey; ++j)
      for (int i = 0; i < ex; ++i) s.flags[s.At(i, j, k)] = 255;
}

double Norm(const Vector& v) {
  double sum = 0.0;
  for (double x : v) sum += x * x;
  return std::sqrt(sum);
}

// An irregular body: voxels of random weight with cavities inside (thin walls
// around them), clamped at x = 0, a load on the last three layers.
VoxelSystem IrregularBracket(int nx, int ny, int nz, unsigned seed) {
  VoxelSystem s(nx, ny, nz, 0.1);
  std::mt19937 rng(seed);
  s.SolidBlock(&rng);
  for (int k = 1; k + 2 < nz; ++k)
    for (int j = 1; j + 2 < ny; ++j)
      for (int i = 1; i + 2 < nx; ++i)
        if (i % 5 == 2 || i % 5 == 3) s.flags[s.At(i, j, k)] = 0;
  s.Number();
  s.SetFree([&](int voxel, int) { return voxel % s.nx == 0; });
  s.ComputeMatrices();
  for (int node = 1; node <= s.nodeCount; ++node)
    if (s.nodeToVoxel[node] % s.nx >= s.nx - 3) s.rhs[3 * node + 2] = -1.0;
  return s;
}

// The exact coarse correction of the Galerkin product is the energy projection onto
// the coarse space: after it the restricted residual vanishes. The re-discretised
// coarse matrix does not have this property on an irregular body.
TEST(MultigridCycle, GalerkinCoarseCorrectionLeavesNoCoarseResidual) {
  for (bool galerkin : {true, false}) {
    VoxelSystem s = IrregularBracket(20, 9, 9, 5);
    s.slips.push_back({3 * s.nodeCount, {0.0, 0.6, 0.8}});
    Probe level0;
    MultigridCycle cycle;
    cycle.exactCoarsestDofs = 1 << 30;  // level 1 is the coarsest
    cycle.galerkinCoarsest = galerkin;
    level0.SetCycle(cycle);
    s.Attach(level0);
    ASSERT_NE(level0.Coarser(), nullptr);
    VoxelEqSolver8x3MG& coarse = *level0.Coarser();
    ASSERT_EQ(coarse.Coarser(), nullptr);
    Vector b(s.n, 0.0), x(s.n, 0.0), r(s.n, 0.0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int p = 0; p < level0.FreeCount(); ++p) b[level0.DofOrder()[p]] = u(rng);
    level0.SetPreconditionerVectors(&b, &x, &r);
    level0.ResetPreconditioner();
    coarse.Restriction(level0);
    const double before = Norm(coarse.LevelRhs());
    coarse.SolveCoarsest();
    ASSERT_TRUE(coarse.Factor().Factored());
    coarse.Prolongation(level0);
    coarse.Restriction(level0);
    const double after = Norm(coarse.LevelRhs());
    if (galerkin)
      EXPECT_LT(after, 1e-10 * before);
    else
      EXPECT_GT(after, 1e-3 * before);
  }
}

struct CycleCase {
  const char* name;
  MultigridCycle cycle;
  int smoother = VoxelEqSolver8x3::kSmootherGS;
};

std::vector<CycleCase> Cycles() {
  MultigridCycle rediscretised;
  rediscretised.galerkinCoarsest = false;
  MultigridCycle deep;  // a factored coarsest level two levels down
  deep.exactCoarsestDofs = 100;
  MultigridCycle equalWeights;
  equalWeights.chebyshev = false;
  MultigridCycle sparse;  // the coarsest level by the sparse factorisation
  sparse.envelopeFactor = false;
  const int jacobi = VoxelEqSolver8x3::kSmootherJacobi;
  return {{"geometric", MultigridCycle::Geometric()},
          {"exact", MultigridCycle()},
          {"exact re-discretised", rediscretised},
          {"exact deep", deep},
          {"exact Jacobi Chebyshev", MultigridCycle(), jacobi},
          {"exact Jacobi equal weights", equalWeights, jacobi},
          {"exact sparse factor", sparse}};
}

// Every cycle solves the system: the residual against the dense operator is at the
// tolerance, and the exact cycle needs no more iterations than the geometric one.
TEST(MultigridCycle, CyclesSolveTheSameSystem) {
  VoxelSystem s = IrregularBracket(16, 6, 6, 11);
  const Vector k = s.DenseK();
  double rhsNorm = 0.0;
  for (int p = 0; p < s.freeCount; ++p) rhsNorm += s.rhs[s.order[p]] * s.rhs[s.order[p]];
  rhsNorm = std::sqrt(rhsNorm);
  const std::vector<CycleCase> cases = Cycles();
  std::vector<unsigned> iterations(cases.size(), 0);
  for (std::size_t c = 0; c < cases.size(); ++c) {
    std::fill(s.solution.begin(), s.solution.end(), 0.0);
    auto solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
    solver->SetCycle(cases[c].cycle);
    s.Attach(*solver, cases[c].smoother, 1e-7);
    solver->SetIterationLimit(300 * s.grid.mMaxDim);
    solver->Solve(false);
    iterations[c] = solver->Iterations();
    EXPECT_EQ(solver->CoarsestFactored(), cases[c].cycle.exactCoarsest) << cases[c].name;
    const Vector ku = s.DenseProduct(k, s.solution);
    double residual = 0.0;
    for (int p = 0; p < solver->FreeCount(); ++p) {
      const int d = solver->DofOrder()[p];
      residual += (s.rhs[d] - ku[d]) * (s.rhs[d] - ku[d]);
    }
    EXPECT_LT(std::sqrt(residual), 1e-6 * rhsNorm) << cases[c].name << " " << iterations[c];
  }
  EXPECT_LE(iterations[1], iterations[0]) << iterations[0] << " " << iterations[1];
  // The Chebyshev weights smooth better than equal ones at the same cost.
  EXPECT_LT(iterations[4], iterations[5]) << iterations[4] << " " << iterations[5];
  // Both factorisations solve the coarsest level exactly: the same cycle.
  EXPECT_LE(std::abs(static_cast<int>(iterations[6]) - static_cast<int>(iterations[1])), 1)
      << iterations[1] << " " << iterations[6];
}

// Sets every free DOF of a level to a random value and the rest to 0.
void RandomFree(const VoxelEqSolver8x3MG& level, Vector& v, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::fill(v.begin(), v.end(), 0.0);
  for (int p = 0; p < level.FreeCount(); ++p) v[level.DofOrder()[p]] = u(rng);
}

// The Chebyshev weights rest on an upper bound of the largest eigenvalue of D^-1 K
// taken from the element matrix alone: it must hold for partly filled voxels and
// slip terms, and not be loose by much (a loose bound smooths the high modes less).
TEST(MultigridCycle, SpectrumBoundCoversTheOperator) {
  VoxelSystem s = IrregularBracket(12, 5, 5, 21);
  s.slips.push_back({3 * (s.nodeCount / 2), {0.0, 0.6, 0.8}});
  Probe level0;
  s.Attach(level0, VoxelEqSolver8x3::kSmootherJacobi);
  const double bound = level0.SpectrumBound();
  // The largest eigenvalue of D^-1 K over the free DOFs by power iteration on the
  // dense operator (D^-1/2 K D^-1/2 is symmetric, so the Rayleigh quotient of the
  // iterate converges to it from below).
  const Vector k = s.DenseK();
  const Vector& d = level0.Diagonal();
  const int n = level0.FreeCount();
  Vector v(s.n, 0.0);
  RandomFree(level0, v, 4);
  double start = 0.0;
  for (double x : v) start += x * x;
  for (double& x : v) x /= std::sqrt(start);
  double lambda = 0.0;
  for (int it = 0; it < 400; ++it) {
    Vector y(s.n, 0.0);
    for (int p = 0; p < n; ++p) {
      const int i = level0.DofOrder()[p];
      y[i] = v[i] / std::sqrt(d[i]);
    }
    Vector ky = s.DenseProduct(k, y);
    double num = 0.0, norm = 0.0;
    for (int p = 0; p < n; ++p) {
      const int i = level0.DofOrder()[p];
      const double w = ky[i] / std::sqrt(d[i]);
      num += w * v[i];
      v[i] = w;
      norm += w * w;
    }
    lambda = num;  // v had unit length
    norm = std::sqrt(norm);
    for (int p = 0; p < n; ++p) v[level0.DofOrder()[p]] /= norm;
  }
  EXPECT_GT(lambda, 1.0);
  EXPECT_GE(bound, lambda);
  EXPECT_LT(bound, 2.0 * lambda) << bound << " " << lambda;
}

// With Galerkin levels the operator of each level between the finest and the
// coarsest is P^T K P of the level above it (K its own operator, Galerkin or not):
// interpolating a coarse vector, applying the finer operator and restricting gives
// the coarse operator's product at every free coarse DOF. The cycle still solves the
// system.
TEST(MultigridCycle, GalerkinLevelsHoldTheProductOfTheFinerOperator) {
  VoxelSystem s = IrregularBracket(64, 7, 7, 9);
  auto solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
  MultigridCycle cycle;
  cycle.galerkinFromLevel = 1;
  cycle.exactCoarsestDofs = 200;
  solver->SetCycle(cycle);
  s.Attach(*solver, VoxelEqSolver8x3::kSmootherJacobi, 1e-8);
  solver->SetIterationLimit(1000);
  const double residual = solver->Solve(false);
  EXPECT_LT(residual, 1e-8 * solver->RhsNorm());
  EXPECT_TRUE(solver->CoarsestFactored());

  Probe probe;
  probe.SetCycle(cycle);
  s.Attach(probe, VoxelEqSolver8x3::kSmootherJacobi);
  Vector b(s.n, 0.0), x(s.n, 0.0), r(s.n, 0.0);
  RandomFree(probe, b, 5);
  probe.SetPreconditionerVectors(&b, &x, &r);
  probe.ApplyPreconditioner();  // builds the Galerkin levels

  std::vector<VoxelEqSolver8x3MG*> levels{&probe};
  for (VoxelEqSolver8x3MG* level = probe.Coarser(); level; level = level->Coarser()) levels.push_back(level);
  ASSERT_GE(levels.size(), 4u) << "the fixture must have two levels between the finest and the coarsest";
  for (std::size_t i = 1; i + 1 < levels.size(); ++i) EXPECT_TRUE(levels[i]->GalerkinLevel()) << i;
  EXPECT_FALSE(levels.back()->GalerkinLevel());

  // Pairs (0, 1) and (1, 2): each Galerkin level against the finer level's operator.
  for (std::size_t i = 0; i + 2 < levels.size(); ++i) {
    VoxelEqSolver8x3MG& fine = *levels[i];
    VoxelEqSolver8x3MG& coarse = *levels[i + 1];
    probe.ResetPreconditioner();
    if (i == 0)
      std::fill(b.begin(), b.end(), 0.0);
    else
      std::fill(fine.LevelRhs().begin(), fine.LevelRhs().end(), 0.0);
    Vector xc(coarse.LevelSolution().size(), 0.0);
    RandomFree(coarse, xc, 17 + static_cast<unsigned>(i));
    coarse.LevelSolution() = xc;
    coarse.Prolongation(fine);
    coarse.Restriction(fine);  // -P^T K P xc: the finer input is 0
    Vector y(xc.size(), 0.0);
    coarse.CalcAVect(xc, y);
    double diff = 0.0, scale = 0.0;
    for (int p = 0; p < coarse.FreeCount(); ++p) {
      const int d = coarse.DofOrder()[p];
      diff = std::max(diff, std::fabs(y[d] + coarse.LevelRhs()[d]));
      scale = std::max(scale, std::fabs(y[d]));
    }
    EXPECT_GT(scale, 0.0);
    EXPECT_LT(diff, 1e-10 * scale) << "levels " << i << " and " << i + 1;
  }
}

std::vector<std::string>* gLines = nullptr;
void CollectLine(const std::string& line) { gLines->push_back(line); }

// A body held only at fine nodes in the middle of coarse cells inside the coarse
// solid: the fine system is held, the re-discretised coarse one is not. Its
// factorisation is found singular, the level falls back to the Gauss-Seidel passes
// with a solver line, and the solve still converges. The Galerkin product leaves the
// held fine DOFs out of the interpolation, so its coarse matrix stays definite.
TEST(MultigridCycle, SingularCoarsestLevelFallsBackToGaussSeidel) {
  VoxelSystem s(19, 9, 9, 0.1);
  FillBlock(s, 18, 8, 8);
  s.Number();
  // Three non-collinear interior nodes at odd coordinates hold the body.
  const int held[3][3] = {{3, 3, 3}, {13, 3, 3}, {7, 5, 5}};
  s.SetFree([&](int voxel, int) {
    for (const auto& h : held)
      if (voxel == s.At(h[0], h[1], h[2])) return true;
    return false;
  });
  s.ComputeMatrices();
  for (int node = 1; node <= s.nodeCount; ++node)
    if (s.nodeToVoxel[node] % s.nx == 18) s.rhs[3 * node + 1] = 1.0;

  for (bool galerkin : {false, true}) {
    std::vector<std::string> lines;
    gLines = &lines;
    SetSolverLogSink(CollectLine);
    std::fill(s.solution.begin(), s.solution.end(), 0.0);
    auto solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
    MultigridCycle cycle;
    cycle.exactCoarsestDofs = 1 << 30;
    cycle.galerkinCoarsest = galerkin;
    solver->SetCycle(cycle);
    s.Attach(*solver, VoxelEqSolver8x3::kSmootherGS, 1e-6);
    solver->SetIterationLimit(300 * s.grid.mMaxDim);
    const double residual = solver->Solve(false);
    SetSolverLogSink(nullptr);
    gLines = nullptr;

    EXPECT_EQ(solver->CoarsestFactored(), galerkin);
    if (galerkin) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("is singular; it is solved by Gauss-Seidel passes"), std::string::npos) << lines[0];
    }
    EXPECT_LT(residual, 1e-6 * solver->RhsNorm()) << galerkin;
  }
}

}  // namespace

// A plate one voxel thick, clamped at x = 0 and bent by a load along its far edge.
VoxelSystem ThinPlate(int nx, int ny) {
  VoxelSystem s(nx + 1, ny + 1, 3, 0.1);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) s.flags[s.At(i, j, 0)] = 255;
  s.Number();
  s.SetFree([&](int voxel, int) { return voxel % s.nx == 0; });
  s.ComputeMatrices();
  for (int node = 1; node <= s.nodeCount; ++node)
    if (s.nodeToVoxel[node] % s.nx == nx) s.rhs[3 * node + 2] = -1.0;
  return s;
}

// On a thin plate the smallest levels lose its bending: a solve that is slow after a
// dozen steps makes the level above the coarsest the coarsest (4 levels to 3 here,
// about 90 steps to about 50), and reaches the same solution.
TEST(MultigridCycle, SlowSolveMakesTheLevelAboveTheCoarsestTheCoarsest) {
  VoxelSystem s = ThinPlate(64, 16);
  unsigned iterations[2] = {0, 0};
  int levels[2] = {0, 0};
  Vector solutions[2];
  for (int on = 0; on < 2; ++on) {
    std::fill(s.solution.begin(), s.solution.end(), 0.0);
    auto solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
    MultigridCycle cycle;
    cycle.exactCoarsestDofs = 300;
    cycle.strengthenCoarsest = on != 0;
    solver->SetCycle(cycle);
    s.Attach(*solver, VoxelEqSolver8x3::kSmootherJacobi, 1e-8);
    solver->SetIterationLimit(500);
    solver->Solve(false);
    iterations[on] = solver->Iterations();
    for (const VoxelEqSolver8x3MG* level = solver.get(); level; level = level->Coarser()) ++levels[on];
    EXPECT_TRUE(solver->CoarsestFactored());
    solutions[on] = s.solution;
  }
  EXPECT_EQ(levels[0], 4);
  EXPECT_EQ(levels[1], 3);
  EXPECT_LT(iterations[1], 0.7 * iterations[0]) << iterations[0] << " " << iterations[1];
  double largest = 0.0, difference = 0.0;
  for (std::size_t d = 0; d < solutions[0].size(); ++d) {
    largest = std::max(largest, std::fabs(solutions[0][d]));
    difference = std::max(difference, std::fabs(solutions[0][d] - solutions[1][d]));
  }
  EXPECT_LT(difference, 1e-5 * largest);
}
