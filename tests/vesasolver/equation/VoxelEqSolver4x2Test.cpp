// The 2D equation solver against a dense matrix taken column by column from its own
// operator on a small layer with fixed, prescribed and loaded DOFs and mixed weights.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "vesasolver/solver/VoxelESASolver2D.h"
#include "vesasolver/equation/VoxelEqSolver4x2.h"

namespace {

using Vector = std::vector<double>;

// A 5 x 4 square block in layer z = 2 of a 7 x 6 x 5 grid, every third voxel partly
// filled; its left side fixed (x prescribed to 1e-5), a node load at a far corner.
struct LayerSystem {
  std::vector<std::uint8_t> flags = std::vector<std::uint8_t>(7 * 6 * 5, 0);
  std::unique_ptr<VoxelESASolver2D> solver;
  VoxelEqSolver4x2* eq = nullptr;
  int n = 0;
  std::vector<int> free;  // free DOFs in DOF order
  Vector k;               // dense K over the free DOFs, row-major

  LayerSystem() {
    int count = 0;
    for (int j = 1; j <= 4; ++j)
      for (int i = 1; i <= 5; ++i) flags[i + 7 * (j + 6 * 2)] = (count++ % 3 == 0) ? 200 : 255;
    solver = std::make_unique<VoxelESASolver2D>(flags.data(), 7, 6, 5, 0.01, nullptr, 2, 2);
    solver->SetMaterial({7850.0, 2e11, 0.3, 0.0}, 1000);
    solver->Initialize(0, 0, 0);
    std::vector<int> left, sides;
    for (int j = 1; j <= 4; ++j) left.push_back(1 + 7 * (j + 12));
    sides.assign(left.size(), 32);
    solver->AddBoundaryValuesPerNode(1 | (1 << 3), 4, left.data(), sides.data(), 1e-5);
    solver->AddBoundaryValuesPerNode(1 | (2 << 3), 4, left.data(), sides.data(), 0.0);
    const int corner = 5 + 7 * (4 + 12), node[1] = {224};
    solver->AddBoundaryValuesPerNode(2 | (2 << 3), 1, &corner, node, -1e4);
    solver->SetInitialSolution(0, nullptr, nullptr);
    solver->AssembleSystem();
    eq = solver->EquationSolver2D();
    n = eq->DofCount();
    free.assign(eq->DofOrder(), eq->DofOrder() + eq->FreeCount());
    const int f = static_cast<int>(free.size());
    k.assign(static_cast<std::size_t>(f) * f, 0.0);
    Vector x(n, 0.0), y(n, 0.0);
    for (int c = 0; c < f; ++c) {
      x[free[c]] = 1.0;
      eq->CalcAVect(x, y);
      x[free[c]] = 0.0;
      for (int r = 0; r < f; ++r) k[static_cast<std::size_t>(r) * f + c] = y[free[r]];
    }
  }

  int F() const { return static_cast<int>(free.size()); }
  double K(int r, int c) const { return k[static_cast<std::size_t>(r) * F() + c]; }

