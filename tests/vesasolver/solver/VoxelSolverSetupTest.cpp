// Numbering, boundary records, assembly, equation-solver choice and the small entries
// of the solver entry table.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "SolverTestModel.h"
#include "platform/CudaDevice.h"
#include "vesasolver/gpu/HostDeviceBackend.h"
#include "vesasolver/solver/ResultCodes.h"
#include "vesasolver/solver/VoxelESASolver3D.h"
#include "vesasolver/equation/VoxelEqSolver8x3.h"
#include "vesasolver/gpu/VoxelEqSolver8x3CU.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"
#include "vesasolver/gpu/VoxelEqSolver8x3MGCU.h"
#include "vesasolver/equation/VoxelEqSolverBiCGStab.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"

namespace {

using solvertest::Constraint;
using solvertest::Load;
using solvertest::Model;

// A solver over a grid held by the test, initialised without the entry table.
struct Direct {
  // The solver is given flags.data(), so this vector has to be declared before the solver, because
  // members are built in declaration order. Resizing it later would leave the solver with a stale
  // pointer.
  std::vector<std::uint8_t> flags;
  int nx, ny, nz;
  VoxelESASolver3D solver;
  Direct(int x, int y, int z, const std::vector<std::pair<int, std::uint8_t>>& solid, double h = 0.001,
         int solverFlags = 1)
      : flags(Prefilled(x * y * z, solid)), nx(x), ny(y), nz(z), solver(flags.data(), x, y, z, h, nullptr) {
    solver.SetMaterial({7850.0, 2e11, 0.3, 0.0}, 1000);
    solver.SetFlags(solverFlags);
    // The flags have to be set by now, because the equation solver is chosen from them during
    // initialisation.
    solver.Initialize(0, 0, 0);
    // Initialisation through the entry table leaves the solver marked ready; this direct path sets
    // the mark by hand.
    solver.SetReady(true);
  }
  // Static because it runs in the constructor's initialiser list, before the object is complete.
  // Indices are not checked against count, and a repeated index keeps its last value.
  static std::vector<std::uint8_t> Prefilled(int count, const std::vector<std::pair<int, std::uint8_t>>& solid) {
    std::vector<std::uint8_t> f(count, 0);
    for (const auto& s : solid) f[s.first] = s.second;
    return f;
  }
  // x runs fastest, then y, then z: in a 4 x 4 x 4 grid (1, 1, 1) gives 1 + 4 * (1 + 4 * 1) = 21.
  int At(int i, int j, int k) const { return i + nx * (j + ny * k); }
  // The result indexes the per-node arrays; the x, y and z unknowns of node n sit at 3n, 3n + 1
  // and 3n + 2.
  int Node(int i, int j, int k) const { return solver.VoxelToNode()[At(i, j, k)]; }
  // A count of 0 resets the solution to zero, so the values found after assembly come from the
  // boundary records alone.
  void Assemble() {
    solver.SetInitialSolution(0, nullptr, nullptr);
    solver.AssembleSystem();
  }
};

TEST(VoxelSolverNumbering, SingleVoxelCornersAreNodesOneToEight) {
  Model m(3, 3, 3);
  m.flags[0] = 255;
  m.flags[m.At(2, 2, 2)] = 7;  // no corner of the element: left alone
  m.Create();
  EXPECT_EQ(m.api->GetElementCount(m.solver), 1);
  EXPECT_EQ(m.NodeCount(), 8);
  const std::vector<int> map = m.NodeMap();
  // These are i + 3 * (j + 3 * k) for i, j, k in 0..1; the last one, (1, 1, 1), is 1 + 3 + 9 = 13.
  const int corners[8] = {0, 1, 3, 4, 9, 10, 12, 13};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(map[corners[c]], c) << "corner " << c;
  EXPECT_EQ(m.flags[0], 255);
  // The loop starts at 1 because corner 0 is the element itself and keeps 255. The empty voxels
  // that merely carry a node are marked 48.
  for (int c = 1; c < 8; ++c) EXPECT_EQ(m.flags[corners[c]], 48);
  EXPECT_EQ(m.flags[m.At(2, 2, 2)], 7);
  int element = -1;
  m.api->GetElementVoxels(m.solver, &element);
  EXPECT_EQ(element, 0);
}

TEST(VoxelSolverNumbering, SolidCornerKeepsItsFlagAndEmptyGridHasNoNodes) {
  // Two elements side by side share four corners, leaving 3 * 2 * 2 = 12 nodes. The bound is one
  // more, 13, and the unknowns are 3 * 13 = 39. Voxel 1 is both an element and a corner of voxel
  // 0.
  Direct two(4, 3, 3, {{0, 255}, {1, 200}});
  EXPECT_EQ(two.flags[1], 200);
  EXPECT_EQ(two.flags[2], 48);
  EXPECT_EQ(two.solver.GetElementCount(), 2);
  EXPECT_EQ(two.solver.NodeBound(), 13);
  EXPECT_EQ(two.solver.DofCount(), 39);

  // Without elements the bound is still 1, which gives three unknowns. Assembling and solving must
  // cope with that and return 0.
  Direct empty(3, 3, 3, {});
  EXPECT_EQ(empty.solver.GetElementCount(), 0);
  EXPECT_EQ(empty.solver.NodeBound(), 1);
  EXPECT_EQ(empty.solver.DofCount(), 3);
  empty.Assemble();
  EXPECT_EQ(empty.solver.SolveSystem(false), 0.0);
}

TEST(VoxelSolverNumbering, SolidVoxelInTheLastLayerIsRefusedBeforeAnythingIsWritten) {
  // One voxel per +x, +y and +z border layer; the element at the origin would
  // otherwise get its corners marked.
  for (int border : {2, 2 * 3, 2 * 9, 3 * 3 * 3 - 1}) {
    std::vector<std::uint8_t> flags(27, 0);
    flags[0] = 255;
    // The four borders are (2, 0, 0), (0, 2, 0), (0, 0, 2) and (2, 2, 2). An element there would
    // need corner voxels at index 3, outside the grid.
    flags[border] = 255;
    const std::vector<std::uint8_t> before = flags;
    VoxelESASolver3D solver(flags.data(), 3, 3, 3, 1.0, nullptr);
    try {
      solver.Initialize(0, 0, 0);
      FAIL() << "voxel " << border << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("voxel " + std::to_string(border)), std::string::npos) << e.what();
    }
    EXPECT_EQ(flags, before);
  }
}

