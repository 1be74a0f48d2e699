#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/vesasolver/VoxelTestSystem.h"
#include "vesasolver/equation/VoxelEqSolver8x3.h"
#include "vesasolver/equation/VoxelEqSolverBiCGStab.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"

namespace {

using testsystem::VoxelSystem;

// ------------------------------------------------------------ voxel systems

// A cantilever-like block clamped at x = 0 with a load on the far face, random
// weights and prescribed non-zero displacements at a few fixed DOFs.
VoxelSystem LoadedBlock(int nx, int ny, int nz, unsigned seed) {
  std::mt19937 rng(seed);
  VoxelSystem s(nx, ny, nz);
  s.RandomSolid(rng, 1.0);
  s.SetFree([&](int voxel, int c) {
    int p[3];
    s.Coordinates(voxel, p);
    return p[0] == 0 || (p[0] == 2 && p[1] == 0 && p[2] == 0 && c == 1);
  });
  s.ComputeMatrices();
  for (int node = 1; node <= s.nodeCount; ++node) {
    int p[3];
    s.Coordinates(s.nodeToVoxel[node], p);
    if (p[0] == nx - 1) s.rhs[3 * node + 2] = -1e3;
    if (p[0] == 0) s.solution[3 * node] = 1e-9 * p[1];
  }
  s.solution[3 * s.voxelToNode[s.At(2, 0, 0)] + 1] = -2e-9;
  return s;
}

double FreeError(const VoxelSystem& s, const std::vector<double>& u, const std::vector<double>& exact) {
  double diff = 0.0, norm = 0.0;
  for (int p = 0; p < s.freeCount; ++p) {
    const int i = s.order[p];
    diff += (u[i] - exact[i]) * (u[i] - exact[i]);
    norm += exact[i] * exact[i];
  }
  return std::sqrt(diff / norm);
}

template <class Solver>
double SolveSystem(VoxelSystem& s, Solver& solver, int smoother, double tolerance) {
  s.Attach(solver, smoother, tolerance);
  solver.SetIterationLimit(1200 * s.grid.mMaxDim);
  return solver.Solve(false);
}

TEST(Krylov, ConjugateGradientsAndBiCGStabAgreeWithDenseSolve) {
  struct Case {
    const char* name;
    bool bicgstab;
    int smoother;
  };
  const Case cases[] = {{"PCG Gauss-Seidel", false, 24},
                        {"PCG symmetric Gauss-Seidel", false, 16},
                        {"PCG Jacobi", false, 8},
                        {"PCG smoother 0", false, 0},
                        {"BiCGStab Gauss-Seidel", true, 24},
                        {"BiCGStab Jacobi", true, 8}};
  VoxelSystem base = LoadedBlock(9, 4, 4, 5);
  const std::vector<double> exact = base.DenseSolve(base.DenseK());
  for (const Case& c : cases) {
    VoxelSystem s = base;
    s.grid.mFlags = s.flags.data();
    const double tolerance = 1e-8;
    double residual;
    unsigned iterations;
    bool failed;
    double rhsNorm;
    if (c.bicgstab) {
      VoxelEqSolverBiCGStab<VoxelEqSolver8x3> solver;
      residual = SolveSystem(s, solver, c.smoother, tolerance);
      iterations = solver.Iterations();
      failed = solver.SolveFailed();
      rhsNorm = solver.RhsNorm();
    } else {
      VoxelEqSolverPCG<VoxelEqSolver8x3> solver;
      residual = SolveSystem(s, solver, c.smoother, tolerance);
      iterations = solver.Iterations();
      failed = solver.SolveFailed();
      rhsNorm = solver.RhsNorm();
    }
    EXPECT_FALSE(failed) << c.name;
    EXPECT_GT(iterations, 0u) << c.name;
    EXPECT_LT(residual, tolerance * rhsNorm) << c.name;
    EXPECT_LT(FreeError(s, s.solution, exact), 1e-5) << c.name;
    // The prescribed values stay where they were.
    for (int p = s.freeCount; p < s.n; ++p)
      ASSERT_EQ(s.solution[s.order[p]], base.solution[s.order[p]]) << c.name;
  }
}

TEST(Krylov, SolutionsDoNotDependOnTheThreadCount) {
  for (bool bicgstab : {false, true}) {
    std::vector<double> results[2];
    unsigned iterations[2];
    const int threads[2] = {1, 8};
    const int saved = omp_get_max_threads();
    for (int t = 0; t < 2; ++t) {
      omp_set_num_threads(threads[t]);
      // Enough DOFs that dot products run in several chunks.
      VoxelSystem s = LoadedBlock(24, 10, 10, 7);
      if (bicgstab) {
        VoxelEqSolverBiCGStab<VoxelEqSolver8x3> solver;
        SolveSystem(s, solver, 24, 1e-6);
        iterations[t] = solver.Iterations();
      } else {
        VoxelEqSolverPCG<VoxelEqSolver8x3> solver;
        SolveSystem(s, solver, 24, 1e-6);
        iterations[t] = solver.Iterations();
      }
      results[t] = s.solution;
    }
    omp_set_num_threads(saved);
    EXPECT_EQ(iterations[0], iterations[1]);
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), sizeof(double) * results[0].size()), 0)
        << (bicgstab ? "BiCGStab" : "PCG");
  }
}

