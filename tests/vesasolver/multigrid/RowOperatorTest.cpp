// The operator by element rows (one pass, sparse element basis, fused residual and
// Jacobi step) against the plain colour-by-colour path with the dense element matrix,
// on shapes whose rows have gaps and odd lengths, and on a plate with fewer element
// layers than threads; and its AVX-512 form against its AVX2 form.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/ThreadCount.h"
#include "tests/vesasolver/VoxelTestSystem.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"

namespace {

using testsystem::VoxelSystem;
using Vector = std::vector<double>;
using Isa = elementkernels::Isa;

// A probe that reaches the smoothing step, the cycle's residual and the rows in both
// precisions.
class Probe : public VoxelEqSolverPCG<VoxelEqSolver8x3MG> {
 public:
  using VoxelEqSolver8x3::ApplyRows;
  using VoxelEqSolver8x3::PrepareSingleRows;
  using VoxelEqSolver8x3::RowEmit;
  using VoxelEqSolver8x3::RowEmitF;
  using VoxelEqSolver8x3::SingleInverseDiagonal;
  using VoxelEqSolver8x3::LearnRowSpeeds;
  std::vector<double>& RowThreadSpeeds() { return mRowThreadSpeed; }
  Probe() : VoxelEqSolverPCG<VoxelEqSolver8x3MG>(0) {}
  const Vector& Diagonal() const { return mDiagonal; }
  const std::vector<std::uint8_t>& FreeMask() const { return mFreeMask; }
  void SetPreconditionerVectors(Vector* in, Vector* out, Vector* scratch) {
    mPrecondInput = in;
    mPrecondOutput = out;
    mPrecondScratch = scratch;
  }
};

struct Shape {
  const char* name;
  int nx, ny, nz;
  double probability;
  bool lCut;
};

// Random voxels of random weight; with lCut the upper half of the far end removed.
VoxelSystem MakeShape(const Shape& shape, unsigned seed) {
  VoxelSystem s(shape.nx, shape.ny, shape.nz, 0.01);
  std::mt19937 rng(seed);
  s.RandomSolid(rng, shape.probability);
  if (shape.lCut)
    for (int k = shape.nz / 2; k < shape.nz; ++k)
      for (int j = 0; j < shape.ny; ++j)
        for (int i = 2 * shape.nx / 3; i < shape.nx; ++i) s.flags[s.At(i, j, k)] = 0;
  s.Number();
  s.SetFree([&](int voxel, int) { return voxel % s.nx <= 1; });
  s.ComputeMatrices(2.1e11, 0.3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int node = 1; node <= s.nodeCount; ++node)
    for (int c = 0; c < 3; ++c) s.rhs[3 * node + c] = u(rng);
  return s;
}

Vector RandomVector(int n, unsigned seed) {
  Vector v(n);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& x : v) x = u(rng);
  return v;
}

double MaxAbs(const Vector& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::abs(x));
  return m;
}

