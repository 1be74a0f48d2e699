// The one-layer voxel solver, created and driven through entry 0 of the solver table,
// against plane-stress closed forms and beam theory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "SolverTestModel.h"
#include "vesasolver/solver/EsaSolverApi.h"
#include "vesasolver/kernels/QuadElement.h"
#include "vesasolver/solver/VoxelESASolver2D.h"

namespace {

using solvertest::Constraint;
using solvertest::Load;

constexpr double kE = 2e11;
constexpr double kNu = 0.3;

// A grid with a layer normal to `axis`; in-layer coordinates (a, b) along the first
// and second in-layer axis, c along the normal.
struct Layer2D {
  int axis;
  int n[3];
  double h;
  std::vector<std::uint8_t> flags;
  EsaSolverApi* api = GetEsaSolverTable();
  VoxelESASolver* handle = nullptr;
  VoxelESASolver2D* solver = nullptr;

  // width x height in the layer, depth voxels along the normal.
  Layer2D(int normal, int width, int height, int depth, double size) : axis(normal), h(size) {
    const int first = normal == 0 ? 1 : 0, second = normal == 2 ? 1 : 2;
    n[first] = width;
    n[second] = height;
    n[normal] = depth;
    flags.assign(static_cast<std::size_t>(n[0]) * n[1] * n[2], 0);
  }
  Layer2D(const Layer2D&) = delete;
  Layer2D& operator=(const Layer2D&) = delete;
  ~Layer2D() { api->DestroySolver(handle); }

  int First() const { return axis == 0 ? 1 : 0; }
  int Second() const { return axis == 2 ? 1 : 2; }
  int Voxel(int a, int b, int c) const {
    int g[3];
    g[First()] = a;
    g[Second()] = b;
    g[axis] = c;
    return g[0] + n[0] * (g[1] + n[1] * g[2]);
  }

  void Create(int layer) {
    handle = api->CreateSolver2D(flags.data(), h, n[0], n[1], n[2], axis, layer, nullptr);
    solver = dynamic_cast<VoxelESASolver2D*>(handle);
  }

  void Initialize(double tolerance = 1e-10) {
    api->SetMaterial(handle, 7850.0, kE, kNu, 4.5e8);
    api->Initialize(handle, -1, 1, 0);
    api->SetTolerance(handle, tolerance);
  }

  // Records of one code and extent on the listed voxels.
  void Add(int code, const std::vector<int>& voxels, int extent, double value) {
    std::vector<int> sub(voxels.size(), 32 * extent);
    api->AddBoundaryValuesPerNode(handle, code, static_cast<int>(voxels.size()), voxels.data(), sub.data(), value);
  }

