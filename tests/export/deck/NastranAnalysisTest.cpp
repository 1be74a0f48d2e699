#include "export/deck/NastranAnalysis.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include <vtkCellType.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>

#include "MeshCommon/predicates/Orient3D.h"
#include "platform/Process.h"
#include "tests/export/deck/NastranDeckParser.h"
#include "tests/export/deck/OutcomeDeckFaults.h"
#include "tests/support/TestShapes.h"
#include "tests/tetmesh/TetSurfaces.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Grid of voxels of size h over [0, n h]^3.
MeshGrid Grid(int n, double h) { return MeshGrid(nullptr, n, n, n, h, 0.0, 0.0, 0.0); }

// One quadratic tetrahedron with corners (0,0,0), (1,0,0), (0,1,0), (0,0,1)
// and exact mid-edge nodes, in VTK node order.
vtkSmartPointer<vtkUnstructuredGrid> OneQuadraticTetra() {
  const double c[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const int edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (const auto& p : c) points->InsertNextPoint(p);
  for (const auto& e : edges) {
    points->InsertNextPoint((c[e[0]][0] + c[e[1]][0]) / 2, (c[e[0]][1] + c[e[1]][1]) / 2,
                            (c[e[0]][2] + c[e[1]][2]) / 2);
  }
  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  grid->SetPoints(points);
  vtkIdType ids[10];
  for (int i = 0; i < 10; ++i) ids[i] = i;
  grid->InsertNextCell(VTK_QUADRATIC_TETRA, 10, ids);
  return grid;
}

// The unit cube cut into m^3 cubes and each cube into the six tetrahedra
// around its diagonal (0 <= x_a <= x_b <= x_c <= 1 in the cube, one per order
// of the axes), quadratic, positively oriented, sharing their corner and
// mid-edge nodes; listed from the last cell to the first when reversed.
vtkSmartPointer<vtkUnstructuredGrid> CubeOfQuadraticTetras(int m, bool reversed) {
  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  // Nodes on the lattice of half cubes, numbered as first met.
  std::map<std::array<int, 3>, vtkIdType> nodes;
  auto node = [&](const std::array<int, 3>& at) {
    const auto found = nodes.find(at);
    if (found != nodes.end()) return found->second;
    const vtkIdType id = points->InsertNextPoint(at[0] / (2.0 * m), at[1] / (2.0 * m), at[2] / (2.0 * m));
    nodes.emplace(at, id);
    return id;
  };
  const int edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  std::vector<std::array<vtkIdType, 10>> cells;
  for (int k = 0; k < m; ++k) {
    for (int j = 0; j < m; ++j) {
      for (int i = 0; i < m; ++i) {
        std::array<int, 3> axes = {0, 1, 2};
        do {
          std::array<std::array<int, 3>, 4> c;
          c[0] = {2 * i, 2 * j, 2 * k};
          for (int v = 1; v < 4; ++v) {
            c[v] = c[v - 1];
            c[v][axes[v - 1]] += 2;
          }
          // Odd permutations give negative volumes: swap two corners.
          const int inversions = (axes[0] > axes[1]) + (axes[0] > axes[2]) + (axes[1] > axes[2]);
          if (inversions % 2 == 1) std::swap(c[1], c[2]);
          std::array<vtkIdType, 10> ids;
          for (int v = 0; v < 4; ++v) ids[v] = node(c[v]);
          for (int e = 0; e < 6; ++e) {
            const auto& a = c[edges[e][0]];
            const auto& b = c[edges[e][1]];
            ids[4 + e] = node({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2});
          }
          cells.push_back(ids);
        } while (std::next_permutation(axes.begin(), axes.end()));
      }
    }
  }
  if (reversed) std::reverse(cells.begin(), cells.end());
  grid->SetPoints(points);
  for (const auto& ids : cells) grid->InsertNextCell(VTK_QUADRATIC_TETRA, 10, ids.data());
  return grid;
}

// Voxel index of (i, j, k) on an n^3 grid.
int Voxel(int n, int i, int j, int k) { return i + n * (j + n * k); }

class NastranTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFolder = fs::temp_directory_path() /
              ("tovrane-nastran-" + std::to_string(platform::ProcessId()) + "-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(mFolder);
    fs::create_directories(mFolder);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(mFolder);
  }
  std::string Path(const std::string& name) const { return (mFolder / name).string(); }
  fs::path mFolder;
};

}  // namespace

