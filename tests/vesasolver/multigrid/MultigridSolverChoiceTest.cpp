/*
 * Solves one small bar problem through the voxel solver with several flag values and compares the
 * outcomes. The Bar fixture builds the voxels, supports and load in its constructor, so a test
 * only has to call Solve. The run with flag 1 gives the reference solution and iteration count.
 * Each multigrid run is then checked for the equation solver type it picked, its iteration limit,
 * its solution and its iteration count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "vesasolver/solver/VoxelESASolver3D.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"
#include "vesasolver/equation/VoxelEqSolverBiCGStab.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"

namespace {

// A bar of 24 x 6 x 6 voxels in a 25 x 7 x 7 grid, clamped at x = 0, loaded at the
// far end, with skew rollers under part of its bottom face, solved through the voxel
// solver with the given flags.
struct Bar {
  static constexpr int kNx = 25, kNy = 7, kNz = 7;
  // Declared before solver because members are initialised in this order and solver's constructor
  // takes flags.data().
  std::vector<std::uint8_t> flags;
  VoxelESASolver3D solver;

  explicit Bar(int solverFlags) : flags(Solid()), solver(flags.data(), kNx, kNy, kNz, 0.01, nullptr) {
    solver.SetMaterial({7850.0, 2e11, 0.3, 0.0}, 1000);
    solver.SetFlags(solverFlags);
    solver.Initialize(0, 0, 0);
    solver.SetReady(true);
    solver.SetTolerance(1e-9);
    std::vector<int> clamped, loaded, rollers;
    std::vector<double> normals;
    for (int k = 0; k < 6; ++k)
      for (int j = 0; j < 6; ++j) {
        clamped.push_back(At(0, j, k));
        loaded.push_back(At(23, j, k));
      }
    for (int i = 8; i < 16; ++i)
      for (int j = 0; j < 6; ++j) {
        rollers.push_back(At(i, j, 0));
        // One unit normal per roller, three components each: 0.36 + 0.64 = 1.
        normals.insert(normals.end(), {0.0, 0.6, -0.8});
      }
    for (int code : {9, 17, 25})
      solver.AddBoundaryValues(code, static_cast<int>(clamped.size()), clamped.data(), 0.0);
    solver.AddBoundaryValues(26, static_cast<int>(loaded.size()), loaded.data(), -100.0);
    solver.AddSlipNodes(static_cast<int>(rollers.size()), rollers.data(), normals.data());
  }

  static int At(int i, int j, int k) { return i + kNx * (j + kNy * k); }
  static std::vector<std::uint8_t> Solid() {
    std::vector<std::uint8_t> f(kNx * kNy * kNz, 0);
    for (int k = 0; k < 6; ++k)
      for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 24; ++i) f[At(i, j, k)] = static_cast<std::uint8_t>(200 + (i + j + k) % 50);
    return f;
  }
};

TEST(MultigridSolverChoice, MultigridFlagsSolveLikeTheSingleLevelSolver) {
  Bar reference(1);
  ASSERT_TRUE(reference.solver.Solve(0, nullptr, nullptr));
  const std::vector<double>& u = reference.solver.Solution();
  double norm = 0.0;
  for (double v : u) norm += v * v;
  // The norm is the divisor of the relative error below.
  ASSERT_GT(norm, 0.0);

  struct Case {
    int flags;
    bool bicgstab;
  };
  // 89 is 64 + 16 + 8 + 1, so every case has the 64 bit that the reference lacks.
  for (const Case& c : {Case{89, false}, Case{1 + 64, false}, Case{2 + 64 + 16, true}}) {
    Bar bar(c.flags);
    VoxelEqSolver* eq = bar.solver.EquationSolver().get();
    if (c.bicgstab)
      EXPECT_NE(dynamic_cast<VoxelEqSolverBiCGStab<VoxelEqSolver8x3MG>*>(eq), nullptr) << c.flags;
    else
      EXPECT_NE(dynamic_cast<VoxelEqSolverPCG<VoxelEqSolver8x3MG>*>(eq), nullptr) << c.flags;
    EXPECT_EQ(eq->IterationLimit(), 300 * Bar::kNx) << c.flags;
    ASSERT_TRUE(bar.solver.Solve(0, nullptr, nullptr)) << c.flags;
    // With a single level, the comparisons below would not exercise the transfers between levels.
    ASSERT_NE(static_cast<VoxelEqSolver8x3MG*>(bar.solver.EquationSolver3D())->Coarser(), nullptr);
    double diff = 0.0;
    const std::vector<double>& w = bar.solver.Solution();
    for (std::size_t i = 0; i < u.size(); ++i) diff += (w[i] - u[i]) * (w[i] - u[i]);
    EXPECT_LT(std::sqrt(diff / norm), 1e-6) << c.flags;
    // The division is integral: a reference of 100 iterations allows at most 32 here.
    EXPECT_LT(eq->Iterations(), reference.solver.EquationSolver()->Iterations() / 3) << c.flags;
  }
}

}  // namespace