// The set-up before a solve takes its reference norm in a vector of the iteration's
// own: whatever that vector held, a solve and a solve continued from where a short
// one stopped end with the same bits as with a vector of their own.
TEST(Krylov, TheSetUpOfASolveLeavesNoTraceInTheIteration) {
  struct Outcome {
    std::vector<double> solution;
    double residual, tolerance;
    int iterations;
  };
  auto run = [](bool poison, bool continued) {
    VoxelSystem s = LoadedBlock(9, 5, 4, 23);
    VoxelEqSolverPCG<VoxelEqSolver8x3> solver;
    s.Attach(solver, VoxelEqSolver8x3::kSmootherJacobi, 1e-9);
    auto fill = [&] {
      std::vector<double>* scratch = solver.SetupScratch();
      EXPECT_NE(scratch, nullptr);
      if (poison && scratch) std::fill(scratch->begin(), scratch->end(), std::nan(""));
    };
    solver.SetIterationLimit(continued ? 3 : 1200 * s.grid.mMaxDim);
    fill();
    solver.SetTolerance(1e-9);
    Outcome o;
    o.residual = solver.Solve(false);
    if (continued) {
      solver.SetIterationLimit(1200 * s.grid.mMaxDim);
      fill();
      solver.SetTolerance(1e-9);
      o.residual = solver.Solve(true);
    }
    o.tolerance = solver.AbsTolerance();
    o.iterations = solver.Iterations();
    o.solution = s.solution;
    return o;
  };
  for (const bool continued : {false, true}) {
    SCOPED_TRACE(continued ? "continued" : "one solve");
    const Outcome clean = run(false, continued), poisoned = run(true, continued);
    EXPECT_TRUE(std::isfinite(clean.residual));
    EXPECT_GT(clean.tolerance, 0.0);
    EXPECT_EQ(std::memcmp(&clean.residual, &poisoned.residual, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&clean.tolerance, &poisoned.tolerance, sizeof(double)), 0);
    EXPECT_EQ(clean.iterations, poisoned.iterations);
    ASSERT_EQ(clean.solution.size(), poisoned.solution.size());
    EXPECT_EQ(std::memcmp(clean.solution.data(), poisoned.solution.data(), sizeof(double) * clean.solution.size()), 0);
  }
}