TEST(NastranCards, ComponentCodesOfMasks) {
  const int expected[8] = {0, 1, 2, 12, 3, 13, 23, 123};
  for (int m = 0; m < 8; ++m) EXPECT_EQ(NastranAnalysis::ComponentCode(m), expected[m]) << m;
}

// SPC1 cards: runs of one mask per card, six ids on the first line and eight on
// every continuation line, with no marker after a full last line.
TEST(NastranCards, Spc1RunsAndContinuations) {
  const struct {
    std::vector<std::pair<int, int>> masks;  // grid id, mask
    std::string text;
  } cases[] = {
      {{{1, 1}, {2, 1}, {3, 2}, {4, 1}},
       "SPC1          10       1       1       2\nSPC1          10       2       3\nSPC1          10       1       4\n"},
      {{{1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, 7}},
       "SPC1          10     123       1       2       3       4       5       6\n"},
      {{{1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}},
       "SPC1          10      12       1       2       3       4       5       6+\n+              7\n"},
      {{{1, 0}, {2, 5}}, "SPC1          10      13       2\n"},
      {{}, "\n"},
  };
  for (const auto& c : cases) {
    NastranAnalysis deck;
    std::vector<NastranAnalysis::CaseCards> cards(1);
    for (const auto& [id, mask] : c.masks) cards[0].masks[id] = mask;
    std::string out;
    deck.WriteLoadsAndConstraints(cards, out);
    EXPECT_EQ(out, c.text);
  }
  // Six ids on the first line and eight on the continuation: no trailing marker.
  NastranAnalysis deck;
  std::vector<NastranAnalysis::CaseCards> cards(1);
  for (int id = 1; id <= 14; ++id) cards[0].masks[id] = 4;
  std::string out;
  deck.WriteLoadsAndConstraints(cards, out);
  const nastran::Deck parsed = nastran::Parse("BEGIN BULK\n" + out + "ENDDATA\n");
  EXPECT_TRUE(parsed.faults.empty()) << parsed.faults.front();
  ASSERT_EQ(parsed.cards.size(), 1u);
  EXPECT_EQ(parsed.cards[0].fields.size(), 16u);  // set, component, 14 ids
  EXPECT_EQ(out.find("+\n+", out.find("+\n+") + 1), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 9), "      14\n");
}

// A force voxel in the grid's last column whose centre lies outside the mesh
// takes its corners on the grid's far face: the force stays at the voxel, on
// the nodes of the tetrahedron's far end, and none goes to the next row's
// first corner at x = 0, which also lies in the mesh.
TEST(NastranCards, CornersOfAVoxelInTheLastColumnStayAtTheVoxel) {
  NastranAnalysis deck;
  const auto mesh = OneQuadraticTetra();
  deck.SetMesh(mesh);
  const int n = 8;
  deck.grid = Grid(n, 0.125);
  // Centre (0.9375, 0.0625, 0.0625) is outside (sum 1.0625); the corners
  // (0.875, 0, 0) and (1, 0, 0) are in the mesh. Shares below a thousandth
  // of the force are rounding (the weights of a point on a face).
  NastranLoadCase c;
  c.forces = {{Voxel(n, n - 1, 0, 0), {0, 0, -8}}};
  deck.loadCases = {c};
  const auto cases = deck.GatherLoadsAndConstraints();
  ASSERT_EQ(cases.size(), 1u);
  EXPECT_EQ(cases[0].forcesPlaced, 1);
  double total = 0.0;
  for (const auto& [id, f] : cases[0].forces) {
    total += f[2];
    double x[3];
    mesh->GetPoint(id - 1, x);
    if (std::abs(f[2]) > 1e-3 * 8.0) {
      EXPECT_GE(x[0], 0.5) << "node " << id << " takes " << f[2];
    }
  }
  EXPECT_NEAR(total, -8.0, 1e-12);
}

