// The multigrid's default cycle on bodies of shapes and proportions far from the
// blocks the other tests use (long rods and columns, a plate and walls one voxel
// thick, a one-voxel neck, a frame of one-voxel bars, very light voxels, odd
// dimensions, a single element): it must reach the single-level solver's
// solution, in a few dozen steps at most; with the Jacobi smoother also when the
// finest level smooths in single precision.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "tests/vesasolver/VoxelTestSystem.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"

namespace {

using testsystem::VoxelSystem;

struct Shape {
  const char* name;
  int nx, ny, nz;
  std::function<bool(int i, int j, int k)> solid;
  int flag = 255;
};

double SolveWith(VoxelSystem& s, VoxelEqSolver8x3& solver, int smoother, unsigned& iterations) {
  std::fill(s.solution.begin(), s.solution.end(), 0.0);
  s.Attach(solver, smoother, 1e-8);
  solver.SetIterationLimit(2000 * std::max(s.nx, std::max(s.ny, s.nz)));
  const double residual = solver.Solve(false);
  iterations = solver.Iterations();
  return residual / solver.RhsNorm();
}

// The shape's voxels, held at the nodes of the lowest x (lowest z for a column)
// and loaded across at the nodes of the highest with `load` times (0.3, -1).
VoxelSystem BuildShape(const Shape& shape, double load) {
  VoxelSystem s(shape.nx, shape.ny, shape.nz, 0.01);
  for (int k = 0; k + 1 < s.nz; ++k)
    for (int j = 0; j + 1 < s.ny; ++j)
      for (int i = 0; i + 1 < s.nx; ++i)
        if (shape.solid(i, j, k)) s.flags[s.At(i, j, k)] = static_cast<std::uint8_t>(shape.flag);
  s.Number();
  const bool column = shape.nz > shape.nx;
  int lo = 1 << 30, hi = -1;
  for (int node = 1; node <= s.nodeCount; ++node) {
    int c[3];
    s.Coordinates(s.nodeToVoxel[node], c);
    lo = std::min(lo, column ? c[2] : c[0]);
    hi = std::max(hi, column ? c[2] : c[0]);
  }
  s.SetFree([&](int voxel, int) {
    int c[3];
    s.Coordinates(voxel, c);
    return (column ? c[2] : c[0]) == lo;
  });
  for (int node = 1; node <= s.nodeCount; ++node) {
    int c[3];
    s.Coordinates(s.nodeToVoxel[node], c);
    if ((column ? c[2] : c[0]) == hi) {
      s.rhs[3 * node + (column ? 0 : 2)] = -load;
      s.rhs[3 * node + 1] = 0.3 * load;
    }
  }
  s.ComputeMatrices();
  return s;
}

TEST(OddShapes, CyclesReachTheSingleLevelSolution) {
  std::mt19937 rng(11);
  const Shape shapes[] = {
      {"rod 64 x 2 x 2", 65, 3, 3, [](int, int, int) { return true; }},
      {"column 2 x 2 x 90", 3, 3, 91, [](int, int, int) { return true; }},
      {"plate 40 x 40 x 1", 41, 41, 2, [](int, int, int) { return true; }},
      {"odd dimensions 36 x 4 x 22", 37, 5, 23, [](int, int, int) { return true; }},
      {"single element", 2, 2, 2, [](int, int, int) { return true; }},
      {"two blocks on a one-voxel neck", 31, 9, 9,
       [](int i, int j, int k) { return i < 12 || i > 17 || (j == 4 && k == 4); }},
      {"frame of one-voxel bars", 25, 25, 25,
       [](int i, int j, int k) {
         const int a = (i % 8 == 0) + (j % 8 == 0) + (k % 8 == 0);
         return a >= 2;
       }},
      {"light voxels", 21, 7, 7, [](int, int, int) { return true; }, 129},
      {"L of thin walls", 30, 30, 6, [](int i, int j, int) { return (i < 2) || (j < 2); }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    VoxelSystem s = BuildShape(shape, 1.0);

    unsigned refIts = 0;
    VoxelEqSolverPCG<VoxelEqSolver8x3> reference;
    const double refRes = SolveWith(s, reference, VoxelEqSolver8x3::kSmootherJacobi, refIts);
    ASSERT_LT(refRes, 1e-8);
    const std::vector<double> u = s.solution;
    double scale = 0.0;
    for (double v : u) scale = std::max(scale, std::abs(v));
    ASSERT_GT(scale, 0.0);

    struct Variant {
      const char* name;
      int smoother;
      bool single;
    };
    const Variant variants[] = {{"Jacobi", VoxelEqSolver8x3::kSmootherJacobi, false},
                                {"Jacobi in single precision", VoxelEqSolver8x3::kSmootherJacobi, true},
                                {"Gauss-Seidel", VoxelEqSolver8x3::kSmootherGS, false}};
    for (const Variant& variant : variants) {
      SCOPED_TRACE(variant.name);
      const int smoother = variant.smoother;
      VoxelEqSolverPCG<VoxelEqSolver8x3MG> mg(0);
      MultigridCycle cycle;
      cycle.singlePrecisionSmoothing = variant.single;
      mg.SetCycle(cycle);
      unsigned its = 0;
      const double res = SolveWith(s, mg, smoother, its);
      EXPECT_LT(res, 1e-8);
      double diff = 0.0;
      for (std::size_t i = 0; i < u.size(); ++i) diff = std::max(diff, std::abs(s.solution[i] - u[i]));
      EXPECT_LT(diff / scale, 1e-6);
      // 8 to 32 steps on these bodies, where the single-level solver takes 3 to 4,300.
      EXPECT_LE(its, 40u) << "single level: " << refIts;
    }
  }
}

// Loads far from 1 (units a user may choose): unscaled, the single-precision cycle
// overflows to NaN on this rod at 1e37 and, at 1e-27, loses so many digits that the
// solve stalls above its tolerance after 60 steps; scaled into its range it reaches
// the double cycle's solution in as many steps.
TEST(OddShapes, SinglePrecisionCycleTakesLoadsFarFromOne) {
  const Shape shape = {"rod 64 x 2 x 2", 65, 3, 3, [](int, int, int) { return true; }};
  for (double load : {1e37, 1e-27}) {
    SCOPED_TRACE(load);
    VoxelSystem s = BuildShape(shape, load);
    std::vector<double> solutions[2];
    unsigned steps[2] = {0, 0};
    for (int single = 0; single < 2; ++single) {
      VoxelEqSolverPCG<VoxelEqSolver8x3MG> mg(0);
      MultigridCycle cycle;
      cycle.singlePrecisionSmoothing = single == 1;
      mg.SetCycle(cycle);
      const double res = SolveWith(s, mg, VoxelEqSolver8x3::kSmootherJacobi, steps[single]);
      EXPECT_LT(res, 1e-8) << single;
      solutions[single] = s.solution;
    }
    double scale = 0.0, diff = 0.0;
    for (std::size_t i = 0; i < solutions[0].size(); ++i) {
      scale = std::max(scale, std::abs(solutions[0][i]));
      diff = std::max(diff, std::abs(solutions[1][i] - solutions[0][i]));
    }
    ASSERT_GT(scale, 0.0);
    EXPECT_LT(diff / scale, 1e-6);
    EXPECT_LE(steps[1], steps[0] + 2);
  }
}

}  // namespace