TEST(Krylov, DegenerateSystems) {
  // No free DOF: both return 0 and change nothing.
  {
    VoxelSystem s = LoadedBlock(5, 3, 3, 1);
    s.SetFree([](int, int) { return true; });
    const std::vector<double> before = s.solution;
    VoxelEqSolverPCG<VoxelEqSolver8x3> pcg;
    EXPECT_EQ(SolveSystem(s, pcg, 24, 1e-4), 0.0);
    VoxelEqSolverBiCGStab<VoxelEqSolver8x3> bicg;
    EXPECT_EQ(SolveSystem(s, bicg, 24, 1e-4), 0.0);
    EXPECT_EQ(s.solution, before);
  }
  // Nothing drives the system (no load, prescribed values 0): the free DOFs become 0,
  // whatever the initial guess held, with 0 iterations and residual 0.
  for (bool bicgstab : {false, true}) {
    VoxelSystem s = LoadedBlock(5, 3, 3, 2);
    std::fill(s.rhs.begin(), s.rhs.end(), 0.0);
    std::fill(s.solution.begin(), s.solution.end(), 0.0);
    for (int p = 0; p < s.freeCount; ++p) s.solution[s.order[p]] = 1e-3 * (p % 7);
    double residual;
    if (bicgstab) {
      VoxelEqSolverBiCGStab<VoxelEqSolver8x3> solver;
      residual = SolveSystem(s, solver, 24, 1e-4);
      EXPECT_EQ(solver.Iterations(), 0u);
      EXPECT_FALSE(solver.SolveFailed());
    } else {
      VoxelEqSolverPCG<VoxelEqSolver8x3> solver;
      residual = SolveSystem(s, solver, 24, 1e-4);
      EXPECT_EQ(solver.Iterations(), 0u);
      EXPECT_FALSE(solver.SolveFailed());
    }
    EXPECT_EQ(residual, 0.0);
    for (double v : s.solution) ASSERT_EQ(v, 0.0);
  }
  // One free DOF: the preconditioner solves it exactly, so the first half step of
  // BiCGStab leaves a zero residual; that is a converged solve, not a failure.
  {
    VoxelSystem s(3, 3, 3);
    s.flags[0] = 255;
    s.Number();
    s.SetFree([&](int voxel, int c) { return !(voxel == s.At(1, 1, 1) && c == 2); });
    s.ComputeMatrices();
    s.rhs[3 * s.voxelToNode[s.At(1, 1, 1)] + 2] = 5.0;
    const std::vector<double> exact = s.DenseSolve(s.DenseK());
    VoxelEqSolverBiCGStab<VoxelEqSolver8x3> solver;
    SolveSystem(s, solver, 24, 1e-6);
    EXPECT_FALSE(solver.SolveFailed());
    EXPECT_NEAR(FreeError(s, s.solution, exact), 0.0, 1e-12);
  }
}