// Forces and constraints carried from voxels to the nodes of one quadratic
// tetrahedron.
TEST(NastranCards, ForcesAndConstraintsReachTheNodes) {
  NastranAnalysis deck;
  deck.SetMesh(OneQuadraticTetra());
  const int n = 8;
  const double h = 0.125;
  deck.grid = Grid(n, h);
  // Voxel (1,1,1) has its centre (0.1875, ...) inside near the centroid
  // (0.25); voxel (3,3,2) has its centre (0.4375, 0.4375, 0.3125) outside
  // (sum 1.1875) with its lower corner (0.375, 0.375, 0.25) inside; voxel
  // (6,6,6) lies wholly outside.
  NastranLoadCase c;
  c.forces = {{Voxel(n, 1, 1, 1), {1, 2, 3}}, {Voxel(n, 1, 1, 1), {1, 0, 0}}, {Voxel(n, 3, 3, 2), {0, 0, -8}},
              {Voxel(n, 6, 6, 6), {5, 5, 5}}};
  c.constraints = {{Voxel(n, 1, 1, 1), 1, 0.0}, {Voxel(n, 3, 3, 2), 4, 0.0}};
  c.bodyForceCount = 1;
  deck.loadCases = {c};
  const auto cases = deck.GatherLoadsAndConstraints();
  ASSERT_EQ(cases.size(), 1u);
  const auto& cards = cases[0];
  EXPECT_EQ(cards.forcesPlaced, 3);
  EXPECT_EQ(cards.forcesDropped, 1);
  EXPECT_EQ(cards.droppedForce, (std::array<double, 3>{5, 5, 5}));
  EXPECT_EQ(cards.constraintsPlaced, 1);
  EXPECT_EQ(cards.constraintsDropped, 1);
  // Forces on one node add up, and the total is what was not dropped.
  std::array<double, 3> total{};
  for (const auto& [id, f] : cards.forces) {
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 10);
    for (int a = 0; a < 3; ++a) total[a] += f[a];
  }
  EXPECT_NEAR(total[0], 2.0, 1e-12);
  EXPECT_NEAR(total[1], 2.0, 1e-12);
  EXPECT_NEAR(total[2], 3.0 - 8.0, 1e-12);
  // Near the centroid the corner weights are negative: the constraint reaches
  // mid-edge nodes (grid ids 5-10) only.
  for (const auto& [id, mask] : cards.masks) {
    EXPECT_GE(id, 5);
    EXPECT_EQ(mask, 1);
  }
  EXPECT_EQ(deck.loadCases[0].forceSetId, 10);
  EXPECT_EQ(deck.loadCases[0].constraintSetId, 10);
}

TEST(NastranCards, QuadraticCentroidLoadsOnlyMidEdgeNodes) {
  NastranAnalysis deck;
  deck.SetMesh(OneQuadraticTetra());
  // A grid whose voxel 0 has its centre at the centroid (0.25, 0.25, 0.25).
  deck.grid = MeshGrid(nullptr, 2, 2, 2, 0.5, 0.0, 0.0, 0.0);
  NastranLoadCase c;
  c.forces = {{0, {0, 0, 6}}};
  deck.loadCases = {c};
  const auto cases = deck.GatherLoadsAndConstraints();
  ASSERT_EQ(cases[0].forces.size(), 6u);
  for (const auto& [id, f] : cases[0].forces) {
    EXPECT_GE(id, 5);
    EXPECT_NEAR(f[2], 1.0, 1e-12);  // equal shares of the six mid-edge nodes
  }
}