TEST(VoxelSolverRecords, BoundaryValuesSlipNodesAndBodyForces) {
  Direct d(4, 4, 4, {{21, 255}});
  VoxelESASolver3D& s = d.solver;
  const int voxels[2] = {21, 22};
  s.AddBoundaryValues(3, 2, voxels, 1.0);  // kind 3: nothing
  EXPECT_TRUE(s.Constraints().empty());
  EXPECT_TRUE(s.Loads().empty());
  s.AddBoundaryValues(10, 2, voxels, 5.0);
  ASSERT_EQ(s.Loads().size(), 2u);
  EXPECT_EQ(s.Loads()[1].voxel, 22);
  // 266 is 10 + 256: a load given per voxel receives the extent bits for its eight corners.
  EXPECT_EQ(s.Loads()[1].code, 266);
  EXPECT_EQ(s.Loads()[1].value, 5.0);
  const int subCodes[2] = {7 * 32, 3 * 32};
  s.AddBoundaryValuesPerNode(Constraint(3), 2, voxels, subCodes, 0.5);
  ASSERT_EQ(s.Constraints().size(), 2u);
  // The sub-code is added to the base code: 25 + 7 * 32 for the first voxel and 25 + 3 * 32 for
  // the second.
  EXPECT_EQ(s.Constraints()[0].code, 25 + 224);
  EXPECT_EQ(s.Constraints()[1].code, 25 + 96);

  // A constraint or load without an axis is refused whole.
  EXPECT_THROW(s.AddBoundaryValues(1, 2, voxels, 0.0), std::invalid_argument);
  EXPECT_THROW(s.AddBoundaryValuesPerNode(2, 2, voxels, subCodes, 1.0), std::invalid_argument);
  // Extent bits in the code, or a sub-code that is not 32, 64, ..., 256 (a
  // plain 2 would drop the load at assembly, 40 would turn an x load into a y
  // load), are refused whole too; other kinds still store nothing.
  const int badSubCodes[][2] = {{2, 32}, {32, 40}, {0, 64}, {288, 64}, {-32, 64}};
  // Each pair mixes one valid sub-code with a bad one, in either position, so a call that stored
  // the valid half before throwing would show up in the count of loads below.
  for (const auto& bad : badSubCodes)
    EXPECT_THROW(s.AddBoundaryValuesPerNode(Load(1), 2, voxels, bad, 1.0), std::invalid_argument) << bad[0];
  EXPECT_THROW(s.AddBoundaryValues(Load(1) + 256, 2, voxels, 1.0), std::invalid_argument);
  EXPECT_THROW(s.AddBoundaryValuesPerNode(Constraint(2) + 32, 2, voxels, subCodes, 1.0), std::invalid_argument);
  // Code 259 is kind 3 with extent bits set. The kind is ignored, so the extent bits do not make
  // the call throw.
  s.AddBoundaryValues(3 + 256, 2, voxels, 1.0);
  const int allExtents[8] = {32, 64, 96, 128, 160, 192, 224, 256};
  const int eight[8] = {21, 21, 21, 21, 21, 21, 21, 21};
  s.AddBoundaryValuesPerNode(Load(2), 8, eight, allExtents, 1.0);
  // Two loads from before plus these eight; the refused calls in between have added nothing.
  ASSERT_EQ(s.Loads().size(), 10u);
  EXPECT_EQ(s.Loads()[9].code, Load(2) + 256);
  // Start again from two constraints and two loads, so the slip nodes below append at index 2.
  s.ClearBoundaryConditions();
  s.AddBoundaryValues(10, 2, voxels, 5.0);
  s.AddBoundaryValuesPerNode(Constraint(3), 2, voxels, subCodes, 0.5);
  EXPECT_EQ(s.Constraints().size(), 2u);
  EXPECT_EQ(s.Loads().size(), 2u);

  const int slipVoxels[4] = {1, 2, 3, 4};
  // The first normal is close enough to x to become a plain x constraint; the second, only
  // slightly more tilted, stays a slip record with its own normal. The third shows that the sign
  // does not matter: -y still gives the y constraint.
  const double normals[12] = {0.9997, 0.0245, 0.0, 0.9996, 0.028, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0};
  s.AddSlipNodes(4, slipVoxels, normals);
  // Two constraints from before plus three from the slip nodes with axis-like normals, coded 9, 17
  // and 25, each + 256.
  ASSERT_EQ(s.Constraints().size(), 5u);
  EXPECT_EQ(s.Constraints()[2].voxel, 1);
  EXPECT_EQ(s.Constraints()[2].code, 265);
  EXPECT_EQ(s.Constraints()[3].code, 273);
  EXPECT_EQ(s.Constraints()[4].code, 281);
  ASSERT_EQ(s.SlipRecords().size(), 1u);
  EXPECT_EQ(s.SlipRecords()[0].voxel, 2);
  EXPECT_EQ(s.SlipRecords()[0].normal[1], 0.028);

  const double a[3] = {1.0, 2.0, 3.0};
  s.AddBodyForce(a);
  ASSERT_EQ(s.BodyForces().size(), 1u);
  EXPECT_EQ(s.BodyForces()[0].weightFlag, 1);
  EXPECT_EQ(s.BodyForces()[0].acceleration[2], 3.0);

  // Gravity is kept apart from the four record lists, so clearing the boundary conditions must
  // leave it switched on.
  s.SetGravityAxis(2);
  s.ClearBoundaryConditions();
  EXPECT_TRUE(s.Constraints().empty() && s.Loads().empty() && s.SlipRecords().empty() && s.BodyForces().empty());
  EXPECT_TRUE(s.GravityOn());
}