TEST(Krylov, PrintedLinesFollowTheFlags) {
  VoxelSystem s = LoadedBlock(9, 4, 4, 5);
  VoxelEqSolverPCG<VoxelEqSolver8x3> solver;
  s.Attach(solver, 24, 1e-10);
  testing::internal::CaptureStdout();
  solver.Solve(false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  VoxelSystem t = LoadedBlock(9, 4, 4, 5);
  VoxelEqSolverPCG<VoxelEqSolver8x3> printing;
  t.Attach(printing, 24, 1e-10);
  printing.SetPrintFlags(VoxelEqSolver::kPrintFinal | VoxelEqSolver::kPrintProgress);
  testing::internal::CaptureStdout();
  printing.Solve(false);
  const std::string out = testing::internal::GetCapturedStdout();
  // Progress lines at each decade of the residual, a restart line once it has fallen
  // 1000 times below its peak, and the final line.
  EXPECT_EQ(out.front(), '#');
  EXPECT_NE(out.find("\tResidual: "), std::string::npos) << out;
  EXPECT_NE(out.find("   \tAlpha: "), std::string::npos) << out;
  EXPECT_NE(out.find("  Reinitial the iteration "), std::string::npos) << out;
  EXPECT_NE(out.find("No iters: " + std::to_string(printing.Iterations()) + "\tResidual: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\tError Norm: "), std::string::npos) << out;
}

// ------------------------------------------------------------ a dense stand-in
// An equation-solver class with a dense operator and a preconditioner z = c r, so the
// iterations' rules can be driven precisely. It logs what the iteration does:
// 'S' a step u += alpha p (value alpha), 'R' a search-direction reset p = z,
// 'T' a recomputation of the true residual inside the loop, 'N' a residual norm.
class DenseEqSolver : public VoxelEqSolver {
 public:
  struct Event {
    char kind;
    unsigned iteration;
    double value;
  };

  // All DOFs free; the tolerance relative to |b|.
  void Setup(const std::vector<double>& diagonal, const std::vector<double>& b, const std::vector<double>& u0,
             double tolerance) {
    const int n = static_cast<int>(diagonal.size());
    mA = diagonal;
    mB = b;
    mU = u0;
    mOrder.resize(n);
    for (int i = 0; i < n; ++i) mOrder[i] = i;
    SetDofCount(n, 0);
    SetSystem(n, mOrder.data(), 0, nullptr, &mB, &mU);
    SetTolerances(tolerance * Norm(mB), 1.0);
  }

  void CalcAVect(const Vector& x, Vector& y) override {
    ++mProducts;
    for (int i = 0; i < mDofCount; ++i) y[i] = mA[i] * x[i];
    ZeroFixedDofs(y);
    if (mProducts == mNanAt || mProducts == mNanAt2)
      y[mDofOrder[0]] = std::numeric_limits<double>::quiet_NaN();
  }
  void CalcResidual(const Vector& x, Vector& r) override {
    if (mInLoop && &x == mSolution) mEvents.push_back({'T', mIterations, 0.0});
    CalcAVect(x, r);
    for (int i = 0; i < mDofCount; ++i) r[i] = (*mRhs)[i] - r[i];
  }
  void ResetPreconditioner() { Fill(*mPrecondOutput, mDofCount, 0.0); }
  void ApplyPreconditioner() {
    mInLoop = true;
    ResetPreconditioner();
    for (int p = 0; p < mFreeCount; ++p) {
      const int i = mDofOrder[p];
      (*mPrecondOutput)[i] = mExact ? (*mPrecondInput)[i] / mA[i] : mScale * (*mPrecondInput)[i];
    }
  }
  void Copy(int n, const Vector& src, Vector& dst) const override {
    if (mInLoop && &src != mSolution && &src != &mWork) mEvents.push_back({'R', mIterations, 0.0});
    VoxelEqSolver::Copy(n, src, dst);
  }
  void Axpy(const Vector& a, const Vector& b, double s, Vector& out) const override {
    if (&out == mSolution) mEvents.push_back({'S', mIterations, s});
    VoxelEqSolver::Axpy(a, b, s, out);
  }
  double Norm(const Vector& v) const override {
    const double value = VoxelEqSolver::Norm(v);
    if (mInLoop && &v == &mWork) mEvents.push_back({'N', mIterations, value});
    return value;
  }
  // The fused step logs what its three parts would: the step of the solution
  // and the norm of the new residual.
  double StepAndResidualNorm(Vector& u, const Vector& p, double s, Vector& r, const Vector& q) const override {
    if (&u == mSolution) mEvents.push_back({'S', mIterations, s});
    const double value = VoxelEqSolver::StepAndResidualNorm(u, p, s, r, q);
    if (mInLoop && &r == &mWork) mEvents.push_back({'N', mIterations, value});
    return value;
  }
  // Stands in for a device solver's copy back of its vectors: counts the copies and,
  // when asked, gives the first free entry of the solution the device's value.
  void Download() override {
    ++mDownloads;
    if (mDeviceValueSet) (*mSolution)[mDofOrder[0]] = mDeviceValue;
  }
  void ForwardGSRelaxation(const Vector&, Vector&, double, bool) override {}
  void BackwardGSRelaxation(const Vector&, Vector&, double) override {}
  void ForwardSubstitute(const Vector&, const Vector&, Vector&) override {}
  void BackwardSubstitute(const Vector&, const Vector&, Vector&) override {}
  void BackwardSubstituteN(const Vector&, const Vector&, Vector&) override {}
  void CalcDUVect(const Vector&, Vector&) override {}
  void CalcDLVect(const Vector&, Vector&) override {}

  std::vector<double> mA;
  Vector mB;
  Vector mU;
  std::vector<int> mOrder;
  double mScale = 1.0;
  bool mExact = false;
  int mProducts = 0;
  int mNanAt = -1;
  int mNanAt2 = -1;
  bool mInLoop = false;
  int mDownloads = 0;
  bool mDeviceValueSet = false;
  double mDeviceValue = 0.0;
  mutable std::vector<Event> mEvents;
};

std::vector<double> LogSpaced(int n, double lo, double hi) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = lo * std::pow(hi / lo, i / double(n - 1));
  return v;
}