double MaxDiff(const Vector& a, const Vector& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

const Shape kShapes[] = {
    {"irregular L", 38, 23, 17, 0.8, true},
    {"thin plate", 67, 45, 4, 0.9, false},
    {"sparse lattice", 29, 31, 21, 0.45, false},
};

TEST(RowOperator, MatchesThePlainPathWhateverTheThreadCount) {
  unsigned seed = 3;
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    VoxelSystem s = MakeShape(shape, seed++);
    Probe solver;
    s.Attach(solver, VoxelEqSolver8x3::kSmootherJacobi);
    if (!solver.RowPathActive()) GTEST_SKIP() << "the processor has no AVX2";
    ASSERT_GT(s.elements.size(), 4096u) << "too small to run in parallel";
    const Vector x = RandomVector(s.n, seed++);

    // K x and b - K x.
    Vector plain(s.n, 5.0), rows(s.n, -5.0), plainR(s.n, 1.0), rowsR(s.n, 2.0);
    solver.SetRowPathEnabled(false);
    ASSERT_FALSE(solver.RowPathActive());
    solver.CalcAVect(x, plain);
    solver.CalcResidual(x, plainR);
    solver.SetRowPathEnabled(true);
    solver.CalcAVect(x, rows);
    solver.CalcResidual(x, rowsR);
    const double scale = MaxAbs(plain);
    ASSERT_GT(scale, 0.0);
    EXPECT_LE(MaxDiff(plain, rows), 1e-13 * scale);
    EXPECT_LE(MaxDiff(plainR, rowsR), 1e-13 * std::max(scale, MaxAbs(s.rhs)));
    for (int p = solver.FreeCount(); p < s.n; ++p) {
      EXPECT_EQ(rows[s.order[p]], 0.0);
      EXPECT_EQ(rowsR[s.order[p]], s.rhs[s.order[p]]);
    }

    // Bit for bit the same on one thread and on all of them.
    auto product = [&] {
      Vector y(s.n, 9.0);
      solver.CalcAVect(x, y);
      return y;
    };
    const Vector one = testthreads::RunWithThreads(1, product);
    const Vector all = testthreads::RunWithThreads(std::max(testthreads::AllCores(), 5), product);
    EXPECT_EQ(std::memcmp(one.data(), all.data(), sizeof(double) * s.n), 0);

    // A Jacobi step from a non-zero start: the fused pass against K x, then the update.
    Vector b = RandomVector(s.n, seed++);
    Vector xPlain = x, xRows = x, wPlain(s.n, 0.0), wRows(s.n, 0.0);
    solver.SetRowPathEnabled(false);
    solver.JacobiRelaxation(b, xPlain, wPlain, 0.6, false);
    solver.SetRowPathEnabled(true);
    solver.JacobiRelaxation(b, xRows, wRows, 0.6, false);
    EXPECT_LE(MaxDiff(wPlain, wRows), 1e-13 * scale);
    EXPECT_LE(MaxDiff(xPlain, xRows), 1e-12 * MaxAbs(xPlain));
    for (int p = solver.FreeCount(); p < s.n; ++p) EXPECT_EQ(xRows[s.order[p]], x[s.order[p]]);

    // The cycle's residual input - K output, 0 at the fixed DOFs.
    Vector in = RandomVector(s.n, seed++), scratchPlain(s.n, 3.0), scratchRows(s.n, 4.0);
    Vector out = x;
    solver.SetPreconditionerVectors(&in, &out, &scratchPlain);
    solver.SetRowPathEnabled(false);
    solver.CoarseResidual();
    solver.SetPreconditionerVectors(&in, &out, &scratchRows);
    solver.SetRowPathEnabled(true);
    solver.CoarseResidual();
    EXPECT_LE(MaxDiff(scratchPlain, scratchRows), 1e-13 * std::max(scale, MaxAbs(in)));
    for (int p = solver.FreeCount(); p < s.n; ++p) EXPECT_EQ(scratchRows[s.order[p]], 0.0);
  }
}

// A product's rates move the speeds towards the threads' rates relative to their
// mean, a part at a time and within bounds; a thread without a timed range drifts
// back to the mean, and a product with fewer than two timed threads teaches nothing.
TEST(RowOperator, ThreadSpeedsFollowTheMeasuredRates) {
  Probe solver;
  solver.RowThreadSpeeds() = {1.0, 1.0, 1.0, 0.4};
  const double rates[4] = {300.0, 100.0, 200.0, 0.0};
  solver.LearnRowSpeeds(rates, 4);
  const std::vector<double>& speed = solver.RowThreadSpeeds();
  EXPECT_NEAR(speed[0], 0.7 * 1.0 + 0.3 * 1.5, 1e-12);
  EXPECT_NEAR(speed[1], 0.7 * 1.0 + 0.3 * 0.5, 1e-12);
  EXPECT_NEAR(speed[2], 1.0, 1e-12);
  EXPECT_NEAR(speed[3], 0.7 * 0.4 + 0.3 * 1.0, 1e-12);
  // Repeated, the speeds settle at the relative rates.
  for (int k = 0; k < 60; ++k) solver.LearnRowSpeeds(rates, 4);
  EXPECT_NEAR(speed[0], 1.5, 1e-6);
  EXPECT_NEAR(speed[1], 0.5, 1e-6);
  EXPECT_NEAR(speed[3], 1.0, 1e-6);
  // A thread a hundred times slower is held at the lower bound, not starved.
  const double skewed[2] = {100.0, 1.0};
  for (int k = 0; k < 60; ++k) solver.LearnRowSpeeds(skewed, 2);
  EXPECT_NEAR(speed[1], 0.2, 1e-12);
  EXPECT_NEAR(speed[0], 100.0 / 50.5, 1e-6);
  const std::vector<double> before = speed;
  const double lone[4] = {0.0, 50.0, 0.0, 0.0};
  solver.LearnRowSpeeds(lone, 4);
  EXPECT_EQ(speed, before);
}