TEST(VoxelSolverRecords, GravityAxisAndVector) {
  Direct d(3, 3, 3, {{0, 255}});
  VoxelESASolver3D& s = d.solver;
  EXPECT_EQ(s.SetGravityAxis(1), 1);
  EXPECT_TRUE(s.GravityOn());
  EXPECT_EQ(s.GravityVector()[0], 0.0);
  EXPECT_EQ(s.GravityVector()[1], -9.81);
  EXPECT_EQ(s.GravityVector()[2], 0.0);
  // An axis outside 0..2 returns 0, switches gravity off and clears the vector, yet the axis is
  // stored as given.
  for (int axis : {-1, 3, 7}) {
    EXPECT_EQ(s.SetGravityAxis(axis), 0);
    EXPECT_FALSE(s.GravityOn());
    EXPECT_EQ(s.GravityVector()[1], 0.0);
    EXPECT_EQ(s.GravityAxis(), axis);
  }
  EsaSolverApi* api = GetEsaSolverTable();
  // The length of this vector is about 0.0006, too small to switch gravity on, but its components
  // are stored all the same. The next one has a length of about 0.0011 and does switch it on.
  const double weak[3] = {0.0005, 0.0003, 0.0001};
  api->SetGravityVector(&s, weak);
  EXPECT_FALSE(s.GravityOn());
  EXPECT_EQ(s.GravityVector()[0], 0.0005);
  const double enough[3] = {0.001, 0.0005, 0.0};
  api->SetGravityVector(&s, enough);
  EXPECT_TRUE(s.GravityOn());
}