// The iteration count at which each event of one kind happened.
std::vector<unsigned> At(const std::vector<DenseEqSolver::Event>& events, char kind) {
  std::vector<unsigned> at;
  for (const auto& e : events)
    if (e.kind == kind) at.push_back(e.iteration);
  return at;
}

TEST(KrylovRules, ConjugateGradientsRestartAfterAThousandfoldDrop) {
  VoxelEqSolverPCG<DenseEqSolver> s;
  const int n = 60;
  s.Setup(LogSpaced(n, 1.0, 1e3), std::vector<double>(n, 1.0), std::vector<double>(n, 0.0), 1e-11);
  s.mScale = 0.01;

  s.Solve(false);
  EXPECT_FALSE(s.SolveFailed());
  for (int i = 0; i < n; ++i) EXPECT_NEAR(s.mU[i], 1.0 / s.mA[i], 1e-9);
  // Residual after each iteration (the norms logged right after each step).
  std::vector<double> res;
  std::vector<unsigned> restarts = At(s.mEvents, 'T');
  ASSERT_FALSE(restarts.empty());
  double initial = 0.0;
  for (int i = 0; i < n; ++i) initial += 1.0;
  res.push_back(std::sqrt(initial));
  bool afterStep = false;
  for (const auto& e : s.mEvents) {
    if (e.kind == 'S') afterStep = true;
    if (e.kind == 'N' && afterStep) {
      res.push_back(e.value);
      afterStep = false;
    }
  }
  // The first restart comes at the first iteration whose residual is more than 1000
  // times below the largest so far, and it resets the search direction.
  double peak = 0.0;
  unsigned first = 0;
  for (unsigned k = 0; k < res.size(); ++k) {
    peak = std::max(peak, res[k]);
    if (peak / res[k] > 1000.0) {
      first = k;
      break;
    }
  }
  ASSERT_GT(first, 0u);
  EXPECT_EQ(restarts[0], first);
  const std::vector<unsigned> resets = At(s.mEvents, 'R');
  EXPECT_NE(std::find(resets.begin(), resets.end(), first), resets.end());
}

TEST(KrylovRules, ConjugateGradientsResetTheDirectionEvery51StepsWhileStepsAreShort) {
  // Steps of about 0.1 (alpha_cg is about 1e-4 here, and z = 1e-3 r) keep the mean
  // step length e between 0.01 and 0.5; the residual does not fall 1000 times, so no
  // restart interferes. The search direction restarts from z at iteration 0 and again
  // once 51 steps have passed.
  VoxelEqSolverPCG<DenseEqSolver> s;
  const int n = 400;
  s.Setup(LogSpaced(n, 1.0, 4e4), std::vector<double>(n, 1.0), std::vector<double>(n, 0.0), 1e-14);
  s.mScale = 1e-3;
  s.SetIterationLimit(60);
  s.Solve(false);
  EXPECT_TRUE(At(s.mEvents, 'T').empty());
  for (const auto& e : s.mEvents) {
    if (e.kind == 'S') {
      ASSERT_TRUE(e.value > 0.01 && e.value < 0.5) << e.iteration << " " << e.value;
    }
  }
  const std::vector<unsigned> resets = At(s.mEvents, 'R');
  ASSERT_GE(resets.size(), 2u);
  EXPECT_EQ(resets[0], 0u);
  EXPECT_EQ(resets[1], 51u);
}