// The rows in single precision against the double ones: K x, b - K x and the fused
// Jacobi step agree to float rounding at every DOF, and the single-precision
// product is the same bit for bit on one thread and on all of them.
TEST(RowOperator, SinglePrecisionRowsFollowTheDoubleOnes) {
  unsigned seed = 71;
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    VoxelSystem s = MakeShape(shape, seed++);
    Probe solver;
    s.Attach(solver, VoxelEqSolver8x3::kSmootherJacobi);
    if (!solver.RowPathActive()) GTEST_SKIP() << "the processor has no AVX2";
    solver.PrepareSingleRows();
    const Vector x = RandomVector(s.n, seed++), b = RandomVector(s.n, seed++);
    const std::vector<float> xf(x.begin(), x.end()), bf(b.begin(), b.end());
    auto widen = [](const std::vector<float>& v) { return Vector(v.begin(), v.end()); };

    for (const auto mode : {Probe::RowEmit::kProduct, Probe::RowEmit::kResidual}) {
      SCOPED_TRACE(mode == Probe::RowEmit::kProduct ? "product" : "residual");
      Vector y(s.n, 0.0);
      std::vector<float> yf(s.n, 0.0f);
      Probe::RowEmit emit;
      emit.mode = mode;
      emit.out = y.data();
      emit.b = b.data();
      solver.ApplyRows(x.data(), emit);
      Probe::RowEmitF emitF;
      emitF.mode = mode == Probe::RowEmit::kProduct ? Probe::RowEmitF::kProduct : Probe::RowEmitF::kResidual;
      emitF.out = yf.data();
      emitF.b = bf.data();
      solver.ApplyRows(xf.data(), emitF);
      const double scale = MaxAbs(y);
      ASSERT_GT(scale, 1.0);
      EXPECT_LE(MaxDiff(y, widen(yf)), 2e-6 * scale);
    }

    // The Jacobi step: K x at out, then x += weight (b - K x) / D at the free DOFs.
    Vector xd = x, w(s.n, 0.0);
    std::vector<float> xs = xf, ws(s.n, 0.0f);
    Probe::RowEmit jacobi;
    jacobi.mode = Probe::RowEmit::kJacobi;
    jacobi.out = w.data();
    jacobi.b = b.data();
    jacobi.x = xd.data();
    jacobi.diagonal = solver.Diagonal().data();
    jacobi.freeMask = solver.FreeMask().data();
    jacobi.weight = 0.6;
    solver.ApplyRows(xd.data(), jacobi);
    Probe::RowEmitF jacobiF;
    jacobiF.mode = Probe::RowEmitF::kJacobi;
    jacobiF.out = ws.data();
    jacobiF.b = bf.data();
    jacobiF.x = xs.data();
    jacobiF.inverseDiagonal = solver.SingleInverseDiagonal().data();
    jacobiF.freeMask = solver.FreeMask().data();
    jacobiF.weight = 0.6f;
    Vector wide(s.n, 7.0);
    jacobiF.wide = wide.data();
    solver.ApplyRows(xs.data(), jacobiF);
    // The double copy of the update at every DOF of a node (node 0 is none).
    for (int i = 3; i < 3 * (s.nodeCount + 1); ++i) ASSERT_EQ(wide[i], static_cast<double>(xs[i])) << i;
    EXPECT_LE(MaxDiff(w, widen(ws)), 2e-6 * MaxAbs(w));
    EXPECT_LE(MaxDiff(xd, widen(xs)), 2e-6 * MaxAbs(xd));
    EXPECT_GT(MaxDiff(xd, x), 1e-2 * MaxAbs(x)) << "the step moved nothing";
    for (int p = solver.FreeCount(); p < s.n; ++p) EXPECT_EQ(xs[s.order[p]], xf[s.order[p]]);

    auto product = [&] {
      std::vector<float> y(s.n, 0.0f);
      Probe::RowEmitF emit;
      emit.out = y.data();
      solver.ApplyRows(xf.data(), emit);
      return y;
    };
    const std::vector<float> one = testthreads::RunWithThreads(1, product);
    const std::vector<float> all = testthreads::RunWithThreads(std::max(testthreads::AllCores(), 5), product);
    EXPECT_EQ(std::memcmp(one.data(), all.data(), sizeof(float) * s.n), 0);
  }
}