TEST(VoxelSolverAssembly, ConstraintsFixCornersAndCarryTheirValue) {
  Direct d(4, 4, 4, {{21, 255}});
  const int v = d.At(1, 1, 1);
  ASSERT_EQ(v, 21);
  d.solver.AddBoundaryValues(Constraint(1), 1, &v, 0.25);
  const int face = d.At(1, 1, 1);
  // Extent 6 is the upper z face, so this constraint reaches four of the eight corners, where the
  // x constraint above reaches all eight.
  const int zPlus = 6 * 32;
  d.solver.AddBoundaryValuesPerNode(Constraint(3), 1, &face, &zPlus, -0.5);
  d.Assemble();
  const std::vector<int>& order = d.solver.DofOrder();
  const std::vector<double>& u = d.solver.Solution();
  // Everything starts as fixed; the first FreeCount() entries of the order are the free unknowns
  // and clear their marks. What stays 1 is constrained, or belongs to no node.
  std::vector<char> fixed(d.solver.DofCount() + 1, 1);
  for (int p = 0; p < d.solver.FreeCount(); ++p) fixed[order[p]] = 0;
  // The free unknowns must keep ascending order, not merely come first.
  for (int p = 1; p < d.solver.FreeCount(); ++p) EXPECT_LT(order[p - 1], order[p]);
  // One element has 8 * 3 = 24 unknowns. The x constraint takes 8 and the z constraint 4, which
  // leaves 12.
  EXPECT_EQ(d.solver.FreeCount(), 24 - 8 - 4);
  for (int c = 0; c < 8; ++c) {
    // Bits 0, 1 and 2 of c are the x, y and z steps from the lowest corner: c = 5 is (2, 1, 2).
    // Hence c >= 4 means the upper z face.
    const int node = d.Node(1 + (c & 1), 1 + ((c >> 1) & 1), 1 + (c >> 2));
    EXPECT_TRUE(fixed[3 * node]);
    EXPECT_EQ(u[3 * node], 0.25);
    EXPECT_FALSE(fixed[3 * node + 1]);
    EXPECT_EQ(static_cast<bool>(fixed[3 * node + 2]), c >= 4) << "corner " << c;
    if (c >= 4) {
      EXPECT_EQ(u[3 * node + 2], -0.5);
    }
  }
}

TEST(VoxelSolverAssembly, LoadsGravityAndBodyForcesOnTheRightHandSide) {
  const double h = 0.001;
  Direct d(5, 4, 4, {{26, 255}, {27, 192}}, h);  // voxels (1, 1, 1) and (2, 1, 1)
  ASSERT_EQ(d.At(1, 1, 1), 26);
  const double g[3] = {0.0, 0.0, -9.81};
  d.solver.SetGravityVector(g);
  const double lift[3] = {0.0, 1.0, 0.0};
  d.solver.AddBodyForce(lift);
  const int full = 26;
  d.solver.AddBoundaryValues(Load(1), 1, &full, 8.0);  // a voxel load: an eighth per corner
  d.Assemble();
  const std::vector<double>& b = d.solver.RightHandSide();
  // One eighth of the mass of a full voxel goes to each corner. A partly filled voxel weighs (flag
  // - 128) / 127 of that, so 192 gives 64 / 127, about 0.504.
  const double unit = 7850.0 * h * h * h / 8.0, w = 64.0 / 127.0;
  // Corner (1, 1, 1) belongs to the full element only, (2, 1, 1) to both.
  const int own = d.Node(1, 1, 1), shared = d.Node(2, 1, 1), partial = d.Node(3, 1, 1);
  EXPECT_DOUBLE_EQ(b[3 * own + 2], -9.81 * unit);
  EXPECT_DOUBLE_EQ(b[3 * shared + 2], -9.81 * unit * (1.0 + w));
  EXPECT_DOUBLE_EQ(b[3 * partial + 2], -9.81 * unit * w);
  // The body force has an acceleration of 1 in y, so the entry equals the nodal mass itself,
  // scaled by the fill like gravity.
  EXPECT_DOUBLE_EQ(b[3 * own + 1], unit);
  EXPECT_DOUBLE_EQ(b[3 * partial + 1], unit * w);
  EXPECT_DOUBLE_EQ(b[3 * own], 1.0);
  // The load of 8 was put on voxel 26 alone, so the shared corner receives 1 and not 2, and the
  // far corner receives nothing.
  EXPECT_DOUBLE_EQ(b[3 * shared], 1.0);
  EXPECT_EQ(b[3 * partial], 0.0);
}

TEST(VoxelSolverAssembly, FacePressureScalesByTheFillOfTheFullestNeighbour) {
  const double h = 0.01;
  struct Case {
    std::uint8_t loaded, neighbour;
    double factor;  // of the pressure times h^2 / 4
  };
  // Fill is counted above 128. With 200 beside 230 the factor is (200 - 128) / (230 - 128) = 72 /
  // 102, about 0.71.
  const Case cases[] = {
      {255, 255, 1.0},              // a neighbour at 250 or above does not count
      {200, 230, 72.0 / 102.0},     // the fuller neighbour scales the load down
      {230, 200, 1.0},              // an emptier one does not
      {128, 0, 0.0},                // no fill on either side: no load at all
  };
  for (const Case& c : cases) {
    Direct d(5, 4, 4, {{26, c.loaded}, {27, c.neighbour}}, h);
    // Extent 1 is the lower x face. The fuller neighbour sits on the opposite side, at x = 2, and
    // still scales the load.
    const int voxel = 26, xMinus = 1 * 32;
    d.solver.AddBoundaryValuesPerNode(Load(2), 1, &voxel, &xMinus, 3.0);
    d.Assemble();
    const std::vector<double>& b = d.solver.RightHandSide();
    double total = 0.0;
    for (double v : b) {
      // In the last case the loaded voxel has zero fill, where a plain quotient of fills could
      // become NaN; that must not reach the right-hand side.
      ASSERT_TRUE(std::isfinite(v));
      total += v;
    }
    for (int j = 1; j <= 2; ++j)
      for (int k = 1; k <= 2; ++k)
        EXPECT_NEAR(b[3 * d.Node(1, j, k) + 1], c.factor * 3.0 * h * h / 4.0, 1e-15)
            << int(c.loaded) << "/" << int(c.neighbour);
    // The sum over all unknowns shows that the four face corners carry the whole load and that no
    // other entry received a share.
    EXPECT_NEAR(total, c.factor * 3.0 * h * h, 1e-15);
  }
}

