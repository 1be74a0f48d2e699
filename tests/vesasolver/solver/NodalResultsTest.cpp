// Per-node results, their maxima and sampling on small grids whose every node is
// prescribed by a linear displacement field, so each value is known in closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "SolverTestModel.h"
#include "tests/support/ThreadCount.h"
#include "vesasolver/solver/VoxelESASolver3D.h"

namespace {

using solvertest::Constraint;
using solvertest::Load;
using solvertest::Model;

constexpr double kE = 2e11;
constexpr double kNu = 0.3;

// u = (a x + b y, c y + d z, e z + f x): strains a, c, e and shears b, d, f.
struct Field {
  double a = 1e-3, b = 2e-4, c = -3e-4, d = 5e-4, e = 4e-4, f = -1e-4;
  void At(const double p[3], double u[3]) const {
    u[0] = a * p[0] + b * p[1];
    u[1] = c * p[1] + d * p[2];
    u[2] = e * p[2] + f * p[0];
  }
  void Strain(double s[6]) const {
    const double v[6] = {a, c, e, b, d, f};
    std::copy(v, v + 6, s);
  }
  void Stress(double s[6]) const {
    const double lambda = kE * kNu / ((1 + kNu) * (1 - 2 * kNu)), mu = kE / (2 * (1 + kNu));
    const double trace = a + c + e;
    const double v[6] = {lambda * trace + 2 * mu * a, lambda * trace + 2 * mu * c, lambda * trace + 2 * mu * e,
                         mu * b, mu * d, mu * f};
    std::copy(v, v + 6, s);
  }
  double VonMises() const {
    double s[6];
    Stress(s);
    return std::sqrt(0.5 * ((s[0] - s[1]) * (s[0] - s[1]) + (s[1] - s[2]) * (s[1] - s[2]) +
                            (s[2] - s[0]) * (s[2] - s[0]) + 6 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5])));
  }
  double Mean() const {
    double s[6];
    Stress(s);
    return (s[0] + s[1] + s[2]) / 3;
  }
  double EquivalentStrain() const {
    return 2.0 / 9.0 * std::sqrt(1.5 * (b * b + d * d + f * f) + (a - c) * (a - c) + (c - e) * (c - e) + (e - a) * (e - a));
  }
  double EnergyDensity() const {
    double s[6], g[6];
    Stress(s);
    Strain(g);
    double sum = 0;
    for (int q = 0; q < 6; ++q) sum += s[q] * g[q];
    return 0.5 * sum;
  }
};

// Grid 8 x 6 x 5 (h = 0.5, origin (0.5, -1, 2)) with the elements (1..2, 1..2, 1);
// element (2, 2, 1) is partly full (flag 192). Every node is fixed to the field.
struct PrescribedBlock : Model {
  Field field;
  const double w = 64.0 / 127.0;
  PrescribedBlock() : Model(8, 6, 5, 0.5, 0.5, -1.0, 2.0) {
    Fill(1, 3, 1, 3, 1, 2, 255);
    flags[At(2, 2, 1)] = 192;
    Create(1, kE, kNu);
    for (int k = 1; k <= 2; ++k)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) {
          double p[3], u[3];
          Point(i, j, k, p);
          field.At(p, u);
          for (int axis = 1; axis <= 3; ++axis) AddPerNode(Constraint(axis), {At(i, j, k)}, 7, u[axis - 1]);
        }
    EXPECT_TRUE(Solve());
  }
  void Point(double i, double j, double k, double p[3]) const {
    p[0] = origin[0] + i * h;
    p[1] = origin[1] + j * h;
    p[2] = origin[2] + k * h;
  }
  // Only the partly full element meets the nodes above its far corner column.
  static bool PartialOnly(int i, int j) { return i == 3 && j == 3; }
  static bool HasPartial(int i, int j) { return i >= 2 && j >= 2; }
  int FullCells(int i, int j) const {
    int n = 0;
    for (int x = i - 1; x <= i; ++x)
      for (int y = j - 1; y <= j; ++y)
        if (x >= 1 && x <= 2 && y >= 1 && y <= 2 && !(x == 2 && y == 2)) ++n;
    return n;
  }
};