// What the rows emit for one x and b: K x, b - K x and a fused Jacobi step (its K x
// and its new x) in double precision; the same in single precision, the Jacobi step
// with its double copy of x.
struct RowResults {
  Vector product, residual, jacobiProduct, jacobiX;
  std::vector<float> productF, residualF, jacobiProductF, jacobiXF;
  Vector jacobiWide;
};

RowResults RunRows(Probe& solver, const Vector& x, const Vector& b) {
  const int n = static_cast<int>(x.size());
  RowResults r;
  r.product.assign(n, 5.0);
  r.residual.assign(n, -5.0);
  solver.CalcAVect(x, r.product);
  solver.CalcResidual(x, r.residual);
  r.jacobiX = x;
  r.jacobiProduct.assign(n, 0.0);
  solver.JacobiRelaxation(b, r.jacobiX, r.jacobiProduct, 0.6, false);

  const std::vector<float> xf(x.begin(), x.end()), bf(b.begin(), b.end());
  for (const auto mode : {Probe::RowEmitF::kProduct, Probe::RowEmitF::kResidual}) {
    std::vector<float>& out = mode == Probe::RowEmitF::kProduct ? r.productF : r.residualF;
    out.assign(n, 3.0f);
    Probe::RowEmitF emit;
    emit.mode = mode;
    emit.out = out.data();
    emit.b = bf.data();
    solver.ApplyRows(xf.data(), emit);
  }
  r.jacobiXF = xf;
  r.jacobiProductF.assign(n, 0.0f);
  r.jacobiWide.assign(n, 7.0);
  Probe::RowEmitF jacobi;
  jacobi.mode = Probe::RowEmitF::kJacobi;
  jacobi.out = r.jacobiProductF.data();
  jacobi.b = bf.data();
  jacobi.x = r.jacobiXF.data();
  jacobi.inverseDiagonal = solver.SingleInverseDiagonal().data();
  jacobi.freeMask = solver.FreeMask().data();
  jacobi.weight = 0.6f;
  jacobi.wide = r.jacobiWide.data();
  solver.ApplyRows(r.jacobiXF.data(), jacobi);
  return r;
}

template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(T) * a.size()) == 0;
}

// The results of RunRows in both precisions the same bit for bit (all but the
// single-precision Jacobi step's product).
void ExpectSameRowBits(const RowResults& a, const RowResults& b) {
  EXPECT_TRUE(SameBits(a.product, b.product));
  EXPECT_TRUE(SameBits(a.residual, b.residual));
  EXPECT_TRUE(SameBits(a.jacobiProduct, b.jacobiProduct));
  EXPECT_TRUE(SameBits(a.jacobiX, b.jacobiX));
  EXPECT_TRUE(SameBits(a.productF, b.productF));
  EXPECT_TRUE(SameBits(a.residualF, b.residualF));
  EXPECT_TRUE(SameBits(a.jacobiXF, b.jacobiXF));
  EXPECT_TRUE(SameBits(a.jacobiWide, b.jacobiWide));
}

// The threads take layer ranges in proportion to their learnt speeds, so ranges can
// be long, short or empty; the sums at every node, in both precisions, stay the same
// bit for bit as on one thread.
TEST(RowOperator, UnevenSharesOfTheLayersGiveTheSameBits) {
  const int threads = 6;
  const std::vector<std::vector<double>> speedSets = {
      {5.0, 0.2, 0.2, 0.2, 0.2, 0.2},  // the first thread takes nearly all
      {0.2, 0.2, 0.2, 0.2, 0.2, 5.0},  // the last one does
      {0.2, 5.0, 0.2, 5.0, 0.2, 5.0},  // every other range short or empty
      {1.0, 3.0, 0.5, 2.0, 0.7, 1.3},
  };
  unsigned seed = 191;
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    VoxelSystem s = MakeShape(shape, seed++);
    Probe solver;
    s.Attach(solver, VoxelEqSolver8x3::kSmootherJacobi);
    if (!solver.RowPathActive()) GTEST_SKIP() << "the processor has no AVX2";
    solver.PrepareSingleRows();
    const Vector x = RandomVector(s.n, seed++), b = RandomVector(s.n, seed++);
    const RowResults one = testthreads::RunWithThreads(1, [&] { return RunRows(solver, x, b); });
    for (const std::vector<double>& speeds : speedSets) {
      SCOPED_TRACE(testing::Message() << "speeds " << speeds[0] << " " << speeds[1] << " " << speeds[2] << " ...");
      // Set before the pass: every product blends its own times into them.
      const RowResults shared = testthreads::RunWithThreads(threads, [&] {
        solver.RowThreadSpeeds() = speeds;
        return RunRows(solver, x, b);
      });
      ExpectSameRowBits(one, shared);
    }
  }
}