// Voxel centres a hair off the faces that the cube's tetrahedra share lie in
// two or more cells, and the cards depend on which one takes them: the lowest
// numbered does, so the cards are the same on every run and with any number
// of threads, and renumbering the cells changes them while every force still
// reaches the mesh whole.
TEST(NastranCards, PointsOnSharedFacesGoToOneCellWhateverTheThreads) {
  const int n = 8;
  // Centres (i + 0.5) / 8 lie at 1/4 and 3/4 of the cubes of size 1/4, many
  // on the cubes' planes x = y, y = z or x = z between two tetrahedra; the
  // origin's offset moves them just off those planes, within the cells'
  // containment tolerance.
  const MeshGrid g(nullptr, n, n, n, 1.0 / n, 1e-5, 3e-6, 0.0);
  NastranLoadCase c;
  for (int v = 0; v < n * n * n; ++v) {
    c.forces.push_back({v, {1.0 + v % 3, -2.0 + v % 5, 0.5 * (v % 7)}});
    c.constraints.push_back({v, 1 + v % 7, 0.0});
  }
  auto gather = [&](bool reversed, int threads) {
    NastranAnalysis deck;
    deck.SetMesh(CubeOfQuadraticTetras(4, reversed));
    deck.grid = g;
    deck.loadCases = {c};
    omp_set_num_threads(threads);
    return deck.GatherLoadsAndConstraints();
  };
  // Every run first, then the thread count goes back before any check.
  const int defaultThreads = omp_get_max_threads();
  const auto first = gather(false, 1);
  std::vector<std::pair<int, std::vector<NastranAnalysis::CaseCards>>> runs;
  for (int threads : {1, 2, 3, 5, 8}) {
    for (int run = 0; run < 2; ++run) runs.emplace_back(threads, gather(false, threads));
  }
  const auto renumbered = gather(true, 3);
  omp_set_num_threads(defaultThreads);

  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].forcesPlaced, n * n * n);
  EXPECT_EQ(first[0].constraintsPlaced, n * n * n);
  for (const auto& [threads, again] : runs) {
    // Exact equality: the same node shares, summed in the same order.
    EXPECT_EQ(again[0].forces, first[0].forces) << threads << " threads";
    EXPECT_EQ(again[0].masks, first[0].masks) << threads << " threads";
  }
  EXPECT_NE(renumbered[0].forces, first[0].forces);
  EXPECT_EQ(renumbered[0].forcesPlaced, n * n * n);
  std::array<double, 3> total{}, expected{};
  for (const auto& [id, f] : renumbered[0].forces) {
    for (int a = 0; a < 3; ++a) total[a] += f[a];
  }
  for (const NastranForce& f : c.forces) {
    for (int a = 0; a < 3; ++a) expected[a] += f.force[a];
  }
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(total[a], expected[a], 1e-9);
}

TEST(NastranCards, SubcasesNameOnlySetsWithCards) {
  NastranAnalysis deck;
  deck.SetMesh(OneQuadraticTetra());
  deck.grid = MeshGrid(nullptr, 2, 2, 2, 0.5, 0.0, 0.0, 0.0);
  NastranLoadCase loaded;
  loaded.forces = {{0, {1, 0, 0}}};
  loaded.constraints = {{0, 7, 0.0}};
  NastranLoadCase outside;  // everything outside the tetrahedron
  outside.forces = {{7, {1, 0, 0}}};
  outside.constraints = {{7, 7, 0.0}};
  NastranLoadCase maskZero;
  maskZero.forces = {{0, {0, 1, 0}}};
  maskZero.constraints = {{0, 0, 0.0}};
  deck.loadCases = {loaded, outside, maskZero};
  const nastran::Deck parsed = nastran::Parse(deck.WriteDeck(deck.GatherLoadsAndConstraints()));
  EXPECT_TRUE(parsed.faults.empty()) << parsed.faults.front();
  ASSERT_EQ(parsed.subcases.size(), 3u);
  EXPECT_EQ(parsed.subcases[0].id, 1);
  EXPECT_EQ(parsed.subcases[0].spc, 10);
  EXPECT_EQ(parsed.subcases[0].load, 10);
  EXPECT_EQ(parsed.subcases[1].spc, 0);
  EXPECT_EQ(parsed.subcases[1].load, 0);
  EXPECT_EQ(parsed.subcases[2].spc, 0);
  EXPECT_EQ(parsed.subcases[2].load, 30);
  std::set<int> forceSets, spcSets;
  for (const auto* card : parsed.Named("FORCE")) forceSets.insert(card->Int(0));
  for (const auto* card : parsed.Named("SPC1")) spcSets.insert(card->Int(0));
  EXPECT_EQ(forceSets, (std::set<int>{10, 30}));
  EXPECT_EQ(spcSets, (std::set<int>{10}));
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(deck.loadCases[static_cast<std::size_t>(n)].forceSetId, 10 * (n + 1));
    EXPECT_EQ(deck.loadCases[static_cast<std::size_t>(n)].constraintSetId, 10 * (n + 1));
  }

  deck.loadCases.clear();
  const std::string none = deck.WriteDeck(deck.GatherLoadsAndConstraints());
  EXPECT_EQ(none.find("SUBCASE"), std::string::npos);
  EXPECT_EQ(none.find("FORCE*"), std::string::npos);
  EXPECT_EQ(none.find("SPC1"), std::string::npos);
}