TEST(VoxelNodalResults, CodesOnAPrescribedLinearField) {
  PrescribedBlock m;
  const std::vector<int> map = m.NodeMap();
  ASSERT_EQ(m.NodeCount(), 18);
  const Field& f = m.field;
  double sigma[6], eps[6];
  f.Stress(sigma);
  f.Strain(eps);
  const auto u = m.Result('4');
  const auto ux = m.Result('1'), uy = m.Result('2'), uz = m.Result('3');
  const auto mises = m.Result('G'), mean = m.Result('H'), stress = m.Result('O');
  const auto equivalent = m.Result('W'), strain = m.Result('_'), energy = m.Result('a');
  const auto stressFloat = m.ResultFloat('O');
  const auto equivalentFloat = m.ResultFloat('W');
  EXPECT_EQ(u.size(), 54u);
  EXPECT_EQ(stress.size(), 108u);
  EXPECT_EQ(strain.size(), 108u);
  const double w = m.w;
  for (int k = 1; k <= 2; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        const int n = map[m.At(i, j, k)];
        ASSERT_GE(n, 0);
        double p[3], exact[3];
        m.Point(i, j, k, p);
        f.At(p, exact);
        for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(u[3 * n + a], exact[a]);
        EXPECT_EQ(ux[n], u[3 * n]);
        EXPECT_EQ(uy[n], u[3 * n + 1]);
        EXPECT_EQ(uz[n], u[3 * n + 2]);

        // Every node is fixed, so every element is evaluated at its weight: the
        // partly full element's stress is w sigma, which the weighting of 'O' undoes.
        const int full = m.FullCells(i, j);
        const bool partial = PrescribedBlock::HasPartial(i, j);
        const double vm = PrescribedBlock::PartialOnly(i, j) ? w * f.VonMises() : f.VonMises();
        EXPECT_NEAR(mises[n], vm, 1e-9 * f.VonMises()) << i << j << k;
        const double meanExpected = (full * f.Mean() + (partial ? w * w * f.Mean() : 0.0)) / (full + (partial ? w : 0.0));
        EXPECT_NEAR(mean[n], meanExpected, 1e-9 * std::abs(f.Mean()));
        for (int q = 0; q < 6; ++q) {
          EXPECT_NEAR(stress[6 * n + q], sigma[q], 1e-9 * f.VonMises()) << q;
          EXPECT_NEAR(strain[6 * n + q], eps[q], 1e-12) << q;
          EXPECT_NEAR(stressFloat[6 * n + q], sigma[q], 1e-6 * f.VonMises()) << q;
        }
        EXPECT_NEAR(equivalent[n], f.EquivalentStrain(), 1e-12);
        EXPECT_NEAR(equivalentFloat[n], f.EquivalentStrain(), 1e-6 * f.EquivalentStrain());
        const double density = PrescribedBlock::PartialOnly(i, j) ? w * f.EnergyDensity() : f.EnergyDensity();
        EXPECT_NEAR(energy[n], density, 1e-9 * f.EnergyDensity()) << i << j << k;
      }

  double largest = 0.0, largestX = 0.0;
  for (int n = 0; n < 18; ++n) {
    largest = std::max(largest, std::hypot(u[3 * n], u[3 * n + 1], u[3 * n + 2]));
    largestX = std::max(largestX, std::abs(u[3 * n]));
  }
  EXPECT_DOUBLE_EQ(m.api->GetResultMax(m.solver, '4'), largest);
  EXPECT_EQ(m.api->GetResultMax(m.solver, '1'), largestX);
  EXPECT_NEAR(m.api->GetResultMax(m.solver, 'G'), *std::max_element(mises.begin(), mises.end()), 0.0);
  EXPECT_EQ(m.api->GetResultMax(m.solver, 'O'), 0.0);

  // Every node fixed: no residual anywhere.
  for (double r : m.Result(VoxelESASolver3D::kResidualCode)) EXPECT_EQ(r, 0.0);

  // An unknown code: one value per node in size, nothing written, maximum 0.
  EXPECT_EQ(m.api->GetResultSize(m.solver, 'Z'), 18);
  std::vector<double> untouched(18, -3.0);
  m.api->GetResult(m.solver, 'Z', untouched.data());
  for (double v : untouched) EXPECT_EQ(v, -3.0);
  EXPECT_EQ(m.api->GetResultMax(m.solver, 'Z'), 0.0);

  // Nodal results pair values with node voxels; the node map leaves other voxels.
  std::vector<int> voxels(18, -1);
  std::vector<double> values(18);
  m.api->GetNodalResult(m.solver, 'G', voxels.data(), values.data());
  EXPECT_EQ(values, mises);
  for (int n = 0; n < 18; ++n) EXPECT_EQ(map[voxels[n]], n);
  EXPECT_EQ(map[m.At(0, 0, 0)], -1);
  EXPECT_EQ(map[m.At(4, 1, 1)], -1);
}