// The rows with 512-bit vectors (eight doubles, sixteen floats) give what the AVX2
// rows give bit for bit, in every mode and both precisions; both follow the plain
// path. The shapes' rows have gaps, partly filled voxels and all sorts of lengths, so
// batches with missing elements, short last batches and node runs broken at every
// place occur.
TEST(RowOperator, WideRowsGiveTheAvx2ResultsBitForBit) {
  if (!elementkernels::IsaSupported(Isa::kAvx512)) GTEST_SKIP() << "the processor has no AVX-512F";
  unsigned seed = 97;
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    VoxelSystem s = MakeShape(shape, seed++);
    Probe solver;
    s.Attach(solver, VoxelEqSolver8x3::kSmootherJacobi);
    solver.PrepareSingleRows();
    const Vector x = RandomVector(s.n, seed++), b = RandomVector(s.n, seed++);

    solver.SetRowPathEnabled(false);
    Vector plain(s.n, 0.0);
    solver.CalcAVect(x, plain);
    const double scale = MaxAbs(plain);
    ASSERT_GT(scale, 0.0);
    solver.SetRowPathEnabled(true);

    RowResults results[2];
    const Isa isas[2] = {Isa::kAvx2, Isa::kAvx512};
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(solver.SetKernelIsa(isas[i]));
      ASSERT_TRUE(solver.RowPathActive());
      results[i] = RunRows(solver, x, b);
      EXPECT_LE(MaxDiff(results[i].product, plain), 1e-13 * scale) << elementkernels::IsaName(isas[i]);
      // The single-precision rows leave K x at the fixed DOFs too; compare the free ones.
      double differenceF = 0.0;
      for (int p = 0; p < solver.FreeCount(); ++p) {
        const int dof = s.order[p];
        differenceF = std::max(differenceF, std::abs(results[i].productF[dof] - plain[dof]));
      }
      EXPECT_LE(differenceF, 2e-6 * scale) << elementkernels::IsaName(isas[i]);
    }
    const RowResults& narrow = results[0];
    const RowResults& wide = results[1];
    EXPECT_GT(MaxDiff(wide.jacobiX, x), 1e-2 * MaxAbs(x)) << "the step moved nothing";
    ExpectSameRowBits(wide, narrow);
    EXPECT_TRUE(SameBits(wide.jacobiProductF, narrow.jacobiProductF));
  }
}

// Whole multigrid solves with the program's smoother: the same iterations and the
// same solution to well within the tolerance. (The sparse lattice has pieces held
// nowhere, so it is no system to solve.)
TEST(RowOperator, MultigridSolvesAgreeWithThePlainPath) {
  unsigned seed = 41;
  for (const Shape& shape : {kShapes[0], kShapes[1]}) {
    SCOPED_TRACE(shape.name);
    VoxelSystem s = MakeShape(shape, seed++);
    Vector solutions[2];
    unsigned iterations[2] = {};
    for (int rows = 0; rows < 2; ++rows) {
      Probe solver;
      s.Attach(solver, VoxelEqSolver8x3::kSmootherJacobi, 1e-8);
      solver.SetRowPathEnabled(rows == 1);
      if (rows == 1 && !solver.RowPathActive()) GTEST_SKIP() << "the processor has no AVX2";
      std::fill(s.solution.begin(), s.solution.end(), 0.0);
      solver.SetTolerance(1e-8);
      solver.Solve(false);
      ASSERT_FALSE(solver.SolveFailed());
      ASSERT_LT(solver.Residual(), solver.AbsTolerance());
      solutions[rows] = s.solution;
      iterations[rows] = solver.Iterations();
    }
    EXPECT_LE(std::abs(static_cast<int>(iterations[0]) - static_cast<int>(iterations[1])), 1);
    EXPECT_LE(MaxDiff(solutions[0], solutions[1]), 1e-6 * MaxAbs(solutions[0]));
  }
}

}  // namespace