  Vector RandomFree(std::mt19937& rng) const {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Vector v(n, 0.0);
    for (int d : free) v[d] = dist(rng);
    return v;
  }
};

TEST(VoxelEqSolver4x2, OperatorPartsDiagonalAndSubstitutionsMatchTheDenseMatrix) {
  LayerSystem s;
  const int f = s.F();
  ASSERT_GT(f, 20);
  ASSERT_LT(f, s.n - 10);
  const Vector& d = s.eq->Diagonal();
  double scale = 0.0;
  for (int r = 0; r < f; ++r) scale = std::max(scale, std::abs(s.K(r, r)));
  for (int r = 0; r < f; ++r) {
    EXPECT_NEAR(s.K(r, r), d[s.free[r]], 1e-12 * scale);
    for (int c = 0; c < f; ++c) EXPECT_NEAR(s.K(r, c), s.K(c, r), 1e-12 * scale);
  }

  // (D + U) x + (D + L) x - D x = K x at the free DOFs, fixed columns included.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  Vector x(s.n);
  for (double& v : x) v = dist(rng);
  Vector du(s.n), dl(s.n), kx(s.n);
  s.eq->CalcDUVect(x, du);
  s.eq->CalcDLVect(x, dl);
  s.eq->CalcAVect(x, kx);
  for (int dof : s.free) EXPECT_NEAR(du[dof] + dl[dof] - d[dof] * x[dof], kx[dof], 1e-9 * scale);

  // Precondition: z = (D + U)^-1 D (D + L)^-1 r by dense substitutions.
  const Vector r = s.RandomFree(rng);
  Vector y(s.n, 0.0), z(s.n, 0.0);
  s.eq->Precondition(r, z, d, y);
  Vector yd(f), zd(f);
  for (int i = 0; i < f; ++i) {
    double sum = r[s.free[i]];
    for (int j = 0; j < i; ++j) sum -= s.K(i, j) * yd[j];
    yd[i] = sum / s.K(i, i);
  }
  for (int i = f - 1; i >= 0; --i) {
    double sum = 0.0;
    for (int j = i + 1; j < f; ++j) sum += s.K(i, j) * zd[j];
    zd[i] = yd[i] - sum / s.K(i, i);
  }
  for (int i = 0; i < f; ++i) {
    EXPECT_NEAR(y[s.free[i]], yd[i], 1e-12 * std::abs(yd[i]) + 1e-30);
    EXPECT_NEAR(z[s.free[i]], zd[i], 1e-9 * std::abs(zd[i]) + 1e-24);
  }

  // A forward sweep from zero with weight 1 is the same forward substitution; one
  // weighted backward sweep follows the dense Gauss-Seidel update.
  Vector g(s.n, 0.0);
  s.eq->ForwardGSRelaxation(r, g, 1.0, true);
  for (int i = 0; i < f; ++i) EXPECT_NEAR(g[s.free[i]], yd[i], 1e-12 * std::abs(yd[i]) + 1e-30);
  Vector gd(f);
  for (int i = 0; i < f; ++i) gd[i] = g[s.free[i]];
  const double w = 0.8;
  for (int i = f - 1; i >= 0; --i) {
    double sum = r[s.free[i]];
    for (int j = 0; j < f; ++j) sum -= s.K(i, j) * gd[j];
    gd[i] += w * sum / s.K(i, i);
  }
  s.eq->BackwardGSRelaxation(r, g, w);
  for (int i = 0; i < f; ++i) EXPECT_NEAR(g[s.free[i]], gd[i], 1e-9 * std::abs(gd[i]) + 1e-24);
}

TEST(VoxelEqSolver4x2, ConjugateGradientsReachTheDenseSolutionWhateverTheThreadCount) {
  // Dense reference: K_ff u_f = (b - K u_D)_f, u_D the prescribed values alone.
  LayerSystem s;
  const int f = s.F();
  Vector ud = s.solver->Solution();
  for (int dof : s.free) ud[dof] = 0.0;
  Vector rd(s.n);
  s.eq->CalcResidual(ud, rd);
  Vector a = s.k, b(f);
  for (int i = 0; i < f; ++i) b[i] = rd[s.free[i]];
  for (int c = 0; c < f; ++c)
    for (int r = c + 1; r < f; ++r) {
      const double m = a[static_cast<std::size_t>(r) * f + c] / a[static_cast<std::size_t>(c) * f + c];
      for (int j = c; j < f; ++j) a[static_cast<std::size_t>(r) * f + j] -= m * a[static_cast<std::size_t>(c) * f + j];
      b[r] -= m * b[c];
    }
  Vector u(f);
  for (int i = f - 1; i >= 0; --i) {
    double sum = b[i];
    for (int j = i + 1; j < f; ++j) sum -= a[static_cast<std::size_t>(i) * f + j] * u[j];
    u[i] = sum / a[static_cast<std::size_t>(i) * f + i];
  }

  s.solver->SetTolerance(1e-12);
  std::vector<Vector> solutions;
  const int before = omp_get_max_threads();
  for (int threads : {1, 2, 3}) {
    omp_set_num_threads(threads);
    s.solver->SetInitialSolution(0, nullptr, nullptr);
    s.solver->AssembleSystem();
    s.solver->SolveSystem(false);
    EXPECT_FALSE(s.eq->SolveFailed());
    EXPECT_GT(s.eq->Iterations(), 0u);
    solutions.push_back(s.solver->Solution());
  }
  omp_set_num_threads(before);
  double umax = 0.0;
  for (double v : u) umax = std::max(umax, std::abs(v));
  for (int i = 0; i < f; ++i) EXPECT_NEAR(solutions[0][s.free[i]], u[i], 1e-8 * umax);
  EXPECT_EQ(solutions[0], solutions[1]);
  EXPECT_EQ(solutions[0], solutions[2]);
  // The prescribed values stay where the constraints put them.
  int prescribed = 0;
  for (int p = f; p < s.n; ++p)
    if (solutions[0][s.eq->DofOrder()[p]] == 1e-5) ++prescribed;
  EXPECT_EQ(prescribed, 5);
}

}  // namespace