TEST(NastranCards, MeanLongestEdge) {
  EXPECT_DOUBLE_EQ(NastranAnalysis::MeanLongestEdge(testshapes::UnitCube()), std::sqrt(2.0));
  vtkNew<vtkPolyData> empty;
  EXPECT_EQ(NastranAnalysis::MeanLongestEdge(empty), 0.0);
  EXPECT_EQ(NastranAnalysis::MeanLongestEdge(nullptr), 0.0);
}

// A whole deck of a box: every card well formed and consistent with the mesh.
TEST_F(NastranTest, DeckOfABoxReadsBackWhole) {
  NastranAnalysis deck;
  deck.SetOutputPath(Path("box.nas"));
  deck.SetSurface(testshapes::Box(0, 0, 0, 2, 1, 1));
  deck.material.matEModulus = 7e10;
  deck.material.matPoissonRatio = 0.33;
  deck.material.matDensity = 2700;
  deck.grid = MeshGrid(nullptr, 8, 4, 4, 0.25, 0.0, 0.0, 0.0);
  NastranLoadCase c;
  // Fix the voxels at x = 0, load the voxels at x = 2.
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 4; ++j) {
      c.constraints.push_back({j * 8 + k * 32, 7, 0.0});
      c.forces.push_back({7 + j * 8 + k * 32, {0, 0, -100.0 / 16}});
    }
  }
  deck.loadCases = {c, c};
  testing::internal::CaptureStdout();
  EXPECT_EQ(deck.Run(), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(deck.Written()) << out;
  EXPECT_NE(out.find("NASTRAN load case [2]: forces of [16] voxels on the mesh, [0] dropped"), std::string::npos)
      << out;
  const std::string text = ReadText(Path("box.nas"));
  EXPECT_EQ(text.rfind("$\n$ Nastran Varification of Optimal Shape Generated by Velmoth.\n$\n$ NASTRAN mesh: [", 0), 0u);
  // The header comment holds the mesh line the run reports, in lines of at
  // most 80 characters, and the deck goes on as before.
  const std::string::size_type control = text.find("$\nSOL LINEAR STATIC\n");
  ASSERT_NE(control, std::string::npos);
  std::string header;
  std::istringstream lines(text.substr(0, control));
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    if (line.rfind("$ ", 0) == 0 && line.find("Varification") == std::string::npos) header += line.substr(2) + " ";
  }
  const std::string::size_type meshLine = out.find("NASTRAN mesh: [");
  ASSERT_NE(meshLine, std::string::npos);
  const std::string reported = out.substr(meshLine, out.find('\n', meshLine) - meshLine);
  EXPECT_EQ(header, reported + " ") << text.substr(0, control);
  EXPECT_NE(header.find("Delaunay tetrahedra"), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("box.nas.partial")));
  const nastran::Deck parsed = nastran::Parse(text);
  EXPECT_TRUE(parsed.faults.empty()) << parsed.faults.front();
  EXPECT_TRUE(parsed.sawEndData);

  vtkUnstructuredGrid* mesh = deck.GetMesh();
  ASSERT_NE(mesh, nullptr);
  const auto grids = parsed.Named("GRID");
  ASSERT_EQ(static_cast<vtkIdType>(grids.size()), mesh->GetNumberOfPoints());
  std::vector<std::array<double, 3>> xyz(grids.size() + 1);
  for (const auto* g : grids) {
    ASSERT_EQ(g->fields.size(), 5u);
    const int id = g->Int(0);
    ASSERT_GE(id, 1);
    ASSERT_LE(id, static_cast<int>(grids.size()));
    xyz[id] = {g->Real(2), g->Real(3), g->Real(4)};
  }
  const auto tetras = parsed.Named("CTETRA");
  ASSERT_EQ(static_cast<vtkIdType>(tetras.size()), mesh->GetNumberOfCells());
  double volume = 0.0;
  for (const auto* t : tetras) {
    ASSERT_EQ(t->fields.size(), 12u);
    EXPECT_EQ(t->Int(1), 1);
    std::array<double, 3> p[4];
    for (int k = 0; k < 4; ++k) p[k] = xyz.at(t->Int(2 + k));
    for (int k = 2; k < 12; ++k) EXPECT_GE(t->Int(k), 1);
    const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const double w[3] = {p[3][0] - p[0][0], p[3][1] - p[0][1], p[3][2] - p[0][2]};
    const double six = u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
                       u[2] * (v[0] * w[1] - v[1] * w[0]);
    EXPECT_GT(six, 0.0);
    volume += six / 6.0;
  }
  EXPECT_NEAR(volume, 2.0, 1e-6);
  const auto mats = parsed.Named("MAT1");
  ASSERT_EQ(mats.size(), 1u);
  EXPECT_EQ(mats[0]->Int(0), 100);
  EXPECT_DOUBLE_EQ(mats[0]->Real(1), 7e10);
  EXPECT_DOUBLE_EQ(mats[0]->Real(3), 0.33);
  EXPECT_DOUBLE_EQ(mats[0]->Real(4), 2700);
  for (int set : {10, 20}) {
    double fz = 0.0;
    for (const auto* f : parsed.Named("FORCE")) {
      if (f->Int(0) == set) fz += f->Real(6);
    }
    EXPECT_NEAR(fz, -100.0, 1e-6) << set;
    for (const auto* s : parsed.Named("SPC1")) {
      if (s->Int(0) != set) continue;
      EXPECT_EQ(s->Int(1), 123);
      // Within a voxel and the mesh size of the fixed face.
      for (std::size_t k = 2; k < s->fields.size(); ++k) {
        EXPECT_LE(xyz.at(s->Int(k))[0], 0.25 + deck.GetMeshSize());
      }
    }
  }
}