  // Displacement of node number `node` along the first (0) or second (1) axis.
  double U(int node, int component) const { return solver->Solution()[2 * node + component]; }
};

// Face extents of a world axis: minus face, plus face.
int MinusFace(int worldAxis) { return 2 * worldAxis + 1; }
int PlusFace(int worldAxis) { return 2 * worldAxis + 2; }

TEST(VoxelSolver2D, CreateClampsTheLayerAndSelectsItsVoxels) {
  struct Case {
    int axis, layer, depth, expected;
  };
  const Case cases[] = {{2, 0, 10, 2}, {2, 100, 10, 7}, {0, 5, 6, 3}, {1, -4, 9, 2}, {1, 4, 9, 4}, {2, 3, 4, 1}};
  for (const Case& c : cases) {
    Layer2D m(c.axis, 5, 5, c.depth, 0.1);
    // One solid voxel in every layer; only the chosen layer's becomes an element.
    for (int k = 0; k < c.depth; ++k) m.flags[m.Voxel(1, 1, k)] = 255;
    m.Create(c.layer);
    ASSERT_NE(m.solver, nullptr);
    EXPECT_EQ(m.solver->Layer(), c.expected) << "axis " << c.axis << " layer " << c.layer;
    m.Initialize();
    ASSERT_EQ(m.api->GetElementCount(m.handle), 1);
    int element = -1;
    m.api->GetElementVoxels(m.handle, &element);
    EXPECT_EQ(element, m.Voxel(1, 1, c.expected));
    EXPECT_EQ(m.solver->GetDimension(), 2);
  }
}

TEST(VoxelSolver2D, NoFlagsOrNoSuchLayerGiveNoSolverAndLeaveTheGridAlone) {
  EsaSolverApi* api = GetEsaSolverTable();
  EXPECT_EQ(api->CreateSolver2D(nullptr, 0.1, 8, 8, 8, 2, 3, nullptr), nullptr);
  std::vector<std::uint8_t> flags(8 * 8 * 8, 255);
  const std::vector<std::uint8_t> before = flags;
  // Axis outside 0 to 2, a grid too thin for any layer, a voxel size that is no size.
  EXPECT_EQ(api->CreateSolver2D(flags.data(), 0.1, 8, 8, 8, 3, 3, nullptr), nullptr);
  EXPECT_EQ(api->CreateSolver2D(flags.data(), 0.1, 8, 8, 2, 2, 3, nullptr), nullptr);
  EXPECT_EQ(api->CreateSolver2D(flags.data(), 0.0, 8, 8, 8, 2, 3, nullptr), nullptr);
  EXPECT_EQ(flags, before);
  EXPECT_THROW(VoxelESASolver2D(flags.data(), 8, 8, 8, 0.1, nullptr, -1, 3), std::invalid_argument);
  // The null-safe entries accept the null handle a failed creation gives.
  api->SetTolerance(nullptr, 1e-6);
  api->SetMaterial(nullptr, 1.0, 1.0, 0.3, 1.0);
  api->DestroySolver(nullptr);
}

TEST(VoxelSolver2D, NumbersTheLayerNodesAndRefusesElementsAtItsFarEnd) {
  Layer2D m(2, 6, 5, 6, 0.1);
  for (int b = 1; b <= 2; ++b)
    for (int a = 1; a <= 3; ++a) m.flags[m.Voxel(a, b, 2)] = 255;
  m.flags[m.Voxel(1, 1, 3)] = 255;  // another layer: not an element, its corners no nodes
  m.Create(2);
  m.Initialize();
  const VoxelESASolver2D& s = *m.solver;
  ASSERT_EQ(s.LayerNodeCount(), 4 * 3);
  EXPECT_EQ(s.GetDofCount(), 2 * (12 + 1));
  EXPECT_EQ(s.GetLayerSize(1), 6);
  EXPECT_EQ(s.GetLayerSize(0), 5);
  int node = 0;
  for (int b = 1; b <= 3; ++b)
    for (int a = 1; a <= 4; ++a) {
      ++node;
      EXPECT_EQ(s.NodeToVoxel()[node], m.Voxel(a, b, 2));
      EXPECT_EQ(s.GetNodeCoordinate(1, node), a);
      EXPECT_EQ(s.GetNodeCoordinate(0, node), b);
      const bool solid = a <= 3 && b <= 2;
      EXPECT_EQ(m.flags[m.Voxel(a, b, 2)], solid ? 255 : 48);
    }
  EXPECT_EQ(s.GetNodeCoordinate(1, 0), -1);
  EXPECT_EQ(s.GetNodeCoordinate(1, 13), -1);
  EXPECT_EQ(m.flags[m.Voxel(2, 1, 3)], 0);

  Layer2D edge(2, 6, 5, 6, 0.1);
  edge.flags[edge.Voxel(5, 1, 2)] = 255;
  edge.flags[edge.Voxel(1, 1, 2)] = 255;
  const std::vector<std::uint8_t> before = edge.flags;
  edge.Create(2);
  EXPECT_THROW(edge.Initialize(), std::invalid_argument);
  EXPECT_EQ(edge.flags, before);
}

TEST(VoxelSolver2D, BoundaryRecordsLoadsAndMassForcesInTheLayer) {
  const double h = 0.1;
  Layer2D m(1, 6, 5, 6, h);  // layer normal to y: first axis x, second axis z
  for (int b = 1; b <= 2; ++b)
    for (int a = 1; a <= 3; ++a) m.flags[m.Voxel(a, b, 2)] = (a == 2 && b == 2) ? 192 : 255;
  m.Create(2);
  m.Initialize();
  VoxelESASolver2D& s = *m.solver;
  auto node = [&](int a, int b) { return s.VoxelToNode()[m.Voxel(a, b, 2)]; };

  // Loads on z (the second axis): a right side (x+ face), a node, a whole square
  // (y+ face, across the layer) and the four corners of a voxel.
  m.Add(Load(3), {m.Voxel(3, 1, 2)}, PlusFace(0), 100.0);
  m.Add(Load(3), {m.Voxel(1, 1, 2)}, 7, 5.0);
  m.Add(Load(3), {m.Voxel(2, 2, 2)}, PlusFace(1), 40.0);
  m.Add(Load(3), {m.Voxel(1, 2, 2)}, 8, 8.0);
  // Constraints: the corners of a voxel on x (extent 8), a lower side (z- face) on z,
  // and one on y, across the layer, which fixes nothing.
  m.api->AddBoundaryValues(m.handle, Constraint(1), 1, std::vector<int>{m.Voxel(1, 1, 2)}.data(), 2e-6);
  m.Add(Constraint(3), {m.Voxel(3, 1, 2)}, MinusFace(2), 0.0);
  m.Add(Constraint(2), {m.Voxel(2, 1, 2)}, 8, 0.0);
  const double g[3] = {0.0, -9.81, 3.0};  // y across the layer, z in it
  m.api->AddBodyForce(m.handle, g);
  s.SetInitialSolution(0, nullptr, nullptr);
  s.AssembleSystem();

  const std::vector<double>& rhs = s.RightHandSide();
  const std::vector<double>& u = s.Solution();
  const double mass = 7850.0 * h * h * h / 4.0;
  double weights[3][4] = {};  // per node (b, a): sum of the weights of its elements
  for (int b = 1; b <= 2; ++b)
    for (int a = 1; a <= 3; ++a)
      for (int c = 0; c < 4; ++c) weights[b + (c >> 1) - 1][a + (c & 1) - 1] += (a == 2 && b == 2) ? 64.0 / 127 : 1.0;
  for (int b = 1; b <= 3; ++b)
    for (int a = 1; a <= 4; ++a) {
      const int nd = node(a, b);
      ASSERT_GT(nd, 0);
      const bool xFixed = (a <= 2 && b <= 2);
      const bool zFixed = (b == 1 && a >= 3);
      double expected = mass * 3.0 * weights[b - 1][a - 1];
      if (a == 4 && b <= 2) expected += 100.0 * h * h / 2;
      if (a == 1 && b == 1) expected += 5.0;
      if (a >= 2 && a <= 3 && b >= 2) expected += 40.0 * h * h / 4;
      if (a <= 2 && b >= 2) expected += 8.0 / 4;
      EXPECT_NEAR(rhs[2 * nd + 1], zFixed ? 0.0 : expected, 1e-12) << a << " " << b;
      EXPECT_NEAR(rhs[2 * nd], 0.0, 1e-15);
      EXPECT_EQ(u[2 * nd], xFixed ? 2e-6 : 0.0);
    }
  int fixed = s.DofCount() + 1 - s.FreeCount();
  EXPECT_EQ(fixed, 3 + 4 + 2);  // DOFs 0, 1, the last; 4 on x; 2 on z

  // A load across the layer and sliding on an inclined surface are refused whole.
  const int v = m.Voxel(1, 1, 2);
  EXPECT_THROW(m.api->AddBoundaryValues(m.handle, Load(2), 1, &v, 1.0), std::invalid_argument);
  const double inclined[3] = {0.6, 0.0, 0.8};
  try {
    m.api->AddSlipNodes(m.handle, 1, &v, inclined);
    ADD_FAILURE() << "an inclined slip surface was taken";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("sliding along an inclined surface is not supported"), std::string::npos)
        << e.what();
  }
  const double along[3] = {1.0, 0.0, 0.0};
  m.api->AddSlipNodes(m.handle, 1, &v, along);
  EXPECT_EQ(s.Loads().size(), 4u);
  EXPECT_EQ(s.Constraints().size(), 4u);
  EXPECT_TRUE(s.SlipRecords().empty());
}