// The von Mises stress and the energy density taken in one pass are the same
// bits as the two results taken alone, on a clamped, loaded beam of mixed fill
// with holes: element counts that leave groups of fewer than four, nodes of
// partly full and marked cells, and thread ranges that split the beam.
TEST(VoxelNodalResults, StressAndEnergyInOnePassEqualTheSeparateResults) {
  for (int threads : {1, 3, testthreads::AllCores()}) {
    testthreads::RunWithThreads(threads, [threads] {
      Model m(15, 6, 6, 0.01);
      std::mt19937 rng(5);
      std::uniform_int_distribution<int> flag(129, 255);
      for (int k = 1; k < 5; ++k)
        for (int j = 1; j < 5; ++j)
          for (int i = 1; i < 14; ++i)
            if (i < 2 || (i * 7 + j * 3 + k) % 11 != 0) m.flags[m.At(i, j, k)] = static_cast<std::uint8_t>(flag(rng));
      m.Create(89, kE, kNu, 7850.0, 1e-9);
      const std::vector<int> clamp = m.Box(0, 1, 1, 5, 1, 5);
      for (int axis = 1; axis <= 3; ++axis)
        m.api->AddBoundaryValues(m.solver, Constraint(axis), static_cast<int>(clamp.size()), clamp.data(), 0.0);
      m.AddPerNode(Load(3), m.Box(13, 14, 1, 5, 1, 5), 2, -1e6);
      m.AddPerNode(Load(2), m.Box(13, 14, 1, 5, 1, 5), 2, 3e5);
      ASSERT_TRUE(m.Solve());

      const int n = m.NodeCount();
      ASSERT_GT(n, 100);
      std::vector<int> voxels(n, -1), separateVoxels(n, -2);
      std::vector<double> mises(n, -1.0), energy(n, -1.0), separate(n, -2.0);
      m.api->GetNodalStressAndEnergy(m.solver, voxels.data(), mises.data(), energy.data());
      m.api->GetNodalResult(m.solver, 'G', separateVoxels.data(), separate.data());
      EXPECT_EQ(voxels, separateVoxels) << threads;
      EXPECT_EQ(mises, separate) << threads;
      EXPECT_EQ(energy, m.Result('a')) << threads;
      EXPECT_GT(*std::max_element(mises.begin(), mises.end()), 0.0);
      EXPECT_GT(*std::max_element(energy.begin(), energy.end()), 0.0);
    });
  }
}

