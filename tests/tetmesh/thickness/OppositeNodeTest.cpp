// Tests on the surface shape between two nodes across a wall: facing
// triangles, parallel feature lines and branches, nearer neighbours.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/tetmesh/support/EditSupport.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/thickness/OppositeNodes.h"
#include "tetmesh/records/SurfaceTriangles.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

constexpr double kDeg = M_PI / 180.0;

void AddFeatureNeighbour(TetMesherNode* n, TetMesherNode* f) {
  n->featureNeighbours = PushCell(n->model->pool, f, n->featureNeighbours);
  ++n->featureCount;
}

TEST(OppositeNodes, FacingTrianglesAcrossAPlateWithinFifteenDegrees) {
  struct Case {
    double bend;  // degrees between the top triangle and the plate
    int facing;
  } cases[] = {{0.0, 1}, {10.0, 1}, {20.0, 0}, {180.0, 0}};
  for (const Case& k : cases) {
    EditModel m;
    // Bottom side: outward normal -z.
    TetMesherNode* a = m.Node(0, 0, 0);
    CreateSurfaceTriangle(m.model->surface, a, m.Node(0, 1, 0), m.Node(1, 0, 0));
    // Top side: outward +z, tilted about the x axis by the bend.
    const double c = std::cos(k.bend * kDeg), s = std::sin(k.bend * kDeg);
    TetMesherNode* p = m.Node(0, 0, 0.1);
    CreateSurfaceTriangle(m.model->surface, p, m.Node(1, 0, 0.1), m.Node(0, c, 0.1 + s));
    EXPECT_EQ(HaveFacingTriangles(a, p), k.facing) << k.bend;
    EXPECT_EQ(HaveFacingTriangles(p, a), k.facing) << k.bend;
  }
  EditModel m;
  EXPECT_EQ(HaveFacingTriangles(m.Node(0, 0, 0), m.Node(1, 0, 0)), 0);  // no triangles
}

TEST(OppositeNodes, AntiparallelBranchIsParallelButAntiparallelLinesAreNot) {
  struct Case {
    double angle;  // between the directions of a's and b's feature lines
    int lines;     // ParallelFeatureLines
    bool branch;   // ParallelFeatureBranch finds t's neighbour
  } cases[] = {{0.0, 1, true}, {10.0, 1, true}, {30.0, 0, false}, {179.0, 0, true}};
  for (const Case& k : cases) {
    EditModel m;
    const double c = std::cos(k.angle * kDeg), s = std::sin(k.angle * kDeg);
    TetMesherNode* a = m.Node(0, 0, 0);
    AddFeatureNeighbour(a, m.Node(1, 0, 0));
    AddFeatureNeighbour(a, m.Node(0, 0, 1));
    TetMesherNode* b = m.Node(0, 5, 0);
    AddFeatureNeighbour(b, m.Node(c, 5 + s, 0));
    AddFeatureNeighbour(b, m.Node(0, 5, 1));
    EXPECT_EQ(ParallelFeatureLines(a, b), k.lines) << k.angle;
    // e runs along x (first in its list) and z; t branches at the angle in
    // the xy plane, along y, and between -y and z (45 degrees from z).
    TetMesherNode* e = m.Node(0, 20, 0);
    AddFeatureNeighbour(e, m.Node(0, 20, 1));
    AddFeatureNeighbour(e, m.Node(1, 20, 0));
    TetMesherNode* t = m.Node(0, 9, 0);
    TetMesherNode* along = m.Node(c, 9 + s, 0);
    AddFeatureNeighbour(t, m.Node(0, 10, 0));
    AddFeatureNeighbour(t, m.Node(0, 8, 1));
    AddFeatureNeighbour(t, along);
    TetMesherNode* found = ParallelFeatureBranch(t, e);
    if (k.branch)
      EXPECT_EQ(found, along) << k.angle;
    else
      EXPECT_NE(found, along) << k.angle;
    EXPECT_EQ(ParallelFeatureBranch(e, t), nullptr);  // counts the other way round
  }
}

TEST(OppositeNodes, NearerNeighboursByFiveAndTwoPercent) {
  struct Case {
    double x;  // position of n's neighbour on the line to c
    bool closer;
    int noNearer;
  } cases[] = {{0.5, true, 0}, {0.4, false, 0}, {0.2, false, 0}, {0.05, false, 1}};
  for (const Case& k : cases) {
    EditModel e;
    TetMesherNode* a = e.Node(0, 0, 0);
    TetMesherNode* target = e.Node(10, 0, 0);
    TetMesherNode* r = e.Node(k.x, 0, 0);
    CreateSurfaceTriangle(e.model->surface, a, r, e.Node(0, -1, 0));
    AddFeatureNeighbour(a, r);
    EXPECT_EQ(CloserSurfaceNeighbour(a, target) == r, k.closer) << k.x;
    EXPECT_EQ(NoNearerFeatureNeighbour(a, target), k.noNearer) << k.x;
  }
}

}  // namespace
