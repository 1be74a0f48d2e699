// The boundary description of a model as the refinement driver derives it
// (faces, feature edges, node classes, patches, normals, patch order, bounds,
// convexity codes, node edge lists), run here step by step on blocks of unit
// cubes and on the Delaunay tetrahedra of a sphere; and the patch numbering
// on hand-set feature edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <vtkUnstructuredGrid.h>

#include "tests/tetmesh/TetSurfaces.h"
#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmPatch.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

namespace {

// The Delaunay tetrahedra of a sphere of radius 1 with 24 samples around,
// read into the model.
void ReadSphere(MTmModel& model) {
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  grid.TakeReference(TetrahedralizePolyData(TetSphere(1.0, 24), 0.0, true));
  std::vector<double> coordinates;
  std::vector<int> connectivity;
  ExtractTetraArrays(grid, coordinates, connectivity);
  ReadTetraArrays(model, coordinates, connectivity);
}

// Count of coordinates at an extreme of the box [lo, hi]^3.
int OnExtremes(const double* p, const double* lo, const double* hi) {
  int count = 0;
  for (int i = 0; i < 3; ++i) count += (p[i] == lo[i] || p[i] == hi[i]) ? 1 : 0;
  return count;
}

// Feature lines: chains of feature edges between nodes that do not continue
// a line (classes other than 4, 5 and 6); each chain is counted from both ends.
int FeatureLines(const MTmModel& model) {
  int ends = 0;
  for (const MTmNode* n : model.nodes) {
    if (n->featureEdgeCount > 0 && n->nodeClass != 4 && n->nodeClass != 5 && n->nodeClass != 6)
      ends += n->featureEdgeCount;
  }
  return ends / 2;
}

void ExpectUnitInwardNormals(const MTmModel& model, const double* centre) {
  for (const MTmNode* n : model.nodes) {
    if (n->faces.empty()) continue;
    const double* v = n->surfaceNormal;
    EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0, 1e-12) << n->id;
    const double d[3] = {centre[0] - n->position[0], centre[1] - n->position[1], centre[2] - n->position[2]};
    EXPECT_GT(v[0] * d[0] + v[1] * d[1] + v[2] * d[2], 0.0) << n->id;
  }
}