// A plate of L x W squares on rollers at its left and lower sides, pulled by a
// traction sigma on its right side: uniform plane stress, exact for the bilinear
// square at every node.
TEST(VoxelSolver2D, PatchTestUniformTensionOnRollersInEveryLayerOrientation) {
  const int length = 6, width = 4;
  const double h = 0.01, sigma = 2e6;
  for (int axis = 0; axis < 3; ++axis) {
    Layer2D m(axis, length + 2, width + 2, 7, h);
    for (int b = 1; b <= width; ++b)
      for (int a = 1; a <= length; ++a) m.flags[m.Voxel(a, b, 3)] = 255;
    m.Create(3);
    m.Initialize();
    std::vector<int> left, lower, right;
    for (int b = 1; b <= width; ++b) left.push_back(m.Voxel(1, b, 3)), right.push_back(m.Voxel(length, b, 3));
    for (int a = 1; a <= length; ++a) lower.push_back(m.Voxel(a, 1, 3));
    const int first = m.First(), second = m.Second();
    m.Add(Constraint(first + 1), left, MinusFace(first), 0.0);
    m.Add(Constraint(second + 1), lower, MinusFace(second), 0.0);
    m.Add(Load(first + 1), right, PlusFace(first), sigma);
    ASSERT_TRUE(m.api->Solve(m.handle, 0, nullptr, nullptr));
    int iterations = 0;
    double residual = 1.0;
    m.api->GetSolverStats(m.handle, &iterations, &residual);
    EXPECT_GT(iterations, 0);
    EXPECT_LT(residual, 1e-10);

    const double strain = sigma / kE;
    const VoxelESASolver2D& s = *m.solver;
    ASSERT_EQ(s.LayerNodeCount(), (length + 1) * (width + 1));
    for (int nd = 1; nd <= s.LayerNodeCount(); ++nd) {
      const int a = s.GetNodeCoordinate(1, nd), b = s.GetNodeCoordinate(0, nd);
      EXPECT_NEAR(m.U(nd, 0), strain * (a - 1) * h, 1e-6 * strain * h) << "axis " << axis << " node " << nd;
      EXPECT_NEAR(m.U(nd, 1), -kNu * strain * (b - 1) * h, 1e-6 * strain * h) << "axis " << axis << " node " << nd;
    }
    // The strains of an element in the middle: sigma / E along, -nu sigma / E across.
    const int corners[4] = {m.Voxel(3, 2, 3), m.Voxel(4, 2, 3), m.Voxel(3, 3, 3), m.Voxel(4, 3, 3)};
    double ue[8], e[3];
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 2; ++c) ue[2 * k + c] = m.U(s.VoxelToNode()[corners[k]], c);
    QuadElement::CentreStrain(ue, h, e);
    EXPECT_NEAR(e[0] / strain, 1.0, 1e-6);
    EXPECT_NEAR(e[1] / strain, -kNu, 1e-6);
    EXPECT_NEAR(e[2] / strain, 0.0, 1e-6);
  }
}

