#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/ThreadCount.h"
#include "tests/vesasolver/VoxelTestSystem.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"
#include "vesasolver/equation/VoxelEqSolverBiCGStab.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"

namespace {

using testsystem::VoxelSystem;
using Vector = std::vector<double>;

// Gives the tests the preconditioner's vectors, which the Krylov iterations set.
class Probe : public VoxelEqSolver8x3MG {
 public:
  Probe() : VoxelEqSolver8x3MG(0) {}
  void SetPreconditionerVectors(Vector* in, Vector* out, Vector* scratch) {
    mPrecondInput = in;
    mPrecondOutput = out;
    mPrecondScratch = scratch;
  }
};

// Solid box of elements [0, ex) x [0, ey) x [0, ez) in a grid of nx x ny x nz.
void FillBox(VoxelSystem& s, int ex, int ey, int ez, std::uint8_t flag = 255) {
  for (int k = 0; k < ez; ++k)
    for (int j = 0; j < ey; ++j)
      for (int i = 0; i < ex; ++i) s.flags[s.At(i, j, k)] = flag;
}

// Clamped at x = 0, a downward load spread over the far face.
void Cantilever(VoxelSystem& s, int ex) {
  s.Number();
  s.SetFree([&](int voxel, int) { return voxel % s.nx == 0; });
  s.ComputeMatrices();
  int far = 0;
  for (int node = 1; node <= s.nodeCount; ++node) far += s.nodeToVoxel[node] % s.nx == ex;
  for (int node = 1; node <= s.nodeCount; ++node)
    if (s.nodeToVoxel[node] % s.nx == ex) s.rhs[3 * node + 2] = -1e4 / far;
}

// Set of (coarse node, component) pairs that are not free on a level.
std::set<std::pair<int, int>> FixedPairs(const VoxelEqSolver8x3MG& level) {
  std::vector<char> isFree(level.DofCount(), 0);
  for (int p = 0; p < level.FreeCount(); ++p) isFree[level.DofOrder()[p]] = 1;
  std::set<std::pair<int, int>> fixed;
  for (int d = 3; d < level.DofCount(); ++d)
    if (!isFree[d]) fixed.insert({d / 3, d % 3});
  return fixed;
}

int NodeAt(const VoxelEqSolver8x3MG& level, int x, int y, int z) {
  const MeshGrid& g = level.Grid();
  return level.VoxelToNode()[x + g.mNx * (y + g.mNy * z)];
}

double Dot(const Vector& a, const Vector& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// ------------------------------------------------------------ hierarchy

TEST(Multigrid, LevelsFollowTheLargestGridDimensionAndTheElementBounds) {
  struct Case {
    int nx, ny, nz;  // grid
    int ex;          // elements 0 .. ex - 1 along x (4 x 4 across)
    bool coarse;
    int coarseNx;
  };
  const Case cases[] = {
      {14, 5, 5, 13, false, 0},  // largest dimension 14: the system's level is the coarsest
      {15, 5, 5, 14, true, 8},   // 15: one coarser level, 13 / 2 + 2 = 8 wide
      {40, 5, 5, 21, true, 12},  // elements up to x = 20 give 12 whatever nx is
      {40, 5, 5, 22, true, 12},
  };
  for (const Case& c : cases) {
    VoxelSystem s(c.nx, c.ny, c.nz);
    FillBox(s, c.ex, 4, 4);
    Cantilever(s, c.ex);
    auto solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
    s.Attach(*solver);
    const std::string name = std::to_string(c.nx) + "/" + std::to_string(c.ex);
    ASSERT_EQ(solver->Coarser() != nullptr, c.coarse) << name;
    EXPECT_EQ(solver->MaxIterations(), 2 * c.nx) << name;
    EXPECT_EQ(solver->UpperBounds()[0], c.ex - 1) << name;
    if (c.coarse) {
      const VoxelEqSolver8x3MG& l1 = *solver->Coarser();
      EXPECT_EQ(l1.Level(), 1);
      EXPECT_FALSE(l1.IsFinestLevel());
      EXPECT_EQ(l1.Grid().mNx, c.coarseNx) << name;
      EXPECT_EQ(l1.Grid().mNy, 3 / 2 + 2) << name;
      EXPECT_EQ(l1.Grid().mH, 2 * s.grid.mH);
      EXPECT_EQ(l1.Coarser(), nullptr);
      // Whole 2 x 2 x 2 blocks of full elements: weight 2; the half blocks at the
      // end of the bar (odd ex): weight 1.
      const int* el = l1.Elements();
      for (int p = 0; p < l1.ElementCount(); ++p) {
        const int i = el[p] % l1.Grid().mNx;
        EXPECT_DOUBLE_EQ(l1.Weights()[p], 2 * i + 1 < c.ex ? 2.0 : 1.0) << name << " element " << p;
      }
    }
    // Without a coarser level the preconditioner is the coarsest-level solve.
    const double residual = solver->Solve(false);
    EXPECT_LT(residual, 1e-4 * solver->RhsNorm()) << name;
  }
}

TEST(Multigrid, CoarseVoxelsAreBlockMeans) {
  // A bar that makes the grid big enough, and two lone elements at even coordinates:
  // one full (a coarse weight of 2 x 1/8), one of weight 0 (no coarse voxel).
  VoxelSystem s(20, 8, 8);
  FillBox(s, 16, 2, 1);
  s.flags[s.At(16, 4, 4)] = 255;
  s.flags[s.At(12, 4, 4)] = 128;
  Cantilever(s, 16);
  auto solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
  s.Attach(*solver);
  const VoxelEqSolver8x3MG& l1 = *solver->Coarser();
  const int nx = l1.Grid().mNx, ny = l1.Grid().mNy;
  auto at = [&](int i, int j, int k) { return i + nx * (j + ny * k); };
  EXPECT_EQ(l1.LevelVoxelFlags()[at(8, 2, 2)], 128);
  EXPECT_EQ(l1.LevelVoxelFlags()[at(6, 2, 2)], 0);
  EXPECT_DOUBLE_EQ(l1.ElementWeightAt(at(8, 2, 2)), 0.25);
  EXPECT_DOUBLE_EQ(l1.ElementWeightAt(at(0, 0, 0)), 2.0 * 4 / 8);  // a 2 x 2 x 1 slab of the bar
  // The last layer of every axis stays empty.
  for (int v = 0; v < l1.Grid().mCount; ++v) {
    const int i = v % nx, j = (v / nx) % ny, k = v / (nx * ny);
    if (i == nx - 1 || j == ny - 1 || k == l1.Grid().mNz - 1) {
      ASSERT_EQ(l1.LevelVoxelFlags()[v], 0);
    }
  }
}

// Fine elements 0..15 x 0..5 x 0..5: the coarse solid is 8 x 3 x 3 voxels, whose
// nodes with x in 1..7 and y, z in 1..2 are interior.
VoxelSystem Slab() {
  VoxelSystem s(17, 7, 7);
  FillBox(s, 16, 6, 6);
  s.Number();
  s.ComputeMatrices();
  return s;
}

TEST(Multigrid, CoarseFixedDofsAndSlipNodes) {
  // Fine node (x, y, z) fixed in one component, and the coarse nodes that must follow.
  struct Case {
    const char* name;
    int x, y, z, component;
    std::vector<std::tuple<int, int, int>> coarse;
  };
  const Case cases[] = {
      {"coarse node", 4, 2, 2, 1, {{2, 1, 1}}},
      {"coarse edge", 4, 3, 2, 0, {{2, 1, 1}, {2, 2, 1}}},
      {"coarse face", 5, 3, 2, 2, {{2, 1, 1}, {3, 1, 1}, {2, 2, 1}, {3, 2, 1}}},
      // A cell centre next to the x = 0 face fixes only the coarse nodes on the solid's
      // boundary; one deep inside fixes none.
      {"boundary cell centre", 1, 3, 3, 0, {{0, 1, 1}, {0, 2, 1}, {0, 1, 2}, {0, 2, 2}}},
      {"interior cell centre", 5, 3, 3, 1, {}},
  };
  for (const Case& c : cases) {
    VoxelSystem s = Slab();
    const int fixedVoxel = s.At(c.x, c.y, c.z);
    s.SetFree([&](int voxel, int comp) { return voxel == fixedVoxel && comp == c.component; });
    auto solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
    s.Attach(*solver);
    const VoxelEqSolver8x3MG& l1 = *solver->Coarser();
    std::set<std::pair<int, int>> expected;
    for (const auto& [x, y, z] : c.coarse) expected.insert({NodeAt(l1, x, y, z), c.component});
    EXPECT_EQ(FixedPairs(l1), expected) << c.name;
  }

  // Slip nodes fix every DOF of the coarse boundary nodes above them and nothing of
  // the interior ones.
  VoxelSystem s = Slab();
  s.SetFree([](int, int) { return false; });
  for (auto [x, y, z] : {std::tuple<int, int, int>{1, 3, 3}, {5, 3, 3}}) {
    SlipNode slip;
    slip.dof = 3 * s.voxelToNode[s.At(x, y, z)];
    slip.normal[0] = 1.0;
    s.slips.push_back(slip);
  }
  auto solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
  s.Attach(*solver);
  const VoxelEqSolver8x3MG& l1 = *solver->Coarser();
  std::set<std::pair<int, int>> expected;
  for (auto [y, z] : {std::pair<int, int>{1, 1}, {2, 1}, {1, 2}, {2, 2}})
    for (int comp = 0; comp < 3; ++comp) expected.insert({NodeAt(l1, 0, y, z), comp});
  EXPECT_EQ(FixedPairs(l1), expected);
  EXPECT_EQ(l1.FreeCount(), l1.DofCount() - 3 - static_cast<int>(expected.size()));
  // The DOF order list stays free DOFs ascending, then the rest ascending.
  const int* order = l1.DofOrder();
  EXPECT_TRUE(std::is_sorted(order, order + l1.FreeCount()));
  EXPECT_TRUE(std::is_sorted(order + l1.FreeCount(), order + l1.DofCount()));
}

TEST(Multigrid, SlipFixingsReachTheDeeperLevels) {
  // Three levels: a long bar of 4 x 4 x 4-element cross-section.
  VoxelSystem s(34, 6, 6);
  FillBox(s, 32, 4, 4);
  s.Number();
  s.ComputeMatrices();
  s.SetFree([&](int voxel, int) { return voxel % s.nx == 0; });
  // A roller at the fine node (8, 0, 0): coarse node (4, 0, 0) on level 1, (2, 0, 0)
  // on level 2.
  SlipNode slip;
  slip.dof = 3 * s.voxelToNode[s.At(8, 0, 0)];
  slip.normal[1] = 1.0;
  s.slips.push_back(slip);
  auto solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
  // The geometric hierarchy goes down to a largest dimension of 14 (the exact cycle
  // stops above).
  solver->SetCycle(MultigridCycle::Geometric());
  s.Attach(*solver);
  const VoxelEqSolver8x3MG* l1 = solver->Coarser();
  ASSERT_NE(l1, nullptr);
  const VoxelEqSolver8x3MG* l2 = l1->Coarser();
  ASSERT_NE(l2, nullptr);
  const auto f1 = FixedPairs(*l1);
  const auto f2 = FixedPairs(*l2);
  for (int comp = 0; comp < 3; ++comp) {
    EXPECT_TRUE(f1.count({NodeAt(*l1, 4, 0, 0), comp}));
    EXPECT_TRUE(f2.count({NodeAt(*l2, 2, 0, 0), comp}));
    EXPECT_FALSE(f2.count({NodeAt(*l2, 3, 0, 0), comp}));
  }
}

// ------------------------------------------------------------ transfers and cycle

// A random partly solid block with random weights, a clamped face, a few fixed DOFs
// and slip nodes: enough to give the transfers holes, fixings and boundaries.
VoxelSystem RandomBlock(unsigned seed) {
  std::mt19937 rng(seed);
  VoxelSystem s(19, 9, 8);
  s.RandomSolid(rng, 0.85);
  s.ComputeMatrices();
  std::uniform_int_distribution<int> pick(0, 19);
  s.SetFree([&](int voxel, int c) { return voxel % s.nx == 0 || (voxel % 7 == 3 && c == 1); });
  for (int node = 5; node <= s.nodeCount; node += 97) {
    SlipNode slip;
    slip.dof = 3 * node;
    slip.normal[pick(rng) % 3] = 1.0;
    s.slips.push_back(slip);
  }
  return s;
}

TEST(Multigrid, RestrictionIsTheTransposedProlongation) {
  for (unsigned seed : {1u, 2u, 3u}) {
    VoxelSystem s = RandomBlock(seed);
    auto solver = std::make_unique<Probe>();
    s.Attach(*solver);
    VoxelEqSolver8x3MG& coarse = *solver->Coarser();
    std::mt19937 rng(seed + 10);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Random fine residual on the free DOFs (K 0 = 0, so it is r itself) and random
    // coarse solution on the coarse free DOFs.
    Vector rf(s.n, 0.0), xf(s.n, 0.0), scratch(s.n, 0.0);
    for (int p = 0; p < solver->FreeCount(); ++p) rf[solver->DofOrder()[p]] = u(rng);
    Vector& xc = coarse.LevelSolution();
    std::fill(xc.begin(), xc.end(), 0.0);
    for (int p = 0; p < coarse.FreeCount(); ++p) xc[coarse.DofOrder()[p]] = u(rng);
    solver->SetPreconditionerVectors(&rf, &xf, &scratch);
    coarse.Restriction(*solver);
    const Vector rc = coarse.LevelRhs();
    coarse.Prolongation(*solver);
    const double fineSide = Dot(xf, rf);
    const double coarseSide = Dot(xc, rc);
    EXPECT_NEAR(fineSide, coarseSide, 1e-12 * std::abs(fineSide)) << seed;
    EXPECT_GT(std::abs(fineSide), 1e-3);
    // Fixed DOFs: 0 in the prolongated correction and in the restricted residual.
    for (int p = solver->FreeCount(); p < s.n; ++p) ASSERT_EQ(xf[solver->DofOrder()[p]], 0.0);
    for (int p = coarse.FreeCount(); p < coarse.DofCount(); ++p) ASSERT_EQ(rc[coarse.DofOrder()[p]], 0.0);
  }
}

TEST(Multigrid, VCycleIsSymmetricAndPositive) {
  // With slip nodes: the sweeps must use the operator the cycle restricts with.
  VoxelSystem s = RandomBlock(4);
  auto solver = std::make_unique<Probe>();
  s.Attach(*solver);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vector a(s.n, 0.0), b(s.n, 0.0), ma(s.n), mb(s.n), scratch(s.n);
  for (int p = 0; p < solver->FreeCount(); ++p) {
    a[solver->DofOrder()[p]] = u(rng);
    b[solver->DofOrder()[p]] = u(rng);
  }
  solver->SetPreconditionerVectors(&a, &ma, &scratch);
  solver->ApplyPreconditioner();
  solver->SetPreconditionerVectors(&b, &mb, &scratch);
  solver->ApplyPreconditioner();
  EXPECT_NEAR(Dot(ma, b), Dot(a, mb), 1e-10 * std::abs(Dot(ma, b)));
  EXPECT_GT(Dot(ma, a), 0.0);
}

// The forward sweep against a dense point Gauss-Seidel in the node-colour order:
// colours 0 to 7, nodes ascending, x, y, z; the backward sweep is its reverse. The
// rows hold the slip terms.
TEST(Multigrid, SweepsAreGaussSeidelInNodeColourOrder) {
  VoxelSystem s = RandomBlock(6);
  // Two slip records on one node (a node on an edge of two sliding faces).
  SlipNode second = s.slips.front();
  second.normal[0] = 0.6;
  second.normal[1] = 0.0;
  second.normal[2] = 0.8;
  s.slips.push_back(second);
  auto solver = std::make_unique<Probe>();
  s.Attach(*solver);
  const Vector k = s.DenseK(true);
  const Vector& d = solver->Diagonal();
  std::vector<char> isFree(s.n, 0);
  for (int p = 0; p < solver->FreeCount(); ++p) isFree[solver->DofOrder()[p]] = 1;
  std::vector<int> sequence;
  for (int c = 0; c < 8; ++c)
    for (int node = 1; node <= s.nodeCount; ++node) {
      int g[3];
      s.Coordinates(s.nodeToVoxel[node], g);
      if ((g[0] & 1) + 2 * (g[1] & 1) + 4 * (g[2] & 1) != c) continue;
      for (int comp = 0; comp < 3; ++comp)
        if (isFree[3 * node + comp]) sequence.push_back(3 * node + comp);
    }
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vector b(s.n), x0(s.n, 0.0);
  for (double& v : b) v = u(rng);
  for (int p = 0; p < solver->FreeCount(); ++p) x0[solver->DofOrder()[p]] = u(rng);
  const double weight = 0.9;
  auto reference = [&](Vector x, bool forward) {
    for (std::size_t q = 0; q < sequence.size(); ++q) {
      const int i = forward ? sequence[q] : sequence[sequence.size() - 1 - q];
      double sum = 0.0;
      for (int j = 0; j < s.n; ++j) sum += k[static_cast<std::size_t>(i) * s.n + j] * x[j];
      x[i] += weight * (b[i] - sum) / d[i];
    }
    return x;
  };
  const Vector forward = reference(x0, true);
  const Vector backward = reference(x0, false);
  Vector x = x0;
  solver->ForwardGSRelaxation(b, x, weight, false);
  Vector y = x0;
  solver->BackwardGSRelaxation(b, y, weight);
  // Zero start ignores what x held at the free DOFs.
  Vector z = x0;
  solver->ForwardGSRelaxation(b, z, weight, true);
  Vector zeroAtFree = x0;
  for (int p = 0; p < solver->FreeCount(); ++p) zeroAtFree[solver->DofOrder()[p]] = 0.0;
  const Vector fromZero = reference(zeroAtFree, true);
  for (int i = 0; i < s.n; ++i) {
    ASSERT_NEAR(x[i], forward[i], 1e-12 * (1 + std::abs(forward[i]))) << i;
    ASSERT_NEAR(y[i], backward[i], 1e-12 * (1 + std::abs(backward[i]))) << i;
    ASSERT_NEAR(z[i], fromZero[i], 1e-12 * (1 + std::abs(fromZero[i]))) << i;
  }
}

// ------------------------------------------------------------ solves

struct SolveResult {
  Vector solution;
  unsigned iterations;
  double residual;
  double rhsNorm;
};

template <class Solver>
SolveResult SolveWith(VoxelSystem& s, Solver& solver, double tolerance, int limitFactor,
                      elementkernels::Isa isa = elementkernels::BestIsa()) {
  std::fill(s.solution.begin(), s.solution.end(), 0.0);
  solver.SetKernelIsa(isa);
  s.Attach(solver, VoxelEqSolver8x3::kSmootherGS, tolerance);
  solver.SetIterationLimit(limitFactor * s.grid.mMaxDim);
  const double residual = solver.Solve(false);
  return {s.solution, solver.Iterations(), residual, solver.RhsNorm()};
}

double RelativeDifference(const Vector& a, const Vector& b) {
  double diff = 0.0, norm = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff += (a[i] - b[i]) * (a[i] - b[i]);
    norm += b[i] * b[i];
  }
  return std::sqrt(diff / norm);
}

VoxelSystem CubeCantilever(int e) {
  VoxelSystem s(e + 1, e + 1, e + 1, 1.0 / e);
  FillBox(s, e, e, e);
  Cantilever(s, e);
  return s;
}

TEST(Multigrid, SolversAgreeOnTheCantilever) {
  VoxelSystem s = CubeCantilever(16);
  const double tolerance = 1e-7;
  VoxelEqSolverPCG<VoxelEqSolver8x3> single;
  const SolveResult reference = SolveWith(s, single, tolerance, 1200);
  struct Case {
    const char* name;
    bool bicgstab;
    elementkernels::Isa isa;
  };
  const Case cases[] = {{"PCG multigrid", false, elementkernels::Isa::kGeneric},
                        {"PCG multigrid", false, elementkernels::Isa::kAvx2},
                        {"PCG multigrid", false, elementkernels::Isa::kAvx512},
                        {"BiCGStab multigrid", true, elementkernels::BestIsa()}};
  for (const Case& c : cases) {
    if (!elementkernels::IsaSupported(c.isa)) continue;
    const std::string name = std::string(c.name) + " " + elementkernels::IsaName(c.isa);
    SolveResult r;
    if (c.bicgstab) {
      auto solver = std::make_unique<VoxelEqSolverBiCGStab<VoxelEqSolver8x3MG>>(0);
      r = SolveWith(s, *solver, tolerance, 300, c.isa);
    } else {
      auto solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
      r = SolveWith(s, *solver, tolerance, 300, c.isa);
    }
    EXPECT_LT(r.residual, tolerance * r.rhsNorm) << name;
    EXPECT_LT(r.iterations, reference.iterations / 4) << name;
    EXPECT_LT(RelativeDifference(r.solution, reference.solution), 1e-5) << name;
  }
}

TEST(Multigrid, IterationsStayNearlyFlatAsTheGridGrows) {
  unsigned multigrid[3], single[2];
  const int sizes[3] = {16, 32, 64};
  for (int i = 0; i < 3; ++i) {
    VoxelSystem s = CubeCantilever(sizes[i]);
    auto solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
    const SolveResult r = SolveWith(s, *solver, 1e-4, 300);
    EXPECT_LT(r.residual, 1e-4 * r.rhsNorm) << sizes[i];
    multigrid[i] = r.iterations;
    if (i < 2) {
      VoxelEqSolverPCG<VoxelEqSolver8x3> one;
      single[i] = SolveWith(s, one, 1e-4, 1200).iterations;
    }
  }
  EXPECT_LE(multigrid[2], 2 * multigrid[0]) << multigrid[0] << " " << multigrid[1] << " " << multigrid[2];
  EXPECT_LE(multigrid[2], 20u);
  // The single-level preconditioner needs about twice the iterations per halving of
  // the voxel size.
  EXPECT_GT(single[1], single[0] * 3 / 2) << single[0] << " " << single[1];
}

// A second assembly on the same solver (new weights, fixings and slip nodes) gives
// exactly what a fresh solver gives: the hierarchy follows the current system.
TEST(Multigrid, ReassemblyRebuildsTheHierarchy) {
  VoxelSystem first = RandomBlock(8);
  auto reused = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
  for (int node = 1; node <= first.nodeCount; ++node) first.rhs[3 * node + 2] = 1.0;
  SolveWith(first, *reused, 1e-6, 300);

  VoxelSystem second = RandomBlock(8);
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> flag(129, 255);
  for (std::uint8_t& f : second.flags)
    if (f & 0x80) f = static_cast<std::uint8_t>(flag(rng));
  second.SetFree([&](int voxel, int c) { return voxel % second.nx == 1 && c != 2; });
  second.slips.resize(2);
  for (int node = 1; node <= second.nodeCount; ++node) second.rhs[3 * node] = 1.0;
  VoxelSystem copy = second;
  copy.grid.mFlags = copy.flags.data();
  const SolveResult again = SolveWith(second, *reused, 1e-6, 300);
  auto fresh = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
  const SolveResult once = SolveWith(copy, *fresh, 1e-6, 300);
  EXPECT_EQ(again.iterations, once.iterations);
  EXPECT_EQ(std::memcmp(again.solution.data(), once.solution.data(), sizeof(double) * once.solution.size()),
            0);
  EXPECT_EQ(FixedPairs(*reused->Coarser()), FixedPairs(*fresh->Coarser()));
}

TEST(Multigrid, ResultsDoNotDependOnTheThreadCount) {
  for (bool bicgstab : {false, true}) {
    auto solve = [bicgstab] {
      // Large enough that the sweeps, transfers and reductions of the first two levels
      // run in parallel; skew rollers on the y = 0 face.
      VoxelSystem s(56, 28, 28);
      FillBox(s, 54, 26, 26, 230);
      s.Number();
      s.ComputeMatrices();
      s.SetFree([&](int voxel, int) { return voxel % s.nx == 0; });
      for (int node = 1; node <= s.nodeCount; ++node) {
        int g[3];
        s.Coordinates(s.nodeToVoxel[node], g);
        if (g[0] == 54) s.rhs[3 * node + 2] = -1.0;
        if (g[1] == 0 && g[0] > 28 && g[0] < 34 && g[2] < 6) {
          SlipNode slip;
          slip.dof = 3 * node;
          slip.normal[1] = 0.8;
          slip.normal[2] = 0.6;
          s.slips.push_back(slip);
        }
      }
      if (bicgstab) {
        auto solver = std::make_unique<VoxelEqSolverBiCGStab<VoxelEqSolver8x3MG>>(0);
        return SolveWith(s, *solver, 1e-4, 300);
      }
      auto solver = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
      const SolveResult result = SolveWith(s, *solver, 1e-4, 300);
      EXPECT_GE(solver->Coarser()->NodeCount(), 4096);
      return result;
    };
    const SolveResult r[2] = {testthreads::RunWithThreads(1, solve),
                              testthreads::RunWithThreads(testthreads::AllCores(), solve)};
    const char* name = bicgstab ? "BiCGStab" : "PCG";
    EXPECT_EQ(r[0].iterations, r[1].iterations) << name;
    EXPECT_GT(r[0].iterations, 0u);
    ASSERT_EQ(r[0].solution.size(), r[1].solution.size());
    EXPECT_EQ(std::memcmp(r[0].solution.data(), r[1].solution.data(), sizeof(double) * r[0].solution.size()),
              0)
        << name;
  }
}

}  // namespace