TEST(VoxelSolverAssembly, BoundaryMarksFlagLoadedNodesAndTheirCells) {
  std::vector<std::pair<int, std::uint8_t>> block;
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) block.push_back({i + 5 * (j + 5 * k), 255});
  Direct d(5, 5, 5, block);
  VoxelESASolver3D& solver = d.solver;
  // Extent 7 addresses the single node at the voxel's lowest corner, here in the middle of the
  // block so that eight cells surround it.
  const int loaded = d.At(2, 2, 2), node = 7 * 32;
  solver.AddBoundaryValuesPerNode(Load(1), 1, &loaded, &node, 1.0);
  solver.SetInitialSolution(0, nullptr, nullptr);
  solver.AssembleSystem();
  const std::vector<std::uint8_t>& marks = solver.BoundaryMarks();
  const std::vector<int>& map = solver.VoxelToNode();
  for (int k = 1; k <= 4; ++k)
    for (int j = 1; j <= 4; ++j)
      for (int i = 1; i <= 4; ++i) {
        const bool self = i == 2 && j == 2 && k == 2;
        // A cell touches node (2, 2, 2) when its lowest corner is 1 or 2 along each axis. Such
        // cells get bit 2 and the loaded node bit 1, so node (2, 2, 2) itself ends up with 3.
        const bool lowestCorner = (i == 1 || i == 2) && (j == 1 || j == 2) && (k == 1 || k == 2);
        EXPECT_EQ(marks[map[d.At(i, j, k)]], (self ? 1 : 0) | (lowestCorner ? 2 : 0)) << i << j << k;
      }
}

TEST(VoxelSolverAssembly, InitialSolutionFillsGapsFromNeighbours) {
  Direct d(5, 4, 4, {{26, 255}, {27, 255}});
  VoxelESASolver3D& s = d.solver;
  const int voxel = d.At(1, 1, 1);
  const double u[3] = {1.0, 2.0, 4.0};
  s.SetInitialSolution(1, &voxel, u);
  const std::vector<double>& x = s.Solution();
  const int given = d.Node(1, 1, 1);
  EXPECT_EQ(x[3 * given + 2], 4.0);
  // Node (2, 1, 1) has four face neighbours (weight 2) and five edge neighbours
  // (weight 1) that are nodes; only the given one holds a value when it is reached.
  const int next = d.Node(2, 1, 1);
  // The divisor is 4 * 2 + 5 * 1 = 13: neighbours still without a value count with their weight
  // but add nothing. The given node is a face neighbour, so x is 2 * 1 / 13 and z is 2 * 4 / 13.
  EXPECT_DOUBLE_EQ(x[3 * next], 2.0 / 13.0);
  EXPECT_DOUBLE_EQ(x[3 * next + 2], 8.0 / 13.0);
  // Node (2, 2, 2) is no neighbour of the given node, but of nodes filled before it.
  EXPECT_GT(x[3 * d.Node(2, 2, 2)], 0.0);

  // A second call must not keep values from the first one.
  s.SetInitialSolution(0, nullptr, nullptr);
  for (double v : s.Solution()) EXPECT_EQ(v, 0.0);
}

