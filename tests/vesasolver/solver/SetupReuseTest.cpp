// A solver that solves a second load case keeps its multigrid levels and the
// coarsest factor when the system matrix is the one it set up for, and rebuilds them
// when anything it depends on changed; either way the solution is the one a fresh
// solver gives, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SolverTestModel.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"
#include "vesasolver/solver/VoxelESASolver.h"

namespace {

using solvertest::Constraint;
using solvertest::Load;
using solvertest::Model;

// A beam of 24 x 6 x 6 voxels of uneven fill (two coarser levels below the finest
// one, the coarsest factored) in a grid with the empty layer towards +x, +y, +z.
constexpr int kNx = 25, kNy = 7, kNz = 7;

void FillBeam(Model& m) {
  for (int k = 0; k < kNz - 1; ++k)
    for (int j = 0; j < kNy - 1; ++j)
      for (int i = 0; i < kNx - 1; ++i) m.flags[m.At(i, j, k)] = static_cast<std::uint8_t>(180 + (i * 7 + j * 3 + k * 5) % 76);
}

// What may differ between the first and the second load case.
struct Change {
  const char* name;
  bool extraConstraint;  // the second case also holds the far end along z
  bool weight;           // one element's fill changes before the second case
  bool material;         // Young's modulus changes before the second case
  bool slip;             // the second case adds a sliding support
  bool reused;           // whether the second solve keeps the set-up
};

void AddCase(Model& m, int loadAxis, bool extraConstraint, bool slip) {
  m.solver->ClearBoundaryConditions();
  m.AddPerNode(Constraint(1), m.Box(0, 1, 0, kNy - 1, 0, kNz - 1), 1, 0.0);
  m.AddPerNode(Constraint(2), m.Box(0, 1, 0, kNy - 1, 0, kNz - 1), 1, 0.0);
  m.AddPerNode(Constraint(3), m.Box(0, 1, 0, kNy - 1, 0, kNz - 1), 1, 0.0);
  if (extraConstraint) m.AddPerNode(Constraint(3), m.Box(kNx - 2, kNx - 1, 0, kNy - 1, 0, kNz - 1), 2, 0.0);
  if (slip) m.AddSlip(m.Box(10, 14, 0, 1, 0, kNz - 1), 0.0, 0.6, 0.8);
  m.AddPerNode(Load(loadAxis), m.Box(kNx - 2, kNx - 1, 2, 4, kNz - 2, kNz - 1), 6, -1e5);
}

VoxelEqSolver8x3MG& Multigrid(Model& m) {
  auto* mg = dynamic_cast<VoxelEqSolver8x3MG*>(m.solver->EquationSolver().get());
  EXPECT_NE(mg, nullptr);
  return *mg;
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

// Flags 73: conjugate gradients, Jacobi smoother (single-precision finest smoothing),
// multigrid; 81: the symmetric Gauss-Seidel smoother.
class SetupReuse : public ::testing::TestWithParam<int> {};

TEST_P(SetupReuse, SecondLoadCaseMatchesAFreshSolverAndKeepsOnlyAnUnchangedSetup) {
  const int solverFlags = GetParam();
  const Change changes[] = {
      {"same matrix", false, false, false, false, true},
      {"another constraint set", true, false, false, false, false},
      {"a changed element fill", false, true, false, false, false},
      {"another material", false, false, true, false, false},
      {"a sliding support", false, false, false, true, false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    const double secondModulus = c.material ? 1.5e11 : 2e11;
    const int changed = 5 + kNx * (2 + kNy * 3);

    Model kept(kNx, kNy, kNz, 0.001);
    FillBeam(kept);
    kept.Create(solverFlags, 2e11, 0.3, 7850.0, 1e-9);
    AddCase(kept, 3, false, false);
    ASSERT_TRUE(kept.Solve());
    EXPECT_FALSE(Multigrid(kept).SetupReused());
    const std::vector<double> first = kept.solver->Solution();
    if (c.weight) kept.flags[changed] = 140;
    if (c.material) kept.api->SetMaterial(kept.solver, 7850.0, secondModulus, 0.3, 4.5e8);
    AddCase(kept, 2, c.extraConstraint, c.slip);
    ASSERT_TRUE(kept.Solve());
    EXPECT_EQ(Multigrid(kept).SetupReused(), c.reused);

    Model fresh(kNx, kNy, kNz, 0.001);
    FillBeam(fresh);
    if (c.weight) fresh.flags[changed] = 140;
    fresh.Create(solverFlags, secondModulus, 0.3, 7850.0, 1e-9);
    AddCase(fresh, 2, c.extraConstraint, c.slip);
    ASSERT_TRUE(fresh.Solve());

    EXPECT_FALSE(SameBits(first, fresh.solver->Solution()));
    EXPECT_TRUE(SameBits(kept.solver->Solution(), fresh.solver->Solution()));
    EXPECT_EQ(kept.solver->EquationSolver()->Iterations(), fresh.solver->EquationSolver()->Iterations());
    EXPECT_EQ(kept.solver->EquationSolver()->Residual(), fresh.solver->EquationSolver()->Residual());

    // A third load case on the same matrix as the second keeps the set-up again.
    AddCase(kept, 3, c.extraConstraint, c.slip);
    AddCase(fresh, 3, c.extraConstraint, c.slip);
    ASSERT_TRUE(kept.Solve());
    ASSERT_TRUE(fresh.Solve());
    EXPECT_TRUE(Multigrid(kept).SetupReused());
    EXPECT_TRUE(SameBits(kept.solver->Solution(), fresh.solver->Solution()));
  }
}

INSTANTIATE_TEST_SUITE_P(Smoothers, SetupReuse, ::testing::Values(73, 81));

}  // namespace