TEST(KrylovRules, ConjugateGradientsStopTests) {
  const int n = 50;
  const std::vector<double> b(n, 1.0), zero(n, 0.0);
  // Tiny steps: e falls below 0.01 after 44 iterations (0.9^44 < 0.01 < 0.9^43).
  {
    VoxelEqSolverPCG<DenseEqSolver> s;
    s.Setup(LogSpaced(n, 1.0, 10.0), b, zero, 0.0);
    s.mScale = 1e6;
    s.Solve(false);
    EXPECT_EQ(s.Iterations(), 44u);
  }
  // Past m = 10 (iteration limit 10) the first iteration whose residual lowers the
  // best one (1.001 times the residual that last lowered it) ends the solve.
  {
    VoxelEqSolverPCG<DenseEqSolver> s;
    s.Setup(LogSpaced(n, 1.0, 10.0), b, zero, 0.0);
    s.mScale = 1e6;
    s.SetIterationLimit(10);
    s.Solve(false);
    std::vector<double> res = {std::sqrt(double(n))};
    bool afterStep = false;
    for (const auto& e : s.mEvents) {
      if (e.kind == 'S') afterStep = true;
      if (e.kind == 'N' && afterStep) {
        res.push_back(e.value);
        afterStep = false;
      }
    }
    double best = res[0];
    unsigned expected = 0;
    for (unsigned k = 1; k < res.size(); ++k) {
      const bool lowered = res[k] < best;
      if (lowered) best = 1.001 * res[k];
      if (k > 10 && lowered) {
        expected = k;
        break;
      }
    }
    ASSERT_GT(expected, 10u);
    EXPECT_EQ(s.Iterations(), expected);
  }
  // Here the residual never falls below its starting value, so past m = 10 nothing
  // lowers the best residual and the cap 4 m / 3 = 13 ends the solve.
  {
    VoxelEqSolverPCG<DenseEqSolver> s;
    s.Setup(LogSpaced(n, 1.0, 1e4), b, zero, 0.0);
    s.SetIterationLimit(10);
    s.Solve(false);
    for (const auto& e : s.mEvents) {
      if (e.kind == 'N') {
        EXPECT_GT(e.value, std::sqrt(double(n)));
      }
    }
    EXPECT_EQ(s.Iterations(), 13u);
  }
  // An exact initial guess: rho = p . K p = 0 ends the loop before the first step.
  {
    VoxelEqSolverPCG<DenseEqSolver> s;
    s.Setup({2.0, 4.0, 8.0}, {2.0, 4.0, 8.0}, {1.0, 1.0, 1.0}, 1e-4);
    EXPECT_EQ(s.Solve(false), 0.0);
    EXPECT_EQ(s.Iterations(), 0u);
    EXPECT_EQ(s.mU, (std::vector<double>{1.0, 1.0, 1.0}));
  }
  // A guess whose residual is already below the tolerance still takes one step.
  {
    VoxelEqSolverPCG<DenseEqSolver> s;
    s.Setup({2.0, 4.0, 8.0}, {2.0, 4.0, 8.0}, {1.0, 1.0, 1.0 + 1e-9}, 1e-4);
    s.Solve(false);
    EXPECT_EQ(s.Iterations(), 1u);
    EXPECT_NEAR(s.mU[2], 1.0, 1e-15);
  }
  // A product that is not finite ends the solve at once and reports failure.
  {
    VoxelEqSolverPCG<DenseEqSolver> s;
    s.Setup(LogSpaced(n, 1.0, 1e4), b, zero, 1e-8);
    s.mNanAt = 4;
    EXPECT_TRUE(std::isnan(s.Solve(false)));
    EXPECT_TRUE(s.SolveFailed());
    EXPECT_LE(s.Iterations(), 2u);
  }
}