TEST(VoxelSolverChoice, FlagsChooseTheEquationSolverAndItsLimit) {
  enum Kind { kPcg, kPcgMultigrid, kBiCG, kBiCGMultigrid, kDeviceJacobi, kDeviceMultigrid };
  struct Case {
    int flags;
    Kind kind;
    int smoother;
  };
  // On a machine with one device (the host back end): the device runs conjugate
  // gradients with multigrid or with the Jacobi smoother, and always smooths with
  // Jacobi; BiCGStab and the other single-level smoothers stay on the processor.
  const Case cases[] = {{89, kPcgMultigrid, 24},
                        {1, kPcg, 0},
                        {2, kBiCG, 0},
                        {2 + 128, kBiCG, 0},
                        {1 + 8 + 128, kDeviceJacobi, 8},
                        {1 + 24 + 128, kPcg, 24},
                        {2 + 64 + 16, kBiCGMultigrid, 16},
                        {89 + 128, kDeviceMultigrid, 8},
                        {1 + 64 + 128, kDeviceMultigrid, 8}};
  // The back end has to be in place before a Direct is built, because its constructor runs the
  // initialisation that picks the solver.
  HostDeviceBackend device;
  ScopedDeviceBackend use(device);
  for (const Case& c : cases) {
    // Voxel 43 is (1, 1, 1) in a 7 x 5 x 5 grid, one element away from the border.
    Direct d(7, 5, 5, {{1 + 7 + 35, 255}}, 0.01, c.flags);
    VoxelEqSolver* eq = d.solver.EquationSolver().get();
    ASSERT_NE(eq, nullptr);
    bool right = false;
    switch (c.kind) {
      case kPcg:
        right = dynamic_cast<VoxelEqSolverPCG<VoxelEqSolver8x3>*>(eq) != nullptr;
        break;
      case kPcgMultigrid:
        right = dynamic_cast<VoxelEqSolverPCG<VoxelEqSolver8x3MG>*>(eq) != nullptr && !eq->IsGpu();
        break;
      case kBiCG:
        right = dynamic_cast<VoxelEqSolverBiCGStab<VoxelEqSolver8x3>*>(eq) != nullptr;
        break;
      case kBiCGMultigrid:
        right = dynamic_cast<VoxelEqSolverBiCGStab<VoxelEqSolver8x3MG>*>(eq) != nullptr;
        break;
      case kDeviceJacobi:
        right = dynamic_cast<VoxelEqSolverPCG<VoxelEqSolver8x3CU>*>(eq) != nullptr;
        break;
      case kDeviceMultigrid:
        right = dynamic_cast<VoxelEqSolverPCG<VoxelEqSolver8x3MGCU>*>(eq) != nullptr;
        break;
    }
    EXPECT_TRUE(right) << c.flags;
    const bool multigrid = c.kind == kPcgMultigrid || c.kind == kBiCGMultigrid || c.kind == kDeviceMultigrid;
    EXPECT_EQ(eq->IsGpu(), c.kind == kDeviceJacobi || c.kind == kDeviceMultigrid) << c.flags;
    // The limit grows with the grid: with a longest side of 7 it is 2100 iterations for multigrid
    // and 8400 without.
    EXPECT_EQ(eq->IterationLimit(), (multigrid ? 300 : 1200) * 7) << c.flags;
    // The smoother can differ from the one in the flags: 89 + 128 asks for 24 but runs 8 on the
    // device.
    EXPECT_EQ(d.solver.EquationSolver3D()->SmootherType(), c.smoother) << c.flags;
    EXPECT_EQ(eq->DofCount(), d.solver.DofCount() + 1);
  }
}

TEST(VoxelSolverChoice, GpuDeviceIndexMustNameADevice) {
  HostDeviceBackend device;  // one device
  ScopedDeviceBackend use(device);
  struct Case {
    int flags, device;
    bool refused;
  };
  // With one device, index 0 is valid and -1 leaves the choice open. A bad index matters only
  // where the flags lead to a device solver.
  const Case cases[] = {
      {1 + 8 + 128, 1, true},     // Jacobi on the device
      {89 + 128, 3, true},        // multigrid on the device
      {89 + 128, 0, false},       {89 + 128, -1, false},
      {1 + 24 + 128, 3, false},   // stays on the processor
      {2 + 64 + 128, 3, false},   // BiCGStab never asks for the device
      {89, 3, false},             // no device wanted
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> flags(27, 0);
    flags[0] = 255;
    VoxelESASolver3D solver(flags.data(), 3, 3, 3, 1.0, nullptr);
    solver.SetFlags(c.flags);
    solver.SetDeviceId(c.device);
    if (c.refused) {
      testing::internal::CaptureStderr();
      try {
        solver.Initialize(0, 0, 0);
        // ADD_FAILURE carries on where FAIL would return, so the capture of standard error is
        // still closed below.
        ADD_FAILURE() << c.flags << " device " << c.device << " accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ERROR: CUDA device " + std::to_string(c.device) +
                      " is not a valid GPU device; 1 CUDA capable GPU device(s) detected.");
      }
      // The device choice has told why on standard error before the solver refused.
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(err, "\n>> 1 CUDA capable GPU device(s) detected. <<\n>> gpuDeviceInit (-device=" +
                         std::to_string(c.device) + ") is not a valid GPU device. <<\n\n");
    } else {
      EXPECT_NO_THROW(solver.Initialize(0, 0, 0)) << c.flags << " device " << c.device;
    }
  }
  // With the device list empty, the index 5 is not checked at all, although the same flags with a
  // bad index were refused above.
  device.SetDevices({});
  std::vector<std::uint8_t> flags(27, 0);
  VoxelESASolver3D solver(flags.data(), 3, 3, 3, 1.0, nullptr);
  solver.SetFlags(1 + 8 + 128);
  solver.SetDeviceId(5);
  EXPECT_NO_THROW(solver.Initialize(0, 0, 0));  // no device: the processor runs it
  EXPECT_FALSE(solver.EquationSolver()->IsGpu());
}

