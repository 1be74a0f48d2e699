// Models read from the Delaunay tetrahedra of the test surfaces, as the
// tetrahedraliser front end reads them, and edited by hand with the element
// operations: the model checker passes before and after every edit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <vtkUnstructuredGrid.h>

#include "tests/tetmesh/TetSurfaces.h"
#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

namespace {

struct Surface {
  const char* name;
  std::function<vtkSmartPointer<vtkPolyData>()> make;
  // V - E + F - T of the solid and the genus of its boundary.
  int euler;
  int genus;
};

const Surface kSurfaces[] = {
    {"cube", [] { return UnitCube(); }, 1, 0},
    {"lbracket", [] { return LBracket(); }, 1, 0},
    {"outcome 8", [] { return LevelSetOutcome(8); }, 0, 1},
    {"outcome 16", [] { return LevelSetOutcome(16); }, 0, 1},
};

// The total volume of the grid's tetrahedra, from its own points.
double GridVolume(const std::vector<double>& xyz, const std::vector<int>& cells) {
  double sum = 0.0;
  for (size_t c = 0; c + 3 < cells.size(); c += 4) {
    const double* p[4];
    for (int k = 0; k < 4; ++k) p[k] = &xyz[3 * static_cast<size_t>(cells[c + k])];
    double u[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) u[i][j] = p[i][j] - p[3][j];
    sum += std::fabs(u[0][0] * (u[1][1] * u[2][2] - u[1][2] * u[2][1]) -
                     u[0][1] * (u[1][0] * u[2][2] - u[1][2] * u[2][0]) +
                     u[0][2] * (u[1][0] * u[2][1] - u[1][1] * u[2][0])) /
           6.0;
  }
  return sum;
}

// Reads the surface's Delaunay tetrahedra into the model; returns what the
// model must satisfy.
ModelExpectation ReadDelaunay(const Surface& s, MTmModel& model) {
  vtkSmartPointer<vtkPolyData> surface = s.make();
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  grid.TakeReference(TetrahedralizePolyData(surface, 0.0, true));
  std::vector<double> coordinates;
  std::vector<int> connectivity;
  ExtractTetraArrays(grid, coordinates, connectivity);
  ReadTetraArrays(model, coordinates, connectivity);
  EXPECT_EQ(model.tetras.size(), connectivity.size() / 4);
  ModelExpectation expect;
  expect.eulerCharacteristic = s.euler;
  expect.shellGenera = {s.genus};
  expect.volume = GridVolume(coordinates, connectivity);
  return expect;
}

// The interior edges (no boundary face holds them) in a fixed order.
std::vector<std::pair<MTmNode*, MTmNode*>> InteriorEdges(const MTmModel& model) {
  std::vector<std::pair<MTmNode*, MTmNode*>> edges;
  for (MTmNode* a : model.nodes) {
    MTmNodeSet others;
    for (MTmTetra* t : a->tetras)
      for (MTmNode* b : t->nodes)
        if (b->id > a->id) others.insert(b);
    for (MTmNode* b : others) {
      bool onBoundary = false;
      for (MTmTetra* t : a->tetras) {
        if (t->NodeIndex(b) < 0) continue;
        for (int k = 0; k < 4 && !onBoundary; ++k)
          onBoundary = t->nodes[k] != a && t->nodes[k] != b && !t->neighbours[k];
      }
      if (!onBoundary) edges.push_back({a, b});
    }
  }
  return edges;
}

// Splits the edge (a, b) at its midpoint: every tetra of its shell keeps its
// a half (b replaced by the midpoint) and a new tetra takes the b half; then
// the new tetrahedra link with verification.
void SplitEdge(MTmModel& model, MTmNode* a, MTmNode* b) {
  std::vector<MTmTetra*> shell;
  for (MTmTetra* t : a->tetras)
    if (t->NodeIndex(b) >= 0) shell.push_back(t);
  double mid[3];
  for (int i = 0; i < 3; ++i) mid[i] = 0.5 * (a->position[i] + b->position[i]);
  MTmNode* m = model.AddNode(mid);
  std::vector<MTmTetra*> added;
  for (MTmTetra* t : shell) {
    MTmNode* other[4];
    std::copy(t->nodes, t->nodes + 4, other);
    other[t->NodeIndex(a)] = m;
    t->ReplaceNode(b, m);
    added.push_back(model.AddTetra(other[0], other[1], other[2], other[3], -1, 0));
  }
  for (MTmTetra* t : added) t->LinkNeighbours(true);
}

TEST(DelaunayModel, ReadTetrahedraPassTheChecker) {
  for (const Surface& s : kSurfaces) {
    SCOPED_TRACE(s.name);
    MTmModel model;
    const ModelExpectation expect = ReadDelaunay(s, model);
    EXPECT_TRUE(ModelIsValid(model, expect));
    for (MTmNode* n : model.nodes) EXPECT_EQ(n->kind, 6);
  }
}

TEST(DelaunayModel, InteriorEdgeSplitsKeepTheModelValid) {
  for (const Surface& s : kSurfaces) {
    if (std::string(s.name).rfind("outcome", 0) != 0) continue;
    SCOPED_TRACE(s.name);
    MTmModel model;
    const ModelExpectation expect = ReadDelaunay(s, model);
    ASSERT_TRUE(ModelIsValid(model, expect));
    std::vector<std::pair<MTmNode*, MTmNode*>> edges = InteriorEdges(model);
    ASSERT_GE(edges.size(), 100u);
    std::mt19937 rng(17);
    std::shuffle(edges.begin(), edges.end(), rng);
    // Splitting one edge keeps every other edge of the read mesh, so each
    // listed edge is still there when its turn comes.
    int split = 0;
    for (const auto& [a, b] : edges) {
      if (split == 100) break;
      bool present = false;
      for (MTmTetra* t : a->tetras) present = present || t->NodeIndex(b) >= 0;
      ASSERT_TRUE(present);
      const size_t before = model.tetras.size();
      SplitEdge(model, a, b);
      ++split;
      ASSERT_GT(model.tetras.size(), before);
      ASSERT_TRUE(ModelIsValid(model, expect)) << "after split " << split;
    }
    EXPECT_EQ(split, 100);
  }
}

}  // namespace
