/*
 * Checks the 8x3 voxel solver against plain dense arithmetic on small systems. RandomSystem builds
 * a system from a seed, Attach hands it to a solver, and the operator, sweeps and substitutions
 * are compared with loops over the matrix from DenseK. Accuracy bounds scale with the size of the
 * result, while runs that must repeat, as with other thread counts, have to match byte for byte.
 * Further tests cover vector algebra on free DOFs, element colouring, refused input and settings.
 * Set up by hand, a solver gets InitGrid and SetDofCount in either order, then SetSystem.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "tests/vesasolver/VoxelTestSystem.h"
#include "vesasolver/equation/VoxelEqSolver8x3.h"

namespace {

using testsystem::VoxelSystem;
using Isa = elementkernels::Isa;

std::vector<Isa> SupportedIsas() {
  std::vector<Isa> isas;
  for (Isa isa : {Isa::kGeneric, Isa::kAvx2, Isa::kAvx512})
    if (elementkernels::IsaSupported(isa)) isas.push_back(isa);
  return isas;
}

// Returns 0 for an empty vector. Callers scale their error bounds by it, since single entries can
// be close to zero through cancellation and a bound relative to each would be too tight.
double MaxAbs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::abs(x));
  return m;
}

// A random system: solid voxels with random weights, a clamped x = 0 face, a few
// random further fixed DOFs, and slip nodes at some nodes of the top layer.
VoxelSystem RandomSystem(int nx, int ny, int nz, unsigned seed, double probability, bool withSlips) {
  // One generator feeds solid voxels, extra fixed DOFs, slip normals and loads in this order, so
  // an added or moved draw changes what follows for the same seed.
  std::mt19937 rng(seed);
  VoxelSystem s(nx, ny, nz);
  s.RandomSolid(rng, probability);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Node numbers start at 1 and node i owns DOFs 3 * i to 3 * i + 2, so the array needs room for
  // one node more than nodeCount.
  std::vector<char> extra(3 * (s.nodeCount + 1), 0);
  // Drawn up front so that the order in which SetFree visits the DOFs cannot change the system.
  // The callback returns true for a DOF to be fixed.
  for (char& e : extra) e = u(rng) < 0.05;
  s.SetFree([&](int voxel, int c) {
    int p[3];
    s.Coordinates(voxel, p);
    return p[0] == 0 || extra[3 * s.voxelToNode[voxel] + c];
  });
  if (withSlips) {
    for (int node = 1; node <= s.nodeCount; node += 7) {
      double nrm[3] = {u(rng) - 0.5, u(rng) - 0.5, u(rng) - 0.5};
      const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
      SlipNode slip;
      slip.dof = 3 * node;
      for (int a = 0; a < 3; ++a) slip.normal[a] = nrm[a] / len;
      s.slips.push_back(slip);
    }
    s.slips.push_back(SlipNode());  // DOF 0: skipped
  }
  s.ComputeMatrices();
  for (double& b : s.rhs) b = u(rng) - 0.5;
  return s;
}

std::vector<double> RandomVector(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = u(rng);
  return x;
}

TEST(VoxelEqSolver, DofOrderAndVectorAlgebra) {
  VoxelSystem s(3, 3, 3);
  s.Number();
  VoxelEqSolver8x3 solver;
  solver.InitGrid(s.grid, s.voxelToNode.data(), s.nodeToVoxel.data());
  solver.SetDofCount(7, 0);
  std::vector<double> rhs(7, 0.0), sol(7, 0.0);

  // The caller fills in the two free DOFs; SetSystem completes the list in place with the fixed
  // ones in ascending order, 0 1 3 4 6.
  std::vector<int> order = {2, 5, 0, 0, 0, 0, 0};
  solver.SetSystem(2, order.data(), 0, nullptr, &rhs, &sol);
  EXPECT_EQ(order, (std::vector<int>{2, 5, 0, 1, 3, 4, 6}));
  std::vector<double> a = {1, 2, 3, 4, 5, 6, 7}, b = {10, 20, 30, 40, 50, 60, 70};
  // Only the free entries 2 and 5 count: 90 + 360 = 450, where a sum over the seven entries would
  // give 1400.
  EXPECT_EQ(solver.Dot(a, b), 3.0 * 30 + 6.0 * 60);
  EXPECT_EQ(solver.Norm(a), std::sqrt(9.0 + 36.0));
  std::vector<double> out = a;
  solver.Axpy(a, b, 0.5, out);
  EXPECT_EQ(out, (std::vector<double>{1, 2, 18, 4, 5, 36, 7}));
  solver.SetFreeValues(out, -1.0);
  EXPECT_EQ(out, (std::vector<double>{1, 2, -1, 4, 5, -1, 7}));
  solver.ZeroFixedDofs(out);
  EXPECT_EQ(out, (std::vector<double>{0, 0, -1, 0, 0, -1, 0}));
  std::vector<double> copy;
  solver.Copy(7, a, copy);
  EXPECT_EQ(copy, a);
  solver.MultiplyAdd(copy, a, b);
  EXPECT_EQ(copy[2], 3.0 + 90.0);
  EXPECT_EQ(copy[1], 2.0);

  std::vector<int> none(7, 0);
  solver.SetSystem(0, none.data(), 0, nullptr, &rhs, &sol);
  EXPECT_EQ(none, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(solver.Dot(a, b), 0.0);
  EXPECT_EQ(solver.Norm(a), 0.0);

  // A free list that is not strictly ascending inside [0, n) is refused.
  std::vector<int> bad = {5, 2, 0, 0, 0, 0, 0};
  EXPECT_THROW(solver.SetSystem(2, bad.data(), 0, nullptr, &rhs, &sol), std::invalid_argument);
  std::vector<int> outside = {2, 7, 0, 0, 0, 0, 0};
  EXPECT_THROW(solver.SetSystem(2, outside.data(), 0, nullptr, &rhs, &sol), std::invalid_argument);

  // Iteration limits.
  struct Limits {
    int free, limit, expected;
  };
  // The limit is capped at half the free DOFs, rounded down: 10001 gives 5000 and 30000 gives
  // 15000. A smaller limit from the caller wins, 12000 against 15000. A small system is not held
  // to the half: 5 free DOFs keep the limit of 10 instead of getting 2.
  for (const Limits l : {Limits{10000, 50000, 5000}, Limits{10001, 50000, 5000}, Limits{30000, 12000, 12000},
                         Limits{30000, 50000, 15000}, Limits{5, 10, 10}}) {
    VoxelEqSolver8x3 big;
    big.InitGrid(s.grid, s.voxelToNode.data(), s.nodeToVoxel.data());
    big.SetDofCount(l.free, 0);
    std::vector<int> all(l.free);
    for (int i = 0; i < l.free; ++i) all[i] = i;
    std::vector<double> r(l.free), x(l.free);
    big.SetSystem(l.free, all.data(), 0, nullptr, &r, &x);
    big.SetIterationLimit(l.limit);
    EXPECT_EQ(big.MaxIterations(), l.expected) << l.free << " " << l.limit;
  }
}

// The rounding of a sum depends on how it is split. If the split followed the thread count, an
// iterative solve could take another path on another machine, so the three results must agree to
// the last bit.
TEST(VoxelEqSolver, DotIsChunkedIndependentlyOfThreads) {
  const int n = 100003;
  VoxelSystem s(3, 3, 3);
  s.Number();
  VoxelEqSolver8x3 solver;
  solver.InitGrid(s.grid, s.voxelToNode.data(), s.nodeToVoxel.data());
  solver.SetDofCount(n, 0);
  std::vector<int> order;
  for (int i = 0; i < n; i += 2) order.push_back(i);
  // Taken before the resize: the 50002 even DOFs are free, and the zeros appended next are room
  // for SetSystem to write the fixed DOFs into.
  const int free = static_cast<int>(order.size());
  order.resize(n);
  std::vector<double> r(n), x(n);
  solver.SetSystem(free, order.data(), 0, nullptr, &r, &x);
  const std::vector<double> a = RandomVector(n, 1), b = RandomVector(n, 2);
  long double exact = 0.0L;
  for (int i = 0; i < n; i += 2) exact += static_cast<long double>(a[i]) * b[i];
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const double one = solver.Dot(a, b);
  omp_set_num_threads(8);
  const double eight = solver.Dot(a, b);
  omp_set_num_threads(3);
  const double three = solver.Dot(a, b);
  omp_set_num_threads(saved);
  EXPECT_EQ(std::memcmp(&one, &eight, sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&one, &three, sizeof(double)), 0);
  EXPECT_NEAR(one, static_cast<double>(exact), 1e-10);
}

// The colours fit the parity of the voxel coordinates, i % 2 + 2 * (j % 2) + 4 * (k % 2), so two
// elements of one colour share no node. Voxel 5 is (1, 1, 0) and gets 3, voxel 2 is (2, 0, 0) and
// gets 0. The sort is stable: 2 stays before 0, as the caller gave them.
TEST(VoxelEqSolver8x3, ElementsAreSortedByColourInCallerOrder) {
  // Grid 4 x 4 x 2: the elements 5, 2, 0, 1 (colours 3, 0, 0, 1).
  VoxelSystem s(4, 4, 2);
  for (int v : {5, 2, 0, 1}) s.flags[v] = 255;
  s.Number();
  s.SetFree([](int, int) { return false; });
  s.ComputeMatrices();
  std::vector<int> callerOrder = {5, 2, 0, 1};
  VoxelEqSolver8x3 solver;
  solver.SetDofCount(s.n, 4);
  solver.InitGrid(s.grid, s.voxelToNode.data(), s.nodeToVoxel.data());
  solver.SetSystem(s.freeCount, s.order.data(), 4, callerOrder.data(), &s.rhs, &s.solution);
  EXPECT_EQ(std::vector<int>(solver.Elements(), solver.Elements() + 4), (std::vector<int>{2, 0, 1, 5}));
  // Colour c takes the slots from entry c up to, not including, entry c + 1, so nine entries bound
  // eight colours. Colour 0 has slots 0 and 1, colour 2 is empty.
  EXPECT_EQ(std::vector<int>(solver.ColourStart(), solver.ColourStart() + 9),
            (std::vector<int>{0, 2, 3, 3, 4, 4, 4, 4, 4}));
  EXPECT_EQ(callerOrder, (std::vector<int>{5, 2, 0, 1}));
  // Local node k of the element at voxel 5 is the node at voxel 5 + corner offset k.
  const int corner[8] = {0, 1, 4, 5, 16, 17, 20, 21};
  // Slot 3 holds voxel 5 after the sort. In k, bit 0 steps in x, bit 1 in y and bit 2 in z, with
  // rows of 4 and layers of 16, so k = 7 is voxel 5 + 21 = 26.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(solver.ElementDof(3, k), 3 * s.voxelToNode[5 + corner[k]]);
  // A node maps to the slot of the element that has it as corner 0. Voxel 3 carries a node, as a
  // corner of element 2, but no element starts there, hence -1.
  EXPECT_EQ(solver.NodeElementSlot()[s.voxelToNode[5]], 3);
  EXPECT_EQ(solver.NodeElementSlot()[s.voxelToNode[3]], -1);
  int bounds[6];
  // The smallest i, j, k come first, then the largest, inclusive and counted in elements, not
  // nodes: i runs from 0 to 2, j from 0 to 1, k is 0.
  solver.SolidIndexBounds(bounds);
  EXPECT_EQ(std::vector<int>(bounds, bounds + 6), (std::vector<int>{0, 0, 0, 2, 1, 0}));
}

TEST(VoxelEqSolver8x3, RefusesElementsItCannotServe) {
  struct Case {
    const char* what;
    int i, j, k;
  };
  // Elements in the last layer towards +x, +y or +z would have corners that wrap to
  // the next row or leave the grid.
  for (const Case c : {Case{"x face", 4, 1, 1}, Case{"y face", 1, 3, 1}, Case{"z face", 1, 1, 2}}) {
    VoxelSystem s(5, 4, 3);
    s.flags[s.At(1, 1, 1)] = 255;
    s.Number();
    s.SetFree([](int, int) { return false; });
    std::vector<int> elements = {s.At(1, 1, 1), s.At(c.i, c.j, c.k)};
    VoxelEqSolver8x3 solver;
    solver.SetDofCount(s.n, 2);
    solver.InitGrid(s.grid, s.voxelToNode.data(), s.nodeToVoxel.data());
    EXPECT_THROW(solver.SetSystem(s.freeCount, s.order.data(), 2, elements.data(), &s.rhs, &s.solution),
                 std::invalid_argument)
        << c.what;
  }
  VoxelSystem s(5, 4, 3);
  s.flags[s.At(1, 1, 1)] = 255;
  s.flags[s.At(2, 1, 1)] = 255;
  s.Number();
  s.SetFree([](int, int) { return false; });
  VoxelEqSolver8x3 solver;
  solver.SetDofCount(s.n, 3);
  solver.InitGrid(s.grid, s.voxelToNode.data(), s.nodeToVoxel.data());
  // Both voxels are solid and inside the grid, so the repeated entry is the one reason for the
  // refusal.
  std::vector<int> twice = {s.At(1, 1, 1), s.At(2, 1, 1), s.At(1, 1, 1)};
  EXPECT_THROW(solver.SetSystem(s.freeCount, s.order.data(), 3, twice.data(), &s.rhs, &s.solution),
               std::invalid_argument);
  // A voxel that is not solid.
  std::vector<int> empty = {s.At(1, 1, 1), s.At(1, 2, 1)};
  // Voxel (1, 2, 1) has a node, being a corner of the element at (1, 1, 1), so a node lookup alone
  // would not reveal that the voxel is empty.
  EXPECT_THROW(solver.SetSystem(s.freeCount, s.order.data(), 2, empty.data(), &s.rhs, &s.solution),
               std::invalid_argument);
  // Node numbers that do not follow the voxel order.
  std::swap(s.voxelToNode[s.At(1, 1, 1)], s.voxelToNode[s.At(2, 1, 1)]);
  // InitGrid takes the swapped map without complaint; the refusal comes from SetSystem.
  solver.InitGrid(s.grid, s.voxelToNode.data(), s.nodeToVoxel.data());
  EXPECT_THROW(solver.SetSystem(s.freeCount, s.order.data(), 2, s.elements.data(), &s.rhs, &s.solution),
               std::invalid_argument);
}

TEST(VoxelEqSolver8x3, OperatorMatchesAssembledMatrixAndIgnoresThreadCount) {
  struct Case {
    int nx, ny, nz;
    double probability;
    bool slips;
  };
  const Case cases[] = {
      {4, 4, 4, 1.0, false}, {7, 5, 6, 0.7, true}, {9, 8, 5, 0.4, true}, {6, 9, 7, 0.9, false}};
  unsigned seed = 11;
  for (const Case& c : cases) {
    VoxelSystem s = RandomSystem(c.nx, c.ny, c.nz, seed++, c.probability, c.slips);
    ASSERT_GT(s.elements.size(), 0u);
    const std::vector<double> k = s.DenseK();
    std::vector<double> x = RandomVector(s.n, seed++);
    std::vector<double> expected = s.DenseProduct(k, x);
    VoxelEqSolver8x3 solver;
    s.Attach(solver);
    // CalcAVect writes zero at the fixed DOFs, which the order lists from FreeCount() on, so the
    // reference is cleared there too.
    for (int p = solver.FreeCount(); p < s.n; ++p) expected[s.order[p]] = 0.0;
    const double scale = MaxAbs(expected);

    std::vector<double> reference;
    for (Isa isa : SupportedIsas()) {
      ASSERT_TRUE(solver.SetKernelIsa(isa));
      // Different fill values in the two outputs expose an entry that the product adds to or
      // leaves untouched instead of overwriting.
      std::vector<double> one(s.n, 7.0), eight(s.n, -3.0);
      const int saved = omp_get_max_threads();
      omp_set_num_threads(1);
      solver.CalcAVect(x, one);
      omp_set_num_threads(8);
      solver.CalcAVect(x, eight);
      omp_set_num_threads(saved);
      ASSERT_EQ(std::memcmp(one.data(), eight.data(), sizeof(double) * s.n), 0)
          << elementkernels::IsaName(isa) << " differs between 1 and 8 threads";
      // The bound follows the largest entry of K x, because the terms are added in another order
      // than in the dense product and small entries can be differences of large ones.
      for (int i = 0; i < s.n; ++i)
        ASSERT_NEAR(one[i], expected[i], 1e-12 * scale) << elementkernels::IsaName(isa) << " DOF " << i;
      for (int p = solver.FreeCount(); p < s.n; ++p) ASSERT_EQ(one[s.order[p]], 0.0);
    }

    // The residual of the zero vector is b everywhere, fixed DOFs included.
    std::vector<double> zero(s.n, 0.0), r(s.n);
    solver.CalcResidual(zero, r);
    EXPECT_EQ(r, s.rhs);

    // Strictly lower + strictly upper element parts + the diagonal terms give the
    // element part of K x (no slip term, no clearing).
    const std::vector<double> kElements = s.DenseK(false);
    const std::vector<double> full = s.DenseProduct(kElements, x);
    std::vector<double> lower(s.n), upper(s.n);
    solver.CalcDLVect(x, lower);
    solver.CalcDUVect(x, upper);
    for (int i = 0; i < s.n; ++i) {
      double diagonalTerm = 0.0;
      // Every diagonal entry of Ke equals Ke[0][0], so K_ii x_i = D_i x_i without slips.
      diagonalTerm = kElements[static_cast<std::size_t>(i) * s.n + i] * x[i];
      ASSERT_NEAR(lower[i] + upper[i] + diagonalTerm, full[i], 1e-12 * scale) << i;
    }
  }
}

TEST(VoxelEqSolver8x3, DiagonalSlipPenaltyAndWeights) {
  VoxelSystem s(5, 4, 4);
  // The weight of a flag f is (f - 128) / 127, so 255 gives 1, 192 gives 64 / 127 and 128 gives 0.
  for (int v : {s.At(1, 1, 1), s.At(2, 1, 1), s.At(1, 2, 1)}) s.flags[v] = 255;
  s.flags[s.At(2, 2, 1)] = 128;  // weight 0
  s.flags[s.At(1, 1, 2)] = 192;  // weight 64/127
  s.Number();
  s.SetFree([](int, int) { return false; });
  SlipNode slip;
  slip.dof = 3 * s.voxelToNode[s.At(2, 2, 2)];
  slip.normal[0] = 0.6;
  slip.normal[1] = 0.8;
  s.slips.push_back(slip);
  s.slips.push_back(SlipNode());
  s.ComputeMatrices();
  VoxelEqSolver8x3 solver;
  s.Attach(solver);
  EXPECT_EQ(solver.SlipDofs(), (std::vector<int>{slip.dof}));
  // Normals are stored already scaled by the square root of ke[0], so a product of two stored
  // components carries the full penalty factor: x with x gives 0.36 * ke[0].
  EXPECT_NEAR(solver.SlipNormals()[0], 0.6 * std::sqrt(s.ke[0]), 1e-6);
  const std::vector<double> k = s.DenseK();
  for (int i = 0; i < s.n; ++i)
    EXPECT_NEAR(solver.Diagonal()[i], k[static_cast<std::size_t>(i) * s.n + i], 1e-3) << i;
  // The weight-0 element adds nothing: the node only it touches has a zero diagonal.
  EXPECT_EQ(solver.Diagonal()[3 * s.voxelToNode[s.At(3, 3, 2)]], 0.0);
  EXPECT_DOUBLE_EQ(solver.Weights()[solver.NodeElementSlot()[s.voxelToNode[s.At(1, 1, 2)]]], 64.0 / 127.0);

  // Element strain energy: half of u_e . (w Ke) u_e.
  const std::vector<double> u = RandomVector(s.n, 5);
  for (int p = 0; p < solver.ElementCount(); ++p) {
    const int v = solver.Elements()[p];
    const int corner[8] = {0, 1, 5, 6, 20, 21, 25, 26};
    double energy = 0.0;
    // Row r belongs to corner r / 3 and component r % 3, so r = 7 is the y component of corner 2.
    for (int r = 0; r < 24; ++r)
      for (int j = 0; j < 24; ++j)
        energy += 0.5 * s.Weight(v) * u[3 * s.voxelToNode[v + corner[r / 3]] + r % 3] * s.ke[24 * r + j] *
                  u[3 * s.voxelToNode[v + corner[j / 3]] + j % 3];
    // The absolute part covers the weight-0 element, whose energy is 0 and leaves no relative
    // margin.
    EXPECT_NEAR(solver.ElementStrainEnergy(p, u), energy, 1e-9 * std::abs(energy) + 1e-6);
  }

  // Relaxation and smoother settings.
  solver.SetRelaxationFactor(2.0);
  EXPECT_EQ(solver.Relaxation(), 1.7);
  solver.SetRelaxationFactor(0.05);
  EXPECT_EQ(solver.Relaxation(), 0.1);
  // Choosing type 8 replaces the factor set before by 2 / 3, so a caller's own factor has to be
  // set after the type.
  solver.SetSmootherType(8);
  EXPECT_DOUBLE_EQ(solver.Relaxation(), 2.0 / 3.0);
  solver.SetRelaxationFactor(0.385);
  EXPECT_EQ(solver.Relaxation(), 0.385);
}

// The reference norm is that of b - K p over the free DOFs, with p holding the prescribed values
// and zeros elsewhere. The initial guess stays out of it, so a good guess does not tighten the
// tolerance and a bad one does not loosen it.
TEST(VoxelEqSolver8x3, ToleranceReferenceIsTheResidualOfThePrescribedValues) {
  VoxelSystem s = RandomSystem(6, 5, 5, 3, 1.0, false);
  // Prescribed non-zero values at the fixed DOFs, an initial guess at the free ones.
  std::vector<double> guess = RandomVector(s.n, 9);
  s.solution = guess;
  VoxelEqSolver8x3 solver;
  s.Attach(solver, VoxelEqSolver8x3::kSmootherGS, 1e-3);
  const std::vector<double> k = s.DenseK();
  std::vector<double> prescribed = guess;
  for (int p = 0; p < s.freeCount; ++p) prescribed[s.order[p]] = 0.0;
  const std::vector<double> kp = s.DenseProduct(k, prescribed);
  double norm = 0.0;
  for (int p = 0; p < s.freeCount; ++p) {
    const int i = s.order[p];
    norm += (s.rhs[i] - kp[i]) * (s.rhs[i] - kp[i]);
  }
  norm = std::sqrt(norm);
  EXPECT_NEAR(solver.RhsNorm(), norm, 1e-12 * norm);
  EXPECT_NEAR(solver.AbsTolerance(), 1e-3 * norm, 1e-15 * norm);
  EXPECT_EQ(s.solution, guess);
}

TEST(VoxelEqSolver8x3, RelaxationsMatchTheirDenseForms) {
  VoxelSystem s = RandomSystem(6, 5, 5, 21, 0.8, true);
  // The sweeps and substitutions leave the slip term out of their row sums, hence the matrix
  // without it. The divisor d comes from the solver and does include it, so the two diagonals can
  // differ at slip nodes.
  const std::vector<double> k = s.DenseK(false);
  const std::vector<double> b = RandomVector(s.n, 4);
  for (Isa isa : SupportedIsas()) {
    VoxelEqSolver8x3 solver;
    s.Attach(solver);
    ASSERT_TRUE(solver.SetKernelIsa(isa));
    const std::vector<double>& d = solver.Diagonal();
    const double w = 0.8;
    std::vector<char> isFree(s.n, 0);
    for (int p = 0; p < s.freeCount; ++p) isFree[s.order[p]] = 1;
    // Sums row i over the columns [from, to): 0 and i give the part below the diagonal, i + 1 and
    // n the part above it, 0 and n the whole row.
    auto rowSum = [&](int i, const std::vector<double>& v, int from, int to) {
      double sum = 0.0;
      for (int j = from; j < to; ++j) sum += k[static_cast<std::size_t>(i) * s.n + j] * v[j];
      return sum;
    };

    // Forward sweep from zero: an exact forward substitution with D / w + L; the
    // free entries' previous values play no part, the fixed entries' values do.
    std::vector<double> x = RandomVector(s.n, 5);
    std::vector<double> expected = x;
    solver.ForwardGSRelaxation(b, x, w, true);
    // The free list ascends, so when row i is computed the free entries below it already have
    // their new values.
    for (int p = 0; p < s.freeCount; ++p) {
      const int i = s.order[p];
      expected[i] = w * (b[i] - rowSum(i, expected, 0, i)) / d[i];
    }
    for (int i = 0; i < s.n; ++i) ASSERT_NEAR(x[i], expected[i], 1e-10 * MaxAbs(expected)) << i;

    // Forward and backward sweeps on a given x, with all columns.
    std::vector<double> start = RandomVector(s.n, 6);
    x = start;
    expected = start;
    solver.ForwardGSRelaxation(b, x, w, false);
    for (int p = 0; p < s.freeCount; ++p) {
      const int i = s.order[p];
      expected[i] += w * (b[i] - rowSum(i, expected, 0, s.n)) / d[i];
    }
    for (int i = 0; i < s.n; ++i) ASSERT_NEAR(x[i], expected[i], 1e-9 * (1.0 + std::abs(expected[i]))) << i;
    // Carries on from the forward result. The reference is not reset either; it runs through the
    // free list backwards, so row i now sees new values above it.
    solver.BackwardGSRelaxation(b, x, w);
    for (int p = s.freeCount - 1; p >= 0; --p) {
      const int i = s.order[p];
      expected[i] += w * (b[i] - rowSum(i, expected, 0, s.n)) / d[i];
    }
    for (int i = 0; i < s.n; ++i) ASSERT_NEAR(x[i], expected[i], 1e-9 * (1.0 + std::abs(expected[i]))) << i;

    // Substitutions: y = (D + L)^-1 r, z = (D + U)^-1 r and z = y - (D)^-1 U z.
    std::vector<double> y(s.n, 0.0), z(s.n, 0.0), ey(s.n, 0.0), ez(s.n, 0.0);
    // y and z start at zero, so the fixed columns drop out and the triangular solves act on the
    // free DOFs alone.
    solver.ForwardSubstitute(d, b, y);
    for (int p = 0; p < s.freeCount; ++p) {
      const int i = s.order[p];
      ey[i] = (b[i] - rowSum(i, ey, 0, i)) / d[i];
    }
    solver.BackwardSubstitute(d, b, z);
    for (int p = s.freeCount - 1; p >= 0; --p) {
      const int i = s.order[p];
      ez[i] = (b[i] - rowSum(i, ez, i + 1, s.n)) / d[i];
    }
    for (int i = 0; i < s.n; ++i) {
      ASSERT_NEAR(y[i], ey[i], 1e-10 * MaxAbs(ey)) << i;
      ASSERT_NEAR(z[i], ez[i], 1e-10 * MaxAbs(ez)) << i;
    }
    std::vector<double> zn(s.n, 0.0), ezn(s.n, 0.0);
    // The input y counts as already divided by D. Run after ForwardSubstitute, this gives (D +
    // U)^-1 D (D + L)^-1 b, the symmetric Gauss-Seidel form, without a separate multiplication by
    // D.
    solver.BackwardSubstituteN(d, y, zn);
    for (int p = s.freeCount - 1; p >= 0; --p) {
      const int i = s.order[p];
      ezn[i] = ey[i] - rowSum(i, ezn, i + 1, s.n) / d[i];
    }
    for (int i = 0; i < s.n; ++i) ASSERT_NEAR(zn[i], ezn[i], 1e-10 * MaxAbs(ezn)) << i;
  }

  // Jacobi: from zero x = w b / D; otherwise x += w (b - K x) / D (slips included).
  VoxelEqSolver8x3 solver;
  s.Attach(solver, VoxelEqSolver8x3::kSmootherJacobi);
  const std::vector<double>& d = solver.Diagonal();
  const std::vector<double> kFull = s.DenseK(true);
  std::vector<double> x = RandomVector(s.n, 8), scratch(s.n);
  const std::vector<double> start = x;
  solver.JacobiRelaxation(b, x, scratch, 0.5, true);
  for (int p = 0; p < s.freeCount; ++p) EXPECT_DOUBLE_EQ(x[s.order[p]], 0.5 * b[s.order[p]] / d[s.order[p]]);
  for (int p = s.freeCount; p < s.n; ++p) EXPECT_EQ(x[s.order[p]], start[s.order[p]]);
  x = start;
  solver.JacobiRelaxation(b, x, scratch, 0.5, false);
  // Taken from start, because Jacobi uses the old values in each row and x has been overwritten by
  // now.
  const std::vector<double> kx = s.DenseProduct(kFull, start);
  for (int p = 0; p < s.freeCount; ++p) {
    const int i = s.order[p];
    EXPECT_NEAR(x[i], start[i] + 0.5 * (b[i] - kx[i]) / d[i], 1e-9 * (1.0 + std::abs(start[i])));
  }
}

TEST(VoxelEqSolver8x3, SmootherDispatch) {
  VoxelSystem s = RandomSystem(5, 5, 5, 31, 1.0, false);
  const std::vector<double> b = RandomVector(s.n, 2);
  struct Case {
    int type;
    bool pre, zeroStart;
  };
  const Case cases[] = {
      {24, true, true}, {24, false, true}, {0, true, false}, {16, true, true}, {16, false, true}};
  for (const Case& c : cases) {
    // Two solvers with equal settings run the same sweeps in the same order, so the results must
    // be equal without a tolerance.
    VoxelEqSolver8x3 smoothed, manual;
    s.Attach(smoothed, c.type);
    s.Attach(manual, c.type);
    std::vector<double> x = RandomVector(s.n, 3), y = x;
    smoothed.Smoother(b, x, c.pre, c.zeroStart);
    const double w = manual.Relaxation();
    // Type 16 sweeps forward, then backward, in both the pre and the post case, but takes the zero
    // start in the pre case alone.
    if (c.type == 16) {
      manual.ForwardGSRelaxation(b, y, w, c.pre && c.zeroStart);
      manual.BackwardGSRelaxation(b, y, w);
    } else if (c.pre) {
      manual.ForwardGSRelaxation(b, y, w, c.zeroStart);
    } else {
      manual.BackwardGSRelaxation(b, y, w);
    }
    EXPECT_EQ(x, y) << c.type << " " << c.pre << " " << c.zeroStart;
  }
}

// The stiffened product minus the plain one isolates the geometric term, which is compared with a
// direct sum over the elements. The stress comes from the solution vector set before Attach, not
// from x, the vector being multiplied.
TEST(VoxelEqSolver8x3, StressStiffeningAddsTheGeometricTerm) {
  VoxelSystem s = RandomSystem(5, 4, 4, 41, 1.0, false);
  VoxelEqSolver8x3 solver;
  s.solution = RandomVector(s.n, 12);
  s.Attach(solver);
  const std::vector<double> x = RandomVector(s.n, 13);
  std::vector<double> plain(s.n), stiffened(s.n);
  solver.CalcAVect(x, plain);
  solver.SetStressStiffening(true);
  solver.CalcAVect(x, stiffened);
  solver.SetStressStiffening(false);

  // Reference: per element sigma = S u_e (S the point-mean stress matrix), then
  // G[k][m] = sum_i NiNj[k][m][i] sigma_i and the term w G u per component.
  std::vector<double> expected(s.n, 0.0);
  const int nx = s.nx, nxy = s.nx * s.ny;
  const int corner[8] = {0, 1, nx, nx + 1, nxy, nxy + 1, nxy + nx, nxy + nx + 1};
  const double* stress = s.element.PointMeanStressMatrix();
  for (int v : s.elements) {
    double sigma[6] = {};
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 24; ++j)
        sigma[i] += stress[24 * i + j] * s.solution[3 * s.voxelToNode[v + corner[j / 3]] + j % 3];
    for (int a = 0; a < 8; ++a)
      for (int c = 0; c < 3; ++c) {
        // Corners a and m are coupled by one number g for the three components, so x, y and z do
        // not mix. The six factors for a = 1, m = 2 start at (8 * 1 + 2) * 6 = 60 in ninj.
        double sum = 0.0;
        for (int m = 0; m < 8; ++m) {
          double g = 0.0;
          for (int i = 0; i < 6; ++i) g += s.ninj[(8 * a + m) * 6 + i] * sigma[i];
          sum += g * x[3 * s.voxelToNode[v + corner[m]] + c];
        }
        expected[3 * s.voxelToNode[v + corner[a]] + c] += s.Weight(v) * sum;
      }
  }
  for (int p = solver.FreeCount(); p < s.n; ++p) expected[s.order[p]] = 0.0;
  const double scale = MaxAbs(expected);
  // With a zero reference the comparison below would hold even if the switch did nothing.
  ASSERT_GT(scale, 0.0);
  // Subtracting two nearly equal products leaves rounding errors on the scale of the plain one,
  // which the second part of the bound allows for.
  for (int i = 0; i < s.n; ++i)
    EXPECT_NEAR(stiffened[i] - plain[i], expected[i], 1e-9 * scale + 1e-12 * MaxAbs(plain)) << i;
}

}  // namespace