TEST(BoundaryDescription, Block) {
  MTmModel model;
  AddCubes(model, Box(2, 2, 2));
  DescribeBoundary(model);
  ModelExpectation expect;
  expect.volume = 8.0;
  ASSERT_TRUE(ModelIsValid(model, expect));
  EXPECT_EQ(model.faces.size(), 48u);
  EXPECT_DOUBLE_EQ(model.faceSize, (2.0 + std::sqrt(2.0)) / 3.0);
  EXPECT_EQ(model.edges.size(), 24u);
  EXPECT_EQ(FeatureLines(model), 12);
  const double lo[3] = {0, 0, 0}, hi[3] = {2, 2, 2}, centre[3] = {1, 1, 1};
  for (const MTmEdge* e : model.edges) {
    // Both ends on one cube edge.
    EXPECT_GE(OnExtremes(e->a->position, lo, hi), 2);
    EXPECT_GE(OnExtremes(e->b->position, lo, hi), 2);
    int shared = 0;
    for (int i = 0; i < 3; ++i) {
      const bool ea = e->a->position[i] == 0 || e->a->position[i] == 2;
      shared += (ea && e->a->position[i] == e->b->position[i]) ? 1 : 0;
    }
    EXPECT_EQ(shared, 2);
    EXPECT_EQ(e->convexity, MTmEdge::kConvex);
  }
  for (const MTmNode* n : model.nodes) {
    const int extremes = OnExtremes(n->position, lo, hi);
    const int expectedClass = extremes == 3 ? 8 : extremes == 2 ? 4 : 3;
    EXPECT_EQ(n->nodeClass, expectedClass) << n->id;
    EXPECT_EQ(static_cast<int>(n->featureEdges.size()), n->featureEdgeCount);
    if (extremes == 1) {
      EXPECT_GE(n->patch, 1);
    }
  }
  EXPECT_EQ(model.patchCount, 6);
  ASSERT_EQ(model.patches.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(model.patches[i]->number, i + 1);
    EXPECT_EQ(model.patches[i]->faces.size(), 8u);
    // The four sides' cube edges, two segments each, seen from its eight faces.
    EXPECT_EQ(model.patches[i]->edges.size(), 8u);
  }
  for (const MTmFace* f : model.faces) {
    ASSERT_TRUE(f->patchRecord);
    EXPECT_EQ(f->patchRecord->number, f->patch);
  }
  ExpectUnitInwardNormals(model, centre);
  const double bounds[6] = {0, 2, 0, 2, 0, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(model.bounds[i], bounds[i]);
}

struct ConvexityCase {
  const char* name;
  Cubes cubes;
  int euler;
  std::vector<int> genera;
  int patches;
  // Whether a feature edge is concave, from its ends.
  std::function<bool(const double*, const double*)> concave;
  // The nodes expected in class 5.
  std::vector<std::array<double, 3>> concaveNodes;
};

TEST(BoundaryDescription, ConcaveEdgesOfTheLAndTheRing) {
  // An L three cubes high and three deep: its re-entrant edge runs along y
  // at x = 1, z = 1.
  Cubes l;
  for (int y = 0; y < 3; ++y)
    for (std::array<int, 3> c : Cubes{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {1, 0, 0}}) l.push_back({c[0], y, c[2]});
  Cubes ring;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (i != 1 || j != 1) ring.push_back({i, j, 0});
  const std::vector<ConvexityCase> cases = {
      {"L",
       l,
       1,
       {0},
       8,
       [](const double* a, const double* b) { return a[0] == 1 && a[2] == 1 && b[0] == 1 && b[2] == 1; },
       {{1, 1, 1}, {1, 2, 1}}},
      {"ring",
       ring,
       0,
       {1},
       10,
       [](const double* a, const double* b) {
         auto hole = [](const double* p) { return (p[0] == 1 || p[0] == 2) && (p[1] == 1 || p[1] == 2); };
         return hole(a) && hole(b) && a[0] == b[0] && a[1] == b[1];
       },
       {}},
  };
  for (const ConvexityCase& c : cases) {
    SCOPED_TRACE(c.name);
    MTmModel model;
    AddCubes(model, c.cubes);
    DescribeBoundary(model);
    ModelExpectation expect;
    expect.eulerCharacteristic = c.euler;
    expect.shellGenera = c.genera;
    expect.volume = static_cast<double>(c.cubes.size());
    ASSERT_TRUE(ModelIsValid(model, expect));
    EXPECT_EQ(model.patchCount, c.patches);
    int concave = 0;
    for (const MTmEdge* e : model.edges) {
      const bool expected = c.concave(e->a->position, e->b->position);
      EXPECT_EQ(e->convexity, expected ? MTmEdge::kConcave : MTmEdge::kConvex) << e->a->id << "-" << e->b->id;
      concave += expected ? 1 : 0;
    }
    EXPECT_GT(concave, 0);
    for (const MTmNode* n : model.nodes) {
      bool listed = false;
      for (const auto& p : c.concaveNodes)
        listed = listed || (n->position[0] == p[0] && n->position[1] == p[1] && n->position[2] == p[2]);
      EXPECT_EQ(n->nodeClass == 5, listed) << n->id;
    }
  }
}

TEST(BoundaryDescription, SphereIsOneSmoothPatch) {
  MTmModel model;
  ReadSphere(model);
  DescribeBoundary(model);
  ModelExpectation expect;
  // The Delaunay tetrahedra of the sphere's points hold a few flat ones.
  expect.allowZeroVolume = true;
  ASSERT_TRUE(ModelIsValid(model, expect));
  EXPECT_TRUE(model.edges.empty());
  EXPECT_EQ(model.patchCount, 1);
  ASSERT_EQ(model.patches.size(), 1u);
  EXPECT_EQ(model.patches[0]->faces.size(), model.faces.size());
  for (const MTmNode* n : model.nodes) {
    EXPECT_EQ(n->nodeClass, 3);
    if (!n->faces.empty()) {
      EXPECT_EQ(n->patch, 1);
    }
  }
  const double centre[3] = {0, 0, 0};
  ExpectUnitInwardNormals(model, centre);
}

// With the orientation flag clear, every face lists its second and third
// nodes exchanged against the surface triangle of the same tetra face.
TEST(BoundaryDescription, FaceOrientationFlag) {
  for (bool outward : {true, false}) {
    MTmModel model;
    MTmParameters parameters;
    parameters.OutwardFaces = outward;
    model.parameters = &parameters;
    MTmBoundary boundary;
    model.boundary = &boundary;
    AddCubes(model, Box(2, 1, 1));
    model.BuildFaces();
    auto collect = [&] {
      std::vector<const MTmSurfaceTriangle*> triangles;
      for (const MTmNode* n : model.nodes)
        for (const MTmSurfaceTriangle* t : n->triangles)
          if (std::find(triangles.begin(), triangles.end(), t) == triangles.end()) triangles.push_back(t);
      return triangles;
    };
    auto ids = [](MTmNode* const* n) {
      std::array<int, 3> k = {n[0]->id, n[1]->id, n[2]->id};
      std::sort(k.begin(), k.end());
      return k;
    };
    auto matching = [&](const std::vector<const MTmSurfaceTriangle*>& triangles, const MTmFace* f) {
      const MTmSurfaceTriangle* match = nullptr;
      for (const MTmSurfaceTriangle* t : triangles)
        if (ids(t->nodes) == ids(f->nodes)) match = t;
      return match;
    };
    // BuildFaces enters each face's own triangle, owned by its tetra.
    std::vector<const MTmSurfaceTriangle*> triangles = collect();
    ASSERT_EQ(triangles.size(), model.faces.size());
    for (const MTmFace* f : model.faces) {
      const MTmSurfaceTriangle* match = matching(triangles, f);
      ASSERT_TRUE(match);
      EXPECT_TRUE(match->owner);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(match->nodes[i], f->nodes[i]);
    }
    // The surface triangles of the tetra faces keep the table's order.
    model.ClearNodeTriangles();
    boundary.Clear();
    model.CollectSurfaceTriangles();
    triangles = collect();
    ASSERT_EQ(triangles.size(), model.faces.size());
    for (const MTmFace* f : model.faces) {
      const MTmSurfaceTriangle* match = matching(triangles, f);
      ASSERT_TRUE(match);
      EXPECT_EQ(match->nodes[0], f->nodes[0]);
      EXPECT_EQ(match->nodes[1] == f->nodes[1] && match->nodes[2] == f->nodes[2], outward);
      EXPECT_EQ(match->nodes[1] == f->nodes[2] && match->nodes[2] == f->nodes[1], !outward);
    }
    model.ClearNodeTriangles();
    boundary.Clear();
    model.boundary = nullptr;
    model.parameters = nullptr;
  }
}

// A face on a flat side of the block, enclosed by hand-set feature edges,
// joins the patch of its neighbours and the two edges between them go; and
// a feature node's local size is the mean of the sizes of its patches.
TEST(BoundaryDescription, LoneFaceJoinsAndFeatureNodeSizes) {
  MTmModel model;
  AddCubes(model, Box(2, 2, 2));
  DescribeBoundary(model);
  // A face on the side z = 0 not touching the block's edges: it holds (1,1,0).
  MTmFace* lone = nullptr;
  for (MTmFace* f : model.faces) {
    bool inner = true, centre = false;
    for (const MTmNode* n : f->nodes) {
      inner = inner && n->position[2] == 0;
      centre = centre || (n->position[0] == 1 && n->position[1] == 1);
    }
    if (inner && centre && !lone) lone = f;
  }
  ASSERT_TRUE(lone);
  // Its edge that does not end at the centre lies on a cube edge already;
  // the two others are set by hand.
  const std::size_t before = model.edges.size();
  for (int k = 0; k < 3; ++k) {
    if (!lone->edges[k]) {
      ASSERT_TRUE(model.AddEdge(lone->nodes[(k + 1) % 3], lone->nodes[(k + 2) % 3]));
    }
  }
  ASSERT_EQ(model.edges.size(), before + 2);
  MTmNode* centreNode = nullptr;
  for (MTmNode* n : lone->nodes)
    if (n->position[0] == 1 && n->position[1] == 1) centreNode = n;
  ASSERT_EQ(centreNode->featureEdgeCount, 2);
  EXPECT_EQ(model.NumberPatches(), 7);
  EXPECT_EQ(model.edges.size(), before);
  EXPECT_EQ(centreNode->featureEdgeCount, 0);
  int numberOfLone = lone->patch;
  for (const MTmFace* g : lone->neighbours)
    if (g && g->nodes[0]->position[2] == 0 && g->nodes[1]->position[2] == 0 && g->nodes[2]->position[2] == 0) {
      EXPECT_EQ(g->patch, numberOfLone);
    }
  EXPECT_EQ(lone->kind, 1);
  ModelExpectation expect;
  expect.volume = 8.0;
  EXPECT_TRUE(ModelIsValid(model, expect));

  // Sizes on a box stretched twice along x: the sides x = const have the
  // unit triangles, the others triangles twice as long.
  MTmModel stretched;
  AddCubes(stretched, Box(1, 1, 1));
  for (MTmNode* n : stretched.nodes) n->position[0] *= 2.0;
  for (MTmTetra* t : stretched.tetras) t->UpdateGeometry();
  DescribeBoundary(stretched);
  stretched.ComputePatchSizes();
  const double unit = (2.0 + std::sqrt(2.0)) / 3.0;
  const double wide = (1.0 + 2.0 + std::sqrt(5.0)) / 3.0;
  for (const MTmPatch* p : stretched.patches) {
    const bool xSide = p->faces.front()->normal[0] != 0.0;
    EXPECT_DOUBLE_EQ(p->size, xSide ? unit : wide);
  }
  for (const MTmNode* n : stretched.nodes) {
    // Corner: two edges along y/z between an x side and another side, one
    // along x between two wide sides.
    ASSERT_EQ(n->featureEdgeCount, 3);
    EXPECT_DOUBLE_EQ(n->localSize, ((unit + wide) * 0.5 * 2 + wide) / 3.0);
  }
}

// Two faces each enclosed by feature edges, side by side: the unit square
// [1, 2] x [1, 2] on the side z = 0 of the 4 x 4 x 4 block, cut by its
// diagonal (1, 1)-(2, 2). Two more lines, x = 2 below the square and x = 1
// above it, split the rest of the side into a part that holds the square's
// bottom and left neighbours and a part that holds its right and top ones.
// Neither face has two outer neighbours of one patch, but the neighbours
// meeting at each end of the diagonal match: the second face takes the
// first one's number, the diagonal goes, and the number given up stays
// counted with an empty patch record.
TEST(BoundaryDescription, TwoEnclosedFacesShareOnePatch) {
  MTmModel model;
  AddCubes(model, Box(4, 4, 4));
  AddBoundaryFaceRecords(model);
  ASSERT_TRUE(model.BuildFeatureEdges());
  auto at = [&](double x, double y) -> MTmNode* {
    for (MTmNode* n : model.nodes)
      if (n->position[0] == x && n->position[1] == y && n->position[2] == 0.0) return n;
    return nullptr;
  };
  const double lines[][4] = {{2, 0, 2, 1}, {1, 1, 2, 1}, {2, 1, 2, 2}, {2, 2, 1, 2}, {1, 2, 1, 1},
                             {1, 1, 2, 2}, {1, 2, 1, 3}, {1, 3, 1, 4}};
  for (const auto& l : lines) ASSERT_TRUE(model.AddEdge(at(l[0], l[1]), at(l[2], l[3])));
  const std::size_t edgesBefore = model.edges.size();
  MTmNode* low = at(1, 1);
  MTmNode* high = at(2, 2);
  MTmEdge* diagonal = low->FindEdgeTo(high);
  ASSERT_TRUE(diagonal);
  MTmFace* lowerRight = nullptr;
  MTmFace* upperLeft = nullptr;
  for (MTmFace* f : {diagonal->faceA, diagonal->faceB}) {
    ASSERT_TRUE(f);
    (f->NodeIndex(at(2, 1)) >= 0 ? lowerRight : upperLeft) = f;
  }
  ASSERT_TRUE(lowerRight && upperLeft);
  const int lowCount = low->featureEdgeCount;
  const int highCount = high->featureEdgeCount;

  // Five whole sides, two parts of the sixth, two enclosed faces.
  EXPECT_EQ(model.NumberPatches(), 9);
  EXPECT_EQ(model.edges.size(), edgesBefore - 1);
  EXPECT_EQ(low->FindEdgeTo(high), nullptr);
  EXPECT_EQ(low->featureEdgeCount, lowCount - 1);
  EXPECT_EQ(high->featureEdgeCount, highCount - 1);
  EXPECT_EQ(lowerRight->patch, upperLeft->patch);
  EXPECT_EQ(lowerRight->kind, 1);
  for (const MTmFace* square : {lowerRight, upperLeft}) {
    for (int k = 0; k < 3; ++k) {
      const MTmFace* g = square->neighbours[k];
      ASSERT_TRUE(g);
      if (g != lowerRight && g != upperLeft) {
        EXPECT_NE(g->patch, square->patch);
      }
    }
  }
  const MTmFace* bottom = nullptr;
  const MTmFace* left = nullptr;
  const MTmFace* right = nullptr;
  const MTmFace* top = nullptr;
  for (int k = 0; k < 3; ++k) {
    if (lowerRight->neighbours[k] != upperLeft)
      (lowerRight->EdgeIndex(low, at(2, 1)) == k ? bottom : right) = lowerRight->neighbours[k];
    if (upperLeft->neighbours[k] != lowerRight)
      (upperLeft->EdgeIndex(low, at(1, 2)) == k ? left : top) = upperLeft->neighbours[k];
  }
  ASSERT_TRUE(bottom && left && right && top);
  EXPECT_EQ(bottom->patch, left->patch);
  EXPECT_EQ(right->patch, top->patch);
  EXPECT_NE(bottom->patch, right->patch);

  model.BuildPatches();
  ASSERT_EQ(model.patches.size(), 9u);
  int empty = 0;
  for (const MTmPatch* p : model.patches) {
    if (p->faces.empty()) {
      ++empty;
      EXPECT_NE(p->number, lowerRight->patch);
    }
    for (const MTmFace* f : p->faces) EXPECT_EQ(f->patch, p->number);
  }
  EXPECT_EQ(empty, 1);
  EXPECT_EQ(lowerRight->patchRecord, upperLeft->patchRecord);
  EXPECT_EQ(lowerRight->patchRecord->faces.size(), 2u);
  ModelExpectation expect;
  expect.volume = 64.0;
  EXPECT_TRUE(ModelIsValid(model, expect));
}

// A rib one cube wide and high standing along y on a plate of 4 x 4 x 1
// cubes: the rib's two root lines (concave) run side by side one apart, the
// rib's sides facing each other, and their nodes at the same stations pair
// straight across. The two top lines face each other across the rib's sides
// too, but a node is only paired with a candidate that is the nearest to it
// among the candidate and the candidate's boundary-face neighbours: a gap
// that one boundary face spans is no gap. Each top node shares the rib's top
// face with its counterpart, so it is itself the nearest of those
// neighbours, and the top lines stay unpaired although their edges are
// opposed. The ends, where three feature edges meet, stay unpaired.
TEST(BoundaryDescription, RibLinesPairStraightAcross) {
  Cubes cubes = Box(4, 4, 1);
  for (int y = 0; y < 4; ++y) cubes.push_back({1, y, 1});
  MTmModel model;
  AddCubes(model, cubes);
  DescribeBoundary(model);
  ModelExpectation expect;
  expect.volume = 20.0;
  ASSERT_TRUE(ModelIsValid(model, expect));
  auto at = [&](double x, double y, double z) -> MTmNode* {
    for (MTmNode* n : model.nodes)
      if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
    return nullptr;
  };
  for (double y : {1.0, 2.0, 3.0}) {
    for (double z : {1.0, 2.0}) {
      MTmNode* left = at(1, y, z);
      MTmNode* right = at(2, y, z);
      const bool root = z == 1.0;
      EXPECT_EQ(left->nodeClass, root ? 5 : 4);
      EXPECT_TRUE(left->HasOpposedFeatureEdges(right));
      EXPECT_EQ(left->partner, root ? right : nullptr) << y << " " << z;
      EXPECT_EQ(right->partner, root ? left : nullptr) << y << " " << z;
    }
  }
  for (double z : {1.0, 2.0})
    for (double x : {1.0, 2.0})
      for (double y : {0.0, 4.0}) {
        EXPECT_EQ(at(x, y, z)->featureEdgeCount, 3);
        EXPECT_EQ(at(x, y, z)->partner, nullptr);
      }
  // Every pair is reciprocal, joins nodes of two feature edges and one class,
  // one unit apart across the lines.
  for (const MTmNode* n : model.nodes) {
    if (!n->partner) continue;
    EXPECT_EQ(n->partner->partner, n);
    EXPECT_EQ(n->featureEdgeCount, 2);
    EXPECT_EQ(n->partner->nodeClass, n->nodeClass);
    double d = 0.0;
    for (int i = 0; i < 3; ++i) d += (n->position[i] - n->partner->position[i]) * (n->position[i] - n->partner->position[i]);
    EXPECT_DOUBLE_EQ(d, 1.0);
  }
}

// The rib's root lines with one node given a single feature edge (the root
// edge to its next station taken away) or a third one (an edge across the
// plate added), after the classes are set, so that its class still matches
// its counterpart's: such a node is never paired, neither as the node
// looking for a partner nor as the candidate; the other stations still pair.
TEST(BoundaryDescription, RibNodesWithOneOrThreeFeatureEdgesStayUnpaired) {
  struct Row {
    const char* name;
    bool removeRootEdge;
    std::vector<double> unpaired;  // stations y of the root line at x = 1
  };
  const std::vector<Row> rows = {{"one feature edge", true, {2.0, 3.0}}, {"three feature edges", false, {2.0}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Cubes cubes = Box(4, 4, 1);
    for (int y = 0; y < 4; ++y) cubes.push_back({1, y, 1});
    MTmModel model;
    AddCubes(model, cubes);
    auto at = [&](double x, double y, double z) -> MTmNode* {
      for (MTmNode* n : model.nodes)
        if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
      return nullptr;
    };
    DescribeBoundary(model, [&](MTmModel& m) {
      MTmNode* node = at(1, 2, 1);
      ASSERT_EQ(node->featureEdgeCount, 2);
      if (row.removeRootEdge) {
        MTmEdge* edge = node->FindEdgeTo(at(1, 3, 1));
        ASSERT_TRUE(edge);
        m.RemoveEdge(edge);
      } else {
        ASSERT_TRUE(m.AddEdge(node, at(0, 2, 1)));
      }
      ASSERT_EQ(node->nodeClass, 5);
      ASSERT_EQ(at(2, 2, 1)->nodeClass, 5);
    });
    ModelExpectation expect;
    expect.volume = 20.0;
    ASSERT_TRUE(ModelIsValid(model, expect));
    EXPECT_EQ(at(1, 2, 1)->featureEdgeCount, row.removeRootEdge ? 1 : 3);
    for (double y : {1.0, 2.0, 3.0}) {
      const bool unpaired = std::find(row.unpaired.begin(), row.unpaired.end(), y) != row.unpaired.end();
      EXPECT_EQ(at(1, y, 1)->partner, unpaired ? nullptr : at(2, y, 1)) << y;
      EXPECT_EQ(at(2, y, 1)->partner, unpaired ? nullptr : at(1, y, 1)) << y;
    }
  }
}

// Two feature edges, at a and at b = a + (1, 0, 0), each with one face that
// holds the edge and the z axis, so the faces of the two edges face each
// other when the edges are parallel. Seen from a towards b, an edge that
// points within about 80 degrees of that direction, at either node, does not
// count (the test is one-sided: seen from b the direction is reversed), nor do
// edges more than about 5 degrees from parallel.
TEST(FeatureMatching, OpposedEdgesStandAcrossTheGap) {
  struct Row {
    const char* name;
    double degreesAtA, degreesAtB;  // edge directions in the x-y plane, from +x
    bool fromA, fromB;
  };
  const std::vector<Row> rows = {
      {"square to the gap", 90, 90, true, true},  {"both 81 degrees", 81, 81, true, true},
      {"both 79 degrees", 79, 79, false, true},   {"79 at a, 83 at b", 79, 83, false, true},
      {"83 at a, 79 at b", 83, 79, false, true},  {"both 101 degrees", 101, 101, true, false},
      {"90 at a, 84 at b", 90, 84, false, false}, {"90 at a, 86 at b", 90, 86, true, true},
  };
  const double kDeg = 3.14159265358979323846 / 180.0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MTmModel model;
    auto line = [&](double x, double degrees, bool reversed) {
      const double p0[3] = {x, 0, 0};
      const double p1[3] = {x + std::cos(degrees * kDeg), std::sin(degrees * kDeg), 0};
      const double p2[3] = {x, 0, 1};
      MTmNode* a = model.AddNode(p0);
      MTmNode* far = model.AddNode(p1);
      MTmNode* up = model.AddNode(p2);
      model.faces.push_back(reversed ? new MTmFace(++model.faceCounter, far, a, up)
                                     : new MTmFace(++model.faceCounter, a, far, up));
      EXPECT_TRUE(model.AddEdge(a, far));
      return a;
    };
    MTmNode* a = line(0.0, row.degreesAtA, false);
    MTmNode* b = line(1.0, row.degreesAtB, true);
    model.BuildNodeEdgeLists();
    ASSERT_EQ(a->featureEdges.size(), 1u);
    ASSERT_EQ(b->featureEdges.size(), 1u);
    EXPECT_EQ(a->HasOpposedFeatureEdges(b), row.fromA);
    EXPECT_EQ(b->HasOpposedFeatureEdges(a), row.fromB);
  }
}

// The rib with an extra node on one root line (x = 2) at station y: the
// other root line gets its counterpart by a split of the edge across, at the
// foot of the perpendicular, unless the foot lies too near an end (within a
// fifth of the longer part). After the split every face is in the face list
// with its patch, face links and edge slots are reciprocal, and the face
// records are the free tetra faces.
TEST(BoundaryDescription, MissingCounterpartSplitsTheEdgeAcross) {
  struct Row {
    double station;
    bool splits;
  };
  for (const Row& row : {Row{1.5, true}, Row{1.1, false}}) {
    SCOPED_TRACE(row.station);
    Cubes cubes = Box(4, 4, 1);
    for (int y = 0; y < 4; ++y) cubes.push_back({1, y, 1});
    MTmModel model;
    AddCubes(model, cubes);
    auto at = [&](double x, double y, double z) -> MTmNode* {
      for (MTmNode* n : model.nodes)
        if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
      return nullptr;
    };
    MTmNode* lower = at(2, 1, 1);
    MTmNode* upper = at(2, 2, 1);
    MTmNode* extra = model.AddNodeOnSegment(lower, upper->position, row.station - 1.0);
    model.SplitEdge(lower, upper, extra);
    const std::size_t nodesBefore = model.nodes.size();
    DescribeBoundary(model);
    ASSERT_EQ(extra->featureEdgeCount, 2);
    ModelExpectation expect;
    expect.volume = 20.0;
    ASSERT_TRUE(ModelIsValid(model, expect));
    MTmNode* foot = at(1, row.station, 1);
    EXPECT_EQ(foot != nullptr, row.splits);
    EXPECT_EQ(model.nodes.size(), nodesBefore + (row.splits ? 1 : 0));
    if (row.splits) {
      EXPECT_EQ(extra->partner, foot);
      EXPECT_EQ(foot->partner, extra);
      EXPECT_EQ(foot->featureEdgeCount, 2);
      EXPECT_EQ(foot->nodeClass, 5);
      EXPECT_FALSE(foot->tetras.empty());
    } else {
      EXPECT_EQ(extra->partner, nullptr);
    }
    std::set<std::array<int, 3>> free, records;
    for (const MTmTetra* t : model.tetras)
      for (int k = 0; k < 4; ++k)
        if (!t->neighbours[k]) {
          std::array<int, 3> key;
          for (int i = 0; i < 3; ++i) key[i] = t->nodes[MTmTetra::kFaceNodes[k][i]]->id;
          std::sort(key.begin(), key.end());
          free.insert(key);
        }
    for (const MTmFace* f : model.faces) {
      std::array<int, 3> key = {f->nodes[0]->id, f->nodes[1]->id, f->nodes[2]->id};
      std::sort(key.begin(), key.end());
      records.insert(key);
      ASSERT_TRUE(f->patchRecord);
      EXPECT_EQ(f->patchRecord->number, f->patch);
      EXPECT_NE(std::find(f->patchRecord->faces.begin(), f->patchRecord->faces.end(), f), f->patchRecord->faces.end());
      for (int k = 0; k < 3; ++k) {
        const MTmFace* g = f->neighbours[k];
        ASSERT_TRUE(g);
        const int back = g->EdgeIndex(f->nodes[(k + 1) % 3], f->nodes[(k + 2) % 3]);
        ASSERT_GE(back, 0);
        EXPECT_EQ(g->neighbours[back], f);
        EXPECT_EQ(g->edges[back], f->edges[k]);
      }
    }
    EXPECT_EQ(records, free);
    EXPECT_EQ(records.size(), model.faces.size());
    for (const MTmEdge* e : model.edges) {
      for (const MTmFace* f : {e->faceA, e->faceB}) {
        ASSERT_TRUE(f);
        EXPECT_EQ(f->edges[f->EdgeIndex(e->a, e->b)], e);
      }
    }
    std::map<const MTmNode*, int> count;
    for (const MTmEdge* e : model.edges) {
      ++count[e->a];
      ++count[e->b];
    }
    for (const MTmNode* n : model.nodes) EXPECT_EQ(n->featureEdgeCount, count[n]) << n->id;
  }
}

// Node positions, tetra node ids, feature edges, classes and patches in id order.
std::string DescribeAndDump(const std::function<void(MTmModel&)>& build) {
  MTmModel model;
  build(model);
  DescribeBoundary(model);
  std::ostringstream out;
  out.precision(17);
  for (const MTmNode* n : model.nodes)
    out << "n" << n->id << " " << n->position[0] << " " << n->position[1] << " " << n->position[2] << " c"
        << n->nodeClass << " p" << n->patch << " " << n->surfaceNormal[0] << " " << n->surfaceNormal[1] << " "
        << n->surfaceNormal[2] << "\n";
  for (const MTmTetra* t : model.tetras)
    out << "t" << t->id << " " << t->nodes[0]->id << " " << t->nodes[1]->id << " " << t->nodes[2]->id << " "
        << t->nodes[3]->id << "\n";
  for (const MTmEdge* e : model.edges) out << "e" << e->id << " " << e->a->id << " " << e->b->id << " " << e->convexity << "\n";
  for (const MTmPatch* p : model.patches) {
    out << "p" << p->id << " " << p->number << ":";
    for (const MTmFace* f : p->faces) out << " " << f->id;
    out << "\n";
  }
  return out.str();
}

TEST(BoundaryDescription, Deterministic) {
  Cubes l, ring;
  for (std::array<int, 3> c : Cubes{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {1, 0, 0}}) l.push_back(c);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (i != 1 || j != 1) ring.push_back({i, j, 0});
  const std::vector<std::function<void(MTmModel&)>> fixtures = {
      [](MTmModel& m) { AddCubes(m, Box(2, 2, 2)); },
      [](MTmModel& m) { AddCubes(m, Box(4, 4, 4)); },
      [l](MTmModel& m) { AddCubes(m, l); },
      [ring](MTmModel& m) { AddCubes(m, ring); },
      ReadSphere,
  };
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const std::string first = DescribeAndDump(fixtures[i]);
    std::vector<std::unique_ptr<char[]>> scratch;
    for (int k = 0; k < 2000; ++k) scratch.emplace_back(new char[64 + 48 * (k % 7)]);
    for (int k = 0; k < 2000; k += 2) scratch[k].reset();
    EXPECT_EQ(first, DescribeAndDump(fixtures[i])) << "fixture " << i;
  }
}