TEST(VoxelSolverPercentile, ClampsOutliersAndLeavesEqualValues) {
  // A 4 x 4 x 7 block: 200 nodes.
  std::vector<std::uint8_t> flags(6 * 6 * 9, 0);
  for (int k = 1; k <= 7; ++k)
    for (int j = 1; j <= 4; ++j)
      for (int i = 1; i <= 4; ++i) flags[i + 6 * (j + 6 * k)] = 255;
  VoxelESASolver3D solver(flags.data(), 6, 6, 9, 1.0, nullptr);
  solver.Initialize(0, 0, 0);
  // 5 * 5 * 8 nodes plus one. The clamping calls get arrays of 200 values without a length, so a
  // different count would make them run past the end; hence the assertion stops the test.
  ASSERT_EQ(solver.NodeBound(), 201);

  // Equal values span no range to divide into bins, and must come back unchanged.
  std::vector<double> equal(200, 3.5);
  EXPECT_EQ(solver.ClampToPercentile(equal.data(), 0.99), 200);
  for (double v : equal) EXPECT_EQ(v, 3.5);

  // One outlier among 199 ones: the 99 % walk stops in the first upper bin, at the
  // mean, which lies within half the distance to the outlier.
  std::vector<double> values(200, 1.0);
  values[17] = 100.0;
  // Copied before the clamping, which changes its array in place.
  std::vector<float> single(values.begin(), values.end());
  EXPECT_EQ(solver.ClampToPercentile(values.data(), 0.99), 200);
  EXPECT_EQ(solver.ClampToPercentileFloat(single.data(), 0.99), 200);
  // The mean is (199 * 1 + 100) / 200 = 1.495.
  EXPECT_DOUBLE_EQ(values[17], 1.495);
  EXPECT_FLOAT_EQ(single[17], 1.495f);
  for (int i = 0; i < 200; ++i)
    if (i != 17) {
      EXPECT_EQ(values[i], 1.0);
    }
}

TEST(VoxelSolverTable, SmallEntries) {
  EsaSolverApi* api = GetEsaSolverTable();
  EXPECT_EQ(api, GetEsaSolverTable());
  EXPECT_NE(api->CreateSolver2D, nullptr);

  // Null-safe entries.
  api->SetTolerance(nullptr, 1.0);
  api->SetGravityVector(nullptr, nullptr);
  api->SetMaterialPreset(nullptr, 1);
  api->SetMaterial(nullptr, 1, 2, 3, 4);
  api->DestroySolver(nullptr);
  api->SetName(nullptr, "x");

  Model m(10, 10, 10, 1.0);
  m.flags[m.At(4, 4, 4)] = 255;
  m.solver = api->CreateSolver3D(m.flags.data(), 1.0, 10, 10, 10, m.origin);
  auto* s = static_cast<VoxelESASolver3D*>(m.solver);
  EXPECT_EQ(s->Flags(), 89);
  EXPECT_EQ(s->Tolerance(), 1e-4);
  EXPECT_EQ(s->DeviceId(), -1);
  EXPECT_EQ(s->MaterialCode(), 0);

  struct Preset {
    int code;
    double density, modulus, poisson, strength;
  };
  // The values are density, Young's modulus, Poisson's ratio and strength. Codes 3 and 0 give the
  // same material but must still be remembered as different codes.
  const Preset presets[] = {{1, 7850, 2e11, 0.29, 5.85e8}, {2, 7150, 1e11, 0.29, 1.4e8}, {4, 2712, 7.3e10, 0.29, 4.5e8},
                            {5, 8550, 2e11, 0.29, 4.5e8},  {6, 8940, 2e11, 0.29, 4.5e8}, {7, 7135, 2e11, 0.29, 4.5e8},
                            {3, 1700, 2.8e10, 0.15, 4.5e8}, {0, 1700, 2.8e10, 0.15, 4.5e8}};
  for (const Preset& p : presets) {
    api->SetMaterialPreset(m.solver, p.code);
    EXPECT_EQ(s->MaterialCode(), p.code);
    EXPECT_EQ(s->Material().density, p.density);
    EXPECT_EQ(s->Material().youngsModulus, p.modulus);
    EXPECT_EQ(s->Material().poissonRatio, p.poisson);
    EXPECT_EQ(s->Material().strength, p.strength);
  }
  // A material given by its values is recorded under code 1000, which none of the presets above
  // uses.
  api->SetMaterial(m.solver, 1.0, 2.0, 0.25, 4.0);
  EXPECT_EQ(s->MaterialCode(), 1000);
  EXPECT_EQ(s->Material().poissonRatio, 0.25);

  // 0x1FF does not fit into a byte; the stored request reads back as 255.
  api->SetStopRequest(m.solver, 0x1FF);
  EXPECT_EQ(api->GetStopRequest(m.solver), 255);
  api->SetName(m.solver, "case 1");
  EXPECT_EQ(s->Name(), "case 1");
  api->SetNameChars(m.solver, "load case", 4);
  EXPECT_EQ(s->Name(), "load");

  // -7 serves as a sentinel: 1000 is the first index past a 10 x 10 x 10 grid and -1 lies before
  // it, so both calls must leave the outputs alone.
  int i = -7, j = -7, k = -7;
  api->VoxelToGrid(m.solver, 1000, &i, &j, &k);
  api->VoxelToGrid(m.solver, -1, &i, &j, &k);
  EXPECT_EQ(i, -7);
  api->VoxelToGrid(m.solver, 3 + 10 * 5 + 100 * 8, &i, &j, &k);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(j, 5);
  EXPECT_EQ(k, 8);

  double bounds[6];
  s->GetBounds(bounds);
  const double expected[6] = {1, 1, 1, 9, 9, 9};
  for (int a = 0; a < 6; ++a) EXPECT_EQ(bounds[a], expected[a]);
  EXPECT_EQ(s->GetMaxExtent(), 10.0);

  // The 1 becomes the mode, and a return of 0 means success.
  EXPECT_EQ(api->Initialize(m.solver, 0, 1, 0), 0);
  EXPECT_EQ(s->Mode(), 1);
  EXPECT_TRUE(s->Ready());
  EXPECT_EQ(s->GravityVector()[0], -9.81);
  EXPECT_EQ(s->GetVoxelCount(), 1);  // the element count
  EXPECT_EQ(s->GetDimension(), 3);
  EXPECT_EQ(s->EquationSolver()->StopRequest(), 255);  // the stop byte reaches the new equation solver

  EXPECT_EQ(api->GetCudaDeviceCount(), platform::CudaDeviceCount());
  // Results of a memory query depend on the machine, so the call is tested just where no device
  // exists and it has to throw.
  if (platform::CudaDeviceCount() == 0) {
    std::uint64_t freeBytes = 0, totalBytes = 0;
    try {
      api->GetGpuMemory(&freeBytes, &totalBytes);
      ADD_FAILURE() << "memory of a device that is not there";
    } catch (const std::runtime_error& e) {
      // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
      // rest of the message open.
      EXPECT_EQ(std::string(e.what()).rfind("ERROR: CUDA", 0), 0u);
    }
  }
}