TEST(KrylovRules, BiCGStabRestartsOnceAfterANaN) {
  const int n = 40;
  const std::vector<double> a = LogSpaced(n, 1.0, 100.0), b(n, 1.0), zero(n, 0.0);
  // Products 1 and 2 are the reference and initial residuals; product 3 is the first
  // K pHat, so alpha is NaN: restart from the prescribed values, then converge.
  {
    VoxelEqSolverBiCGStab<DenseEqSolver> s;
    s.Setup(a, b, zero, 1e-10);
    s.mNanAt = 3;
    testing::internal::CaptureStdout();
    s.Solve(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "***** mAlpha is not a Number, Initial mSysUnknowns\n");
    EXPECT_FALSE(s.SolveFailed());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(s.mU[i], 1.0 / a[i], 1e-8);
  }
  // A second NaN (product 5, the first K pHat after the restart) ends it as failed.
  {
    VoxelEqSolverBiCGStab<DenseEqSolver> s;
    s.Setup(a, b, zero, 1e-10);
    s.mNanAt = 3;
    s.mNanAt2 = 5;
    testing::internal::CaptureStdout();
    const double result = s.Solve(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "***** mAlpha is not a Number, Initial mSysUnknowns\n***** mAlpha is not a Number\n");
    EXPECT_TRUE(std::isnan(result));
    EXPECT_TRUE(s.SolveFailed());
  }
  // A NaN in K sHat (product 4) makes omega NaN.
  {
    VoxelEqSolverBiCGStab<DenseEqSolver> s;
    s.Setup(a, b, zero, 1e-10);
    s.mNanAt = 4;
    testing::internal::CaptureStdout();
    s.Solve(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "***** lOmega is not a Number, Initial mSysUnknowns\n");
    EXPECT_FALSE(s.SolveFailed());
  }
}