// A support whose face the shape no longer meets at the voxel centres: a
// layer grown over it buries the voxels, a face a hair inside leaves the
// centres just outside the mesh. Both must still hold the face's nodes; a
// voxel that does not touch the shape is dropped.
TEST_F(NastranTest, ConstraintsNearTheSurfaceHoldTheirFace) {
  struct Case {
    const char* name;
    double face;  // x of the block's face at the constrained voxels (centres at x = 0.125)
    int placed, moved, dropped;
  };
  const Case cases[] = {
      {"grown layer", -0.25, 16, 0, 0}, {"a hair past the centres", 0.15, 0, 16, 0}, {"off the shape", 0.6, 0, 0, 16}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    NastranAnalysis deck;
    deck.SetOutputPath(Path("block.nas"));
    // The block [face, face + 2] x [0, 1] x [0, 1] tiled with squares of the
    // voxel size, as an outcome's surface is as fine as its voxels.
    meshertest::SurfaceArrays block =
        meshertest::CellUnionSurface(8, 4, 4, 0.25, [](int, int, int) { return true; });
    for (std::size_t i = 0; i < block.xyz.size(); i += 3) block.xyz[i] += t.face;
    deck.SetSurface(ToPolyData(block));
    deck.material.matEModulus = 7e10;
    deck.material.matPoissonRatio = 0.33;
    deck.material.matDensity = 2700;
    deck.grid = MeshGrid(nullptr, 8, 4, 4, 0.25, 0.0, 0.0, 0.0);
    NastranLoadCase c;
    for (int k = 0; k < 4; ++k) {
      for (int j = 0; j < 4; ++j) {
        c.constraints.push_back({j * 8 + k * 32, 7, 0.0});
        c.forces.push_back({7 + j * 8 + k * 32, {0, 0, -100.0 / 16}});
      }
    }
    deck.loadCases = {c};
    testing::internal::CaptureStdout();
    EXPECT_EQ(deck.Run(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(deck.Written()) << out;
    const std::string line = "constraints of [" + std::to_string(t.placed) + "] voxels on the mesh, [" +
                             std::to_string(t.moved) + "] moved to the nearest node, [" + std::to_string(t.dropped) +
                             "] off the shape and dropped;";
    EXPECT_NE(out.find(line), std::string::npos) << out;

    const auto cards = deck.GatherLoadsAndConstraints();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].constraintsPlaced, t.placed);
    EXPECT_EQ(cards[0].constraintsMoved, t.moved);
    EXPECT_EQ(cards[0].constraintsDropped, t.dropped);
    if (t.dropped > 0) {
      EXPECT_TRUE(cards[0].masks.empty());
      continue;
    }
    // The held nodes lie in the constrained voxels (the face a hair inside
    // them) and reach across the whole face.
    vtkUnstructuredGrid* mesh = deck.GetMesh();
    double low[3] = {1e9, 1e9, 1e9}, high[3] = {-1e9, -1e9, -1e9};
    for (const auto& [id, mask] : cards[0].masks) {
      EXPECT_EQ(mask, 7);
      double x[3];
      mesh->GetPoint(id - 1, x);
      EXPECT_LE(x[0], 0.25 + 1e-9) << "node " << id;
      for (int a = 0; a < 3; ++a) {
        low[a] = std::min(low[a], x[a]);
        high[a] = std::max(high[a], x[a]);
      }
    }
    for (int a = 1; a < 3; ++a) {
      EXPECT_LE(low[a], 0.25) << "axis " << a;
      EXPECT_GE(high[a], 0.75) << "axis " << a;
    }
  }
}