TEST(VoxelNodalResults, LargestVonMisesUsesTheSameWeightTestAsTheNodes) {
  // One element about half full (w < 0.9 and w^2 < 0.5 at every node): each node
  // reports the element's stress, and the largest value is one of them.
  Model m(3, 3, 3, 1.0);
  m.flags[0] = 191;
  m.Create(1, kE, kNu);
  Field f;
  for (int c = 0; c < 8; ++c) {
    const double p[3] = {double(c & 1), double((c >> 1) & 1), double(c >> 2)};
    double u[3];
    f.At(p, u);
    for (int axis = 1; axis <= 3; ++axis)
      m.AddPerNode(Constraint(axis), {m.At(c & 1, (c >> 1) & 1, c >> 2)}, 7, u[axis - 1]);
  }
  ASSERT_TRUE(m.Solve());
  const double w = 63.0 / 127.0;
  const auto mises = m.Result('G');
  for (double v : mises) EXPECT_NEAR(v, w * f.VonMises(), 1e-9 * f.VonMises());
  EXPECT_DOUBLE_EQ(m.api->GetResultMax(m.solver, 'G'), *std::max_element(mises.begin(), mises.end()));
}

TEST(VoxelNodalResults, NodeOfOneUnmarkedPartlyFullCellScalesOnlyTheTensor) {
  // A clamped bar of full elements ending in one partly full element (w = 63/127)
  // that touches no loaded or fixed node, so it is evaluated at full stiffness.
  // Its far corner node has that element as its only cell: the von Mises value
  // there is the element's own (w^2 weighting cancels), while the tensor's
  // weighting (sum of w sigma over sum of w^2) leaves it divided by w. The two
  // results are thus deliberately not the same stress at such a node.
  Model m(11, 4, 4, 0.01);
  m.Fill(1, 9, 1, 3, 1, 3, 255);
  m.flags[m.At(8, 2, 2)] = 191;
  m.Create(1, kE, kNu);
  for (int axis = 1; axis <= 3; ++axis) m.AddPerNode(Constraint(axis), m.Box(1, 2, 1, 4, 1, 4), 7, 0.0);
  m.AddPerNode(Load(3), m.Box(9, 10, 1, 3, 1, 4), 7, -1e3);
  ASSERT_TRUE(m.Solve());
  const double w = 63.0 / 127.0;
  const std::vector<int> map = m.NodeMap();
  const auto mises = m.Result('G'), stress = m.Result('O');
  auto tensorVonMises = [&](int n) {
    const double* s = &stress[6 * static_cast<std::size_t>(n)];
    return std::sqrt(0.5 * ((s[0] - s[1]) * (s[0] - s[1]) + (s[1] - s[2]) * (s[1] - s[2]) +
                            (s[2] - s[0]) * (s[2] - s[0]) + 6 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5])));
  };
  const int corner = map[m.At(9, 3, 3)];
  ASSERT_GE(corner, 0);
  ASSERT_GT(mises[corner], 0.0);
  EXPECT_NEAR(tensorVonMises(corner) * w, mises[corner], 1e-9 * mises[corner]);
  // A node whose cells are all full and unmarked reports, in both results, means
  // over the same cells: the von Mises value of the mean tensor is at most the
  // mean of the von Mises values (the von Mises stress is a norm), and well
  // below it on the neutral axis, where the bending stresses of the cells cancel.
  const int inner = map[m.At(5, 2, 2)];
  ASSERT_GE(inner, 0);
  EXPECT_LE(tensorVonMises(inner), mises[inner] * (1 + 1e-12));
}