TEST(KrylovRules, BiCGStabStopTests) {
  const int n = 40;
  const std::vector<double> a = LogSpaced(n, 1.0, 1e4), b(n, 1.0), zero(n, 0.0);
  // A stop request ends the iteration after the current one.
  {
    VoxelEqSolverBiCGStab<DenseEqSolver> s;
    s.Setup(a, b, zero, 1e-12);
    s.SetStopRequest(1);
    s.Solve(false);
    EXPECT_EQ(s.Iterations(), 1u);
  }
  // The iteration limit m.
  {
    VoxelEqSolverBiCGStab<DenseEqSolver> s;
    s.Setup(a, b, zero, 1e-14);
    s.SetIterationLimit(7);
    s.Solve(false);
    EXPECT_EQ(s.Iterations(), 7u);
  }
  // An exact preconditioner on a system it inverts without rounding: the first half
  // step leaves r = 0 exactly, which ends the solve as converged (the second half
  // step would divide 0 by 0).
  {
    VoxelEqSolverBiCGStab<DenseEqSolver> s;
    s.Setup({1.0, 2.0, 4.0, 8.0}, {3.0, 3.0, 3.0, 3.0}, {0.0, 0.0, 0.0, 0.0}, 1e-6);
    s.mExact = true;
    EXPECT_EQ(s.Solve(false), 0.0);
    EXPECT_FALSE(s.SolveFailed());
    EXPECT_EQ(s.Iterations(), 0u);
    EXPECT_EQ(s.mU, (std::vector<double>{3.0, 1.5, 0.75, 0.375}));
  }
  // The shadow residual restarts when the residual has fallen 1e5 below its peak.
  {
    VoxelEqSolverBiCGStab<DenseEqSolver> s;
    s.Setup(a, b, zero, 1e-13);
    s.SetPrintFlags(VoxelEqSolver::kPrintProgress);
    testing::internal::CaptureStdout();
    s.Solve(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  Reinitial the iteration \n"), std::string::npos) << out;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(s.mU[i], 1.0 / a[i], 1e-9);
  }
}

// Both iterations over one system; Body(solver, name) runs on each.
template <class Body>
void ForBothIterations(Body body) {
  {
    VoxelEqSolverPCG<DenseEqSolver> s;
    body(s, "PCG");
  }
  {
    VoxelEqSolverBiCGStab<DenseEqSolver> s;
    body(s, "BiCGStab");
  }
}

TEST(KrylovRules, ASolutionThatIsNotFiniteIsAFailedSolve) {
  // A nearly void operator K = 2^-730 I with z = r: the first step is exact in
  // binary (alpha = 2^730), so the residual falls to exactly 0 and the iteration
  // ends as converged. A load b = 2^300 asks for u = 2^1030, which overflows to
  // infinity: only the solution shows the failure. A load 2^10 times smaller gives
  // u = 2^1020, which the operator carries.
  struct Case {
    int loadExponent;
    bool fails;
  };
  const Case cases[] = {{300, true}, {290, false}};
  for (const Case& c : cases) {
    ForBothIterations([&](auto& s, const char* name) {
      const int n = 4;
      s.Setup(std::vector<double>(n, std::ldexp(1.0, -730)), std::vector<double>(n, std::ldexp(1.0, c.loadExponent)),
              std::vector<double>(n, 0.0), 1e-6);
      const double result = s.Solve(false);
      // Conjugate gradients count the step; BiCGStab ends within its first half step.
      EXPECT_EQ(s.Iterations(), std::string(name) == "PCG" ? 1u : 0u) << name;
      EXPECT_EQ(s.SolveFailed(), c.fails) << name << " " << c.loadExponent;
      if (c.fails) {
        EXPECT_TRUE(std::isinf(s.mU[0])) << name;
        EXPECT_TRUE(std::isnan(result)) << name;
        EXPECT_TRUE(std::isnan(s.Residual())) << name;
      } else {
        for (int i = 0; i < n; ++i) EXPECT_EQ(s.mU[i], std::ldexp(1.0, 1020)) << name;
        EXPECT_EQ(result, 0.0) << name;
      }
    });
  }
}

TEST(KrylovRules, TheEndOfASolveCopiesTheDeviceVectorsBackBeforeItChecksThem) {
  const int n = 40;
  const std::vector<double> a = LogSpaced(n, 1.0, 100.0), b(n, 1.0), zero(n, 0.0);
  // A converging solve copies back once, at its end.
  ForBothIterations([&](auto& s, const char* name) {
    s.Setup(a, b, zero, 1e-10);
    s.Solve(false);
    EXPECT_EQ(s.mDownloads, 1) << name;
    EXPECT_FALSE(s.SolveFailed()) << name;
  });
  // A device copy of the solution that is not finite fails the solve, although
  // the host copy and the residual the iteration saw are finite.
  ForBothIterations([&](auto& s, const char* name) {
    s.Setup(a, b, zero, 1e-10);
    s.mDeviceValueSet = true;
    s.mDeviceValue = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(s.Solve(false))) << name;
    EXPECT_EQ(s.mDownloads, 1) << name;
    EXPECT_TRUE(s.SolveFailed()) << name;
  });
  // Nothing drives the system: the solve ends at once, and still copies back.
  ForBothIterations([&](auto& s, const char* name) {
    s.Setup(a, zero, zero, 1e-10);
    EXPECT_EQ(s.Solve(false), 0.0) << name;
    EXPECT_EQ(s.mDownloads, 1) << name;
    EXPECT_FALSE(s.SolveFailed()) << name;
  });
}

}  // namespace
