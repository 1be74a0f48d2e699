// The coarsest level's direct solver: the assembly of its matrix from blocks and
// the two factorisations (sparse after a fill-reducing order, and over the envelope
// in a given order).
#include "vesasolver/multigrid/CoarseDirectSolver.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Blocks over the DOFs of the cells of an nx x ny x nz grid of nodes with three
// DOFs each: block = G G^T for a random G (positive semi-definite), its DOFs those
// of the cell's 8 corners; a node's DOF below `fixedBelow` (in node order) is
// fixed (-1). With `shift`, every DOF also gets a 1 x 1 block of that value.
struct GridBlocks {
  int n = 0;
  std::vector<std::vector<int>> index;
  std::vector<std::vector<double>> values;

  GridBlocks(int nx, int ny, int nz, int fixedBelow, double shift, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<int> free(static_cast<std::size_t>(3 * nx * ny * nz), -1);
    for (int d = 3 * fixedBelow; d < static_cast<int>(free.size()); ++d) free[d] = n++;
    auto node = [&](int i, int j, int k) { return i + nx * (j + ny * k); };
    for (int k = 0; k + 1 < nz; ++k)
      for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
          std::vector<int> ix;
          for (int c = 0; c < 8; ++c)
            for (int a = 0; a < 3; ++a)
              ix.push_back(free[3 * node(i + (c & 1), j + ((c >> 1) & 1), k + (c >> 2)) + a]);
          std::vector<double> g(24 * 24), m(24 * 24, 0.0);
          for (double& x : g) x = u(rng);
          for (int r = 0; r < 24; ++r)
            for (int c = 0; c < 24; ++c)
              for (int q = 0; q < 24; ++q) m[24 * r + c] += g[24 * r + q] * g[24 * c + q];
          index.push_back(ix);
          values.push_back(m);
        }
    if (shift > 0.0)
      for (int d = 0; d < n; ++d) {
        index.push_back({d});
        values.push_back({shift});
      }
  }

  LowerAssembly Assemble() const {
    LowerAssembly a(n);
    for (const auto& ix : index) a.AddPattern(ix.data(), static_cast<int>(ix.size()));
    a.FinishPattern();
    for (std::size_t b = 0; b < index.size(); ++b)
      a.AddBlock(index[b].data(), static_cast<int>(index[b].size()), values[b].data());
    return a;
  }

  EnvelopeAssembly Envelope(const std::vector<int>& rank, long maxEntries = 1L << 40) const {
    EnvelopeAssembly a(n, rank);
    for (const auto& ix : index) a.AddPattern(ix.data(), static_cast<int>(ix.size()));
    a.FinishPattern(maxEntries);
    for (std::size_t b = 0; b < index.size(); ++b)
      a.AddBlock(index[b].data(), static_cast<int>(index[b].size()), values[b].data());
    return a;
  }

  // The full matrix, dense, the blocks summed in their order.
  std::vector<double> Dense() const {
    std::vector<double> m(static_cast<std::size_t>(n) * n, 0.0);
    for (std::size_t b = 0; b < index.size(); ++b) {
      const int count = static_cast<int>(index[b].size());
      for (int r = 0; r < count; ++r)
        for (int c = 0; c < count; ++c) {
          const int i = index[b][r], j = index[b][c];
          if (i >= 0 && j >= 0 && j <= i) m[static_cast<std::size_t>(i) * n + j] += values[b][count * r + c];
        }
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) m[static_cast<std::size_t>(j) * n + i] = m[static_cast<std::size_t>(i) * n + j];
    return m;
  }
};

TEST(CoarseDirectSolver, AssemblyHoldsTheSummedLowerTriangle) {
  const GridBlocks blocks(3, 3, 2, 2, 0.5, 1);
  const LowerAssembly a = blocks.Assemble();
  const std::vector<double> dense = blocks.Dense();
  const int n = blocks.n;
  ASSERT_EQ(a.Order(), n);
  long nonZeros = 0;
  for (int c = 0; c < n; ++c) {
    for (int e = a.Starts()[c]; e < a.Starts()[c + 1]; ++e) {
      const int r = a.Rows()[e];
      EXPECT_GE(r, c);
      if (e > a.Starts()[c]) {
        EXPECT_GT(r, a.Rows()[e - 1]) << "rows ascending, each once";
      }
      EXPECT_EQ(a.Values()[e], dense[static_cast<std::size_t>(r) * n + c]) << r << " " << c;
    }
    for (int r = c; r < n; ++r) nonZeros += dense[static_cast<std::size_t>(r) * n + c] != 0.0;
  }
  EXPECT_EQ(a.NonZeros(), nonZeros);
}