// The deck of an outcome surface of about 10,000 triangles: every element
// positive with the exact sign of its corner coordinates as the deck gives
// them, and a mesh line without missing surface triangles or left-out points.
// The deck benchmark checks the same on an outcome of 109,768 triangles.
TEST_F(NastranTest, DeckOfAnOutcomeHasOnlyPositiveElements) {
  vtkSmartPointer<vtkPolyData> surface = LevelSetOutcome(13);
  ASSERT_GE(surface->GetNumberOfPolys(), 9000);
  NastranAnalysis deck;
  deck.SetOutputPath(Path("outcome.nas"));
  deck.SetSurface(surface);
  deck.grid = MeshGrid(nullptr, 64, 32, 16, 1.0 / 16, 0.0, 0.0, 0.0);
  NastranLoadCase c;
  c.constraints.push_back({0, 7, 0.0});
  c.forces.push_back({63, {0, 0, -1.0}});
  deck.loadCases = {c};
  testing::internal::CaptureStdout();
  EXPECT_EQ(deck.Run(), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(deck.Written()) << out;
  std::string faults;
  for (const std::string& line : nastran::OutcomeDeckFaults(out, ReadText(Path("outcome.nas")), 10000))
    faults += "\n  " + line;
  EXPECT_TRUE(faults.empty()) << faults;
}

// Failures give one warning line, leave no file and never throw.
TEST_F(NastranTest, FailuresLeaveNoDeck) {
  struct Case {
    const char* name;
    std::string path;
    vtkSmartPointer<vtkPolyData> surface;
    const char* why;
  };
  vtkNew<vtkPolyData> flat;
  {
    vtkNew<vtkPoints> points;
    points->InsertNextPoint(0, 0, 0);
    points->InsertNextPoint(1, 0, 0);
    points->InsertNextPoint(0, 1, 0);
    vtkNew<vtkCellArray> polys;
    const vtkIdType tri[3] = {0, 1, 2};
    polys->InsertNextCell(3, tri);
    flat->SetPoints(points);
    flat->SetPolys(polys);
  }
  const Case cases[] = {
      {"missing folder", Path("no/such/folder/deck.nas"), testshapes::UnitCube(),
       "WARNING(1062): the file cannot be opened for writing, NASTRAN file not written ["},
      {"no tetrahedra", Path("flat.nas"), flat, "WARNING(1062): the final shape gave no tetrahedra, NASTRAN file not written ["},
      {"no surface", Path("none.nas"), nullptr, "WARNING(1062): the final shape gave no tetrahedra, NASTRAN file not written ["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NastranAnalysis deck;
    deck.SetOutputPath(c.path);
    deck.SetSurface(c.surface);
    deck.loadCases.resize(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(deck.Run(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(deck.Written());
    EXPECT_NE(out.find(c.why + c.path + "]\n"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(c.path));
    EXPECT_FALSE(fs::exists(c.path + ".partial"));
  }
  // An existing deck stays as it was when the new one fails.
  std::ofstream(Path("flat.nas")) << "kept";
  NastranAnalysis deck;
  deck.SetOutputPath(Path("flat.nas"));
  deck.SetSurface(flat);
  testing::internal::CaptureStdout();
  deck.Run();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadText(Path("flat.nas")), "kept");
}