TEST(VoxelNodalResults, SamplingAtNodesBetweenThemAndAwayFromThem) {
  PrescribedBlock m;
  const Field& f = m.field;
  double sigma[6];
  f.Stress(sigma);
  struct Probe {
    double i, j, k;
  };
  // On a node, inside an element, on an element face.
  const Probe inside[] = {{2, 2, 1}, {1.5, 1.25, 1.7}, {3, 2.5, 1.5}, {1.0, 1.0, 2.0}};
  for (const Probe& q : inside) {
    double p[3], exact[3];
    m.Point(q.i, q.j, q.k, p);
    f.At(p, exact);
    double u[3] = {}, uy = 0.0, s[6] = {};
    m.api->SampleResult(m.solver, '4', u, 1, p);
    m.api->SampleResult(m.solver, '2', &uy, 1, p);
    m.api->SampleResult(m.solver, 'O', s, 1, p);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(u[a], exact[a], 1e-15) << q.i << " " << q.j << " " << q.k;
    EXPECT_NEAR(uy, exact[1], 1e-15);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(s[c], sigma[c], 1e-9 * f.VonMises());
    float single[6] = {};
    m.api->SampleResultFloat(m.solver, 'O', single, 1, p);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(single[c], sigma[c], 1e-6 * f.VonMises());
  }

  // Several points in one call, one of them in a cell without a corner node (the
  // nearest node within two voxels, (3, 1, 1), answers) and one outside the grid.
  double points[9];
  m.Point(2, 1, 1, points);
  m.Point(4.2, 1.1, 1.1, points + 3);
  m.Point(-0.5, 1, 1, points + 6);
  double u[9];
  std::fill(u, u + 9, 7.0);
  m.api->SampleResult(m.solver, '4', u, 3, points);
  double node[3], expected[3];
  m.Point(2, 1, 1, node);
  f.At(node, expected);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(u[a], expected[a], 1e-15);
  m.Point(3, 1, 1, node);
  f.At(node, expected);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(u[3 + a], expected[a], 1e-15);
  for (int a = 6; a < 9; ++a) EXPECT_EQ(u[a], 0.0);

  // Beyond two voxels of every node: zeros.
  double far[3], value = 7.0;
  m.Point(7.5, 1.0, 1.0, far);
  m.api->SampleResult(m.solver, 'G', &value, 1, far);
  EXPECT_EQ(value, 0.0);
}

TEST(VoxelNodalResults, InterpolationWeightsOfAShiftedPoint) {
  PrescribedBlock m;
  auto* s = static_cast<VoxelESASolver3D*>(m.solver);
  const std::vector<int> map = m.NodeMap();
  int nodes[8];
  double weights[8];
  std::fill(nodes, nodes + 8, -1);
  std::fill(weights, weights + 8, -1.0);
  // (2.75, 1.5, 1.5) shifted by -0.5, and by a further -0.5 along x: node (1, 1, 1)
  // with the fraction 0.75 towards (2, 1, 1).
  const double point[3] = {2.75, 1.5, 1.5};
  ASSERT_TRUE(s->InterpolationWeights(point, nodes, weights, 0));
  EXPECT_EQ(nodes[0], map[m.At(1, 1, 1)] + 1);
  EXPECT_EQ(nodes[1], map[m.At(2, 1, 1)] + 1);
  EXPECT_DOUBLE_EQ(weights[0], 0.25);
  EXPECT_DOUBLE_EQ(weights[1], 0.75);
  for (int t = 2; t < 8; ++t) EXPECT_EQ(weights[t], 0.0);
  const double outside[3] = {-1.0, 1.0, 1.0};
  EXPECT_FALSE(s->InterpolationWeights(outside, nodes, weights, -1));
}

TEST(VoxelNodalResults, ResidualMagnitudesMatchTheSolversResidual) {
  // A loose tolerance leaves a residual worth measuring.
  Model m(12, 5, 5, 0.01);
  m.Fill(1, 11, 1, 4, 1, 4, 255);
  m.Create(1, kE, kNu, 7850.0, 0.2);
  const std::vector<int> clamp = m.Box(0, 1, 1, 4, 1, 4);
  for (int axis = 1; axis <= 3; ++axis)
    m.api->AddBoundaryValues(m.solver, Constraint(axis), static_cast<int>(clamp.size()), clamp.data(), 0.0);
  m.AddPerNode(Load(3), m.Box(10, 11, 1, 4, 1, 4), 2, -1e6);
  ASSERT_TRUE(m.Solve());
  const auto residual = m.Result(VoxelESASolver3D::kResidualCode);
  double sum = 0.0;
  for (double r : residual) {
    EXPECT_GE(r, 0.0);
    sum += r * r;
  }
  const double reported = static_cast<VoxelESASolver3D*>(m.solver)->EquationSolver()->Residual();
  EXPECT_GT(reported, 0.0);
  EXPECT_NEAR(std::sqrt(sum) / reported, 1.0, 1e-6);
}

}  // namespace