struct Beam {
  double tip = 0.0;
  double theory = 0.0;
};

// A cantilever of length x depth squares in the layer z = 2, clamped at its left
// side, with a downward load P spread as a traction over its right side.
Beam SolveCantilever(int length, int depth, double h) {
  Layer2D m(2, length + 2, depth + 2, 5, h);
  for (int b = 1; b <= depth; ++b)
    for (int a = 1; a <= length; ++a) m.flags[m.Voxel(a, b, 2)] = 255;
  m.Create(2);
  m.Initialize(1e-9);
  std::vector<int> left, right;
  for (int b = 1; b <= depth; ++b) left.push_back(m.Voxel(1, b, 2)), right.push_back(m.Voxel(length, b, 2));
  m.Add(Constraint(1), left, 1, 0.0);
  m.Add(Constraint(2), left, 1, 0.0);
  const double load = 1000.0, height = depth * h, thickness = h;
  m.Add(Load(2), right, 2, -load / (height * thickness));
  EXPECT_TRUE(m.api->Solve(m.handle, 0, nullptr, nullptr));

  Beam beam;
  for (int b = 1; b <= depth + 1; ++b) beam.tip -= m.U(m.solver->VoxelToNode()[m.Voxel(length + 1, b, 2)], 1);
  beam.tip /= depth + 1;
  const double span = length * h, area = height * thickness, inertia = thickness * height * height * height / 12;
  const double shear = kE / (2 * (1 + kNu));
  beam.theory = load * span * span * span / (3 * kE * inertia) + load * span / (5.0 / 6.0 * shear * area);
  return beam;
}

TEST(VoxelSolver2D, CantileverTipDeflectionApproachesBeamTheoryUnderRefinement) {
  const Beam coarse = SolveCantilever(40, 4, 0.005);
  const Beam fine = SolveCantilever(80, 8, 0.0025);
  const double coarseError = std::abs(coarse.tip / coarse.theory - 1.0);
  const double fineError = std::abs(fine.tip / fine.theory - 1.0);
  EXPECT_LT(coarseError, 0.10);
  EXPECT_LT(fineError, coarseError);
  std::printf("cantilever tip / beam theory: coarse %.4f, fine %.4f\n", coarse.tip / coarse.theory,
              fine.tip / fine.theory);
}

}  // namespace