// Both factorisations solve A x = b to rounding, in any order for the envelope.
TEST(CoarseDirectSolver, FactorisationsSolveTheSystem) {
  const GridBlocks blocks(4, 3, 3, 3, 0.0, 2);
  const LowerAssembly a = blocks.Assemble();
  const std::vector<double> dense = blocks.Dense();
  const int n = blocks.n;
  std::vector<double> b(static_cast<std::size_t>(n));
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& x : b) x = u(rng);
  std::vector<int> identity(static_cast<std::size_t>(n)), reversed(identity.size()), shuffled(identity.size());
  std::iota(identity.begin(), identity.end(), 0);
  for (int i = 0; i < n; ++i) reversed[i] = n - 1 - i;
  shuffled = identity;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  const struct {
    const char* name;
    const std::vector<int>* rank;
  } cases[] = {{"sparse", nullptr}, {"envelope, identity", &identity}, {"envelope, reversed", &reversed},
               {"envelope, shuffled", &shuffled}};
  double bNorm = 0.0;
  for (double x : b) bNorm += x * x;
  bNorm = std::sqrt(bNorm);
  for (const auto& c : cases) {
    CoarseDirectSolver solver;
    if (c.rank) {
      EnvelopeAssembly envelope = blocks.Envelope(*c.rank);
      const long entries = envelope.Entries();
      ASSERT_TRUE(solver.FactorEnvelope(envelope)) << c.name;
      EXPECT_EQ(solver.FactorNonZeros(), entries) << c.name;
    } else {
      ASSERT_TRUE(solver.Factor(a)) << c.name;
    }
    EXPECT_TRUE(solver.Factored());
    EXPECT_EQ(solver.Order(), n);
    EXPECT_GT(solver.FactorNonZeros(), 0);
    std::vector<double> x(static_cast<std::size_t>(n));
    solver.Solve(b.data(), x.data());
    double residual = 0.0;
    for (int i = 0; i < n; ++i) {
      double s = -b[i];
      for (int j = 0; j < n; ++j) s += dense[static_cast<std::size_t>(i) * n + j] * x[j];
      residual += s * s;
    }
    EXPECT_LT(std::sqrt(residual), 1e-9 * bNorm) << c.name;
  }
  // An order that is no permutation is refused, and so is an envelope above its
  // bound, which takes no values.
  std::vector<int> repeated = identity;
  repeated[1] = 0;
  CoarseDirectSolver solver;
  EnvelopeAssembly twice = blocks.Envelope(repeated), shorter = blocks.Envelope({identity.begin(), identity.end() - 1});
  EXPECT_FALSE(twice.Valid());
  EXPECT_FALSE(shorter.Valid());
  EXPECT_FALSE(solver.FactorEnvelope(twice));
  EXPECT_FALSE(solver.FactorEnvelope(shorter));
  EnvelopeAssembly bounded = blocks.Envelope(identity, 10);
  EXPECT_TRUE(bounded.Valid());
  EXPECT_FALSE(bounded.Allocated());
  EXPECT_GT(bounded.Entries(), 10);
  EXPECT_FALSE(solver.FactorEnvelope(bounded));
  EXPECT_FALSE(solver.Factored());
}

// A matrix with a null space is reported singular by both, which then hold no
// factor: two cells, nothing fixed, the second cell's block zero, so the DOFs of
// the nodes only it has are held by nothing.
TEST(CoarseDirectSolver, SingularMatrixIsRefused) {
  GridBlocks blocks(3, 2, 2, 0, 0.0, 3);
  for (double& v : blocks.values[1]) v = 0.0;
  const LowerAssembly a = blocks.Assemble();
  std::vector<int> identity(static_cast<std::size_t>(blocks.n));
  std::iota(identity.begin(), identity.end(), 0);
  CoarseDirectSolver sparse, envelope;
  EnvelopeAssembly e = blocks.Envelope(identity);
  EXPECT_FALSE(sparse.Factor(a));
  EXPECT_FALSE(envelope.FactorEnvelope(e));
  EXPECT_FALSE(sparse.Factored());
  EXPECT_FALSE(envelope.Factored());
}