// The driver's description after the soundness check's face build, which it
// keeps when no tetra came or went since, against a description from no
// faces: faces with ids, nodes and neighbours, patches, edges, classes and
// surface triangles with their owners all match. A cube added or a node
// moved between the face build and the description must show up in it.
TEST(BoundaryDescription, KeptFacesMatchRebuild) {
  auto dump = [](const std::function<void(MTmModel&)>& build, bool checkFirst, const Cubes& later,
                 bool moveNode = false) {
    MTmModel model;
    MTmParameters parameters;
    model.parameters = &parameters;
    build(model);
    if (checkFirst) model.BuildFaces();
    if (!later.empty()) AddCubes(model, later);
    if (moveNode) {
      MTmNode* n = *model.nodes.begin();
      for (double& x : n->position) x += 0.01;
    }
    MTmBoundary boundary;
    model.boundary = &boundary;
    model.DescribeBoundary();
    std::ostringstream out;
    out.precision(17);
    out << "size " << model.faceSize << "\n";
    for (const MTmFace* f : model.faces) {
      out << "f" << f->id << " " << f->nodes[0]->id << " " << f->nodes[1]->id << " " << f->nodes[2]->id << " p"
          << f->patch << " k" << f->kind << " " << f->normal[0] << " " << f->normal[1] << " " << f->normal[2];
      for (int k = 0; k < 3; ++k) out << " " << (f->neighbours[k] ? f->neighbours[k]->id : -1) << (f->edges[k] ? "E" : "");
      out << "\n";
    }
    // A triangle's owner is read only while it is a tetra of the model: the
    // description's flips delete tetras, and nothing takes their triangles'
    // owners back.
    const std::set<const MTmTetra*> live(model.tetras.begin(), model.tetras.end());
    for (const MTmSurfaceTriangle* t : boundary.triangles)
      out << "s" << t->nodes[0]->id << " " << t->nodes[1]->id << " " << t->nodes[2]->id << " o"
          << (live.count(t->owner) ? t->owner->id : -1) << "\n";
    for (const MTmNode* n : model.nodes) {
      out << "n" << n->id << " c" << n->nodeClass << " " << n->surfaceNormal[0] << " " << n->surfaceNormal[1] << " "
          << n->surfaceNormal[2] << " f";
      for (const MTmFace* f : n->faces) out << " " << f->id;
      out << "\n";
    }
    for (const MTmEdge* e : model.edges) out << "e" << e->a->id << " " << e->b->id << " " << e->convexity << "\n";
    for (const MTmPatch* p : model.patches) {
      out << "p" << p->number << ":";
      for (const MTmFace* f : p->faces) out << " " << f->id;
      out << "\n";
    }
    model.ClearNodeTriangles();
    model.boundary = nullptr;
    model.parameters = nullptr;
    return out.str();
  };
  const std::vector<std::function<void(MTmModel&)>> fixtures = {
      [](MTmModel& m) { AddCubes(m, LShape()); },
      ReadSphere,
  };
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const std::string rebuilt = dump(fixtures[i], false, {});
    EXPECT_NE(rebuilt.find("\nf1 "), std::string::npos);
    EXPECT_EQ(dump(fixtures[i], true, {}), rebuilt) << "fixture " << i;
    const Cubes extra = {{5, 5, 5}};
    EXPECT_EQ(dump(fixtures[i], true, extra), dump(fixtures[i], false, extra)) << "fixture " << i;
    // A node moved after the face build: the kept faces take its new place.
    EXPECT_EQ(dump(fixtures[i], true, {}, true), dump(fixtures[i], false, {}, true)) << "fixture " << i;
  }
}

}  // namespace