TEST(SolverCodes, NamesKeepTheValuesCallersStore) {
  // Flags: a new solver's 89 and the bits the callers add.
  EXPECT_EQ(kSolverFlagsDefault, 89);
  EXPECT_EQ(VoxelESASolver::kDefaultFlags, 89);
  const int flags[] = {kSolverMethodPCG, kSolverMethodBiCGStab, kSolverSmootherJacobi, kSolverSmootherSymmetricGS,
                       kSolverSmootherGS, kSolverFlagMultigrid, kSolverFlagGpu};
  // Written as plain numbers, so that renumbering a constant fails here instead of changing the
  // meaning of stored flags.
  const int stored[] = {1, 2, 8, 16, 24, 64, 128};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(flags[i], stored[i]) << i;
  EXPECT_EQ(kSolverMethodBiCGStab & kSolverMethodMask, kSolverMethodBiCGStab);
  EXPECT_EQ(kSolverSmootherSymmetricGS & kSolverSmootherMask, kSolverSmootherSymmetricGS);

  // Boundary codes: kind, axis and extent go in and come out again.
  struct Case {
    int kind, axis, extent, code;
  };
  // A code is kind + 8 * axis + 32 * extent: a load (2) along axis 1 on the last face (6) is 2 + 8
  // + 192 = 202.
  const Case cases[] = {{BoundaryCode::kConstraint, 1, 0, 9},
                        {BoundaryCode::kConstraint, 3, 0, 25},
                        {BoundaryCode::kLoad, 2, 0, 18},
                        {BoundaryCode::kLoad, 3, BoundaryCode::kExtentFirstFace, 26 + 32},
                        {BoundaryCode::kLoad, 1, BoundaryCode::kExtentLastFace, 10 + 6 * 32},
                        {BoundaryCode::kConstraint, 2, BoundaryCode::kExtentNode, 17 + 7 * 32},
                        {BoundaryCode::kConstraint, 1, BoundaryCode::kExtentCorners, 9 + 256}};
  for (const Case& c : cases) {
    // Kind with axis and extent occupy separate bits, so adding them loses nothing. Extent 8 gives
    // 256, so a code needs more than one byte.
    const int code = BoundaryCode::Make(c.kind, c.axis) + BoundaryCode::ExtentBits(c.extent);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(BoundaryCode::Kind(code), c.kind) << code;
    EXPECT_EQ(BoundaryCode::Axis(code), c.axis) << code;
    EXPECT_EQ(BoundaryCode::Extent(code), c.extent) << code;
  }
  // 31 covers the five low bits, kind and axis. The extent begins at 32, which is why caller codes
  // with higher bits are refused for constraints and loads.
  EXPECT_EQ(BoundaryCode::kCallerBits, 31);
}

}  // namespace