// The envelope factor is worked by the team as a pipeline of rows: the same bits on
// any team, and a singular row in the middle of the order stops every thread (no
// thread left waiting for a row that will not come).
TEST(CoarseDirectSolver, EnvelopeFactorIsTheSameOnAnyTeam) {
  const GridBlocks blocks(7, 6, 6, 36, 0.0, 4);
  std::vector<int> identity(static_cast<std::size_t>(blocks.n));
  std::iota(identity.begin(), identity.end(), 0);
  ASSERT_GE(blocks.Envelope(identity).Entries(), CoarseDirectSolver::kParallelEntries);
  std::vector<double> b(identity.size());
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::sin(0.37 * static_cast<double>(i));
  // The cells around the node at (3, 3, 3) carry nothing: its DOFs have no
  // stiffness, and their rows lie in the middle of the order.
  GridBlocks singular = blocks;
  for (int k = 2; k <= 3; ++k)
    for (int j = 2; j <= 3; ++j)
      for (int i = 2; i <= 3; ++i)
        for (double& v : singular.values[static_cast<std::size_t>(i + 6 * (j + 5 * k))]) v = 0.0;
  const int before = omp_get_max_threads();
  std::vector<double> reference;
  for (int team : {1, 2, 3, 5, 8}) {
    omp_set_num_threads(team);
    CoarseDirectSolver solver;
    EnvelopeAssembly envelope = blocks.Envelope(identity);
    ASSERT_TRUE(solver.FactorEnvelope(envelope)) << team;
    std::vector<double> x(b.size());
    solver.Solve(b.data(), x.data());
    if (reference.empty()) reference = x;
    EXPECT_EQ(std::memcmp(x.data(), reference.data(), x.size() * sizeof(double)), 0) << "team of " << team;
    EnvelopeAssembly bad = singular.Envelope(identity);
    EXPECT_FALSE(solver.FactorEnvelope(bad)) << team;
    EXPECT_FALSE(solver.Factored()) << team;
  }
  omp_set_num_threads(before);
}

// The value pass of many blocks at once, each thread adding its own rows, gives the
// bits of the blocks added one by one (the same factor, the same solution).
TEST(CoarseDirectSolver, BlocksAddedOnTheTeamSumInBlockOrder) {
  const GridBlocks blocks(6, 5, 5, 10, 0.0, 5);
  const int n = blocks.n;
  const int count = static_cast<int>(blocks.index.size());
  ASSERT_GE(static_cast<long>(count) * 576, EnvelopeAssembly::kParallelValues);
  // The reversed order, so that ranks and indices differ.
  std::vector<int> rank(static_cast<std::size_t>(n));
  std::iota(rank.begin(), rank.end(), 0);
  std::reverse(rank.begin(), rank.end());
  std::vector<int> index;
  std::vector<double> values;
  for (int b = 0; b < count; ++b) {
    index.insert(index.end(), blocks.index[b].begin(), blocks.index[b].end());
    values.insert(values.end(), blocks.values[b].begin(), blocks.values[b].end());
  }
  std::vector<double> rhs(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) rhs[i] = std::cos(0.21 * i);
  auto solve = [&](EnvelopeAssembly& a) {
    CoarseDirectSolver solver;
    EXPECT_TRUE(solver.FactorEnvelope(a));
    std::vector<double> x(static_cast<std::size_t>(n));
    solver.Solve(rhs.data(), x.data());
    return x;
  };
  EnvelopeAssembly one = blocks.Envelope(rank);
  const std::vector<double> reference = solve(one);
  const int before = omp_get_max_threads();
  for (int team : {1, 3, 8}) {
    omp_set_num_threads(team);
    EnvelopeAssembly all(n, rank);
    for (const auto& ix : blocks.index) all.AddPattern(ix.data(), 24);
    all.FinishPattern(1L << 40);
    all.AddBlocks(index.data(), 24, values.data(), count);
    const std::vector<double> x = solve(all);
    EXPECT_EQ(std::memcmp(x.data(), reference.data(), x.size() * sizeof(double)), 0) << "team of " << team;
  }
  omp_set_num_threads(before);
}

// The envelope of a band in its own order, and of the same band in an order that
// moves the last index first.
TEST(CoarseDirectSolver, EnvelopeFollowsTheOrder) {
  const int n = 6;
  std::vector<int> identity(n), moved(n);
  std::iota(identity.begin(), identity.end(), 0);
  for (int i = 0; i < n; ++i) moved[i] = (i + 1) % n;  // index 5 first
  auto entries = [&](const std::vector<int>& rank) {
    EnvelopeAssembly a(n, rank);
    for (int i = 0; i + 1 < n; ++i) {
      const int ix[2] = {i, i + 1};
      a.AddPattern(ix, 2);
    }
    a.FinishPattern(1000);
    return a.Entries();
  };
  EXPECT_EQ(entries(identity), n - 1);
  // Index 5, now at position 0, couples with index 4, now at position 5: row 5
  // reaches back to column 0; rows 2 to 4 one column each, row 1 none.
  EXPECT_EQ(entries(moved), (n - 3) + (n - 1));
}

}  // namespace
