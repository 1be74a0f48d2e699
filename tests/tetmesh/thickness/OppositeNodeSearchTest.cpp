// The clearance of the line between two nodes at a surface node, the side
// tests and the availability of a node in each matching mode, on small
// hand-made fans; a re-entrant edge gives no opposite node.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/tetmesh/support/EditSupport.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/thickness/OppositeNodes.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

constexpr double kDeg = M_PI / 180.0;

// A node at the origin with four triangles in the plane z = 0, normals +z.
struct Fan {
  Fan() {
    n = e.Node(0, 0, 0);
    TetMesherNode* ring[4] = {e.Node(1, 0, 0), e.Node(0, 1, 0), e.Node(-1, 0, 0), e.Node(0, -1, 0)};
    for (int i = 0; i < 4; ++i) CreateSurfaceTriangle(e.model->surface, n, ring[i], ring[(i + 1) % 4]);
    LinkSurfaceTriangles(e.model->surface);
  }
  EditModel e;
  TetMesherNode* n;
};

TEST(OppositeNodeSearch, ClearanceOfTheLineFromAFanNode) {
  struct Case {
    double c[3];
    int result;
    double angle;  // degrees; negative: left unwritten
    int behind;
  } cases[] = {
      {{0, 0, -1}, 1, 90.0, 1},                           // straight behind the surface
      {{1, 1, -std::sqrt(2.0)}, 1, 45.0, 0},              // 45 degrees under the surface
      {{1, 1, -0.5}, 0, std::acos(2.0 / 3.0) / kDeg, 0},  // projects into a corner within 30 degrees
      {{1, 0.1, 0}, 0, -1.0, 0},                          // along a surface edge
  };
  for (const Case& k : cases) {
    Fan f;
    TetMesherNode* c = f.e.Node(k.c[0], k.c[1], k.c[2]);
    double angle = -1.0;
    EXPECT_EQ(ClearanceAngle(f.n, c, &angle), k.result) << k.c[2];
    if (k.angle < 0.0)
      EXPECT_EQ(angle, -1.0);
    else
      EXPECT_NEAR(angle, k.angle * kDeg, 1e-9) << k.c[2];
    EXPECT_EQ(LacksClearance(f.n, c), k.result == 1 && k.angle > 30.0 ? 0 : 1);
    EXPECT_EQ(BehindSurface(f.n, c), k.behind);
    // c has no triangles: its own clearance always holds, at pi.
    EXPECT_NEAR(MutualClearance(f.n, c), k.result == 1 ? k.angle * kDeg : 0.0, 1e-9);
  }
}

TEST(OppositeNodeSearch, ClearOfFeatureLinesAndFeatureNeighbourInDirection) {
  EditModel e;
  TetMesherNode* n = e.Node(0, 0, 0);
  TetMesherNode* f = e.Node(1, 0, 0);
  n->featureNeighbours = PushCell(e.model->pool, e.Node(-1, 0, 0), nullptr);
  n->featureNeighbours = PushCell(e.model->pool, f, n->featureNeighbours);
  n->featureCount = 2;
  struct Case {
    double angle;  // of the direction to c from the feature line, degrees
    int clear;
    bool inDirection;  // f within 15 degrees of the direction to c
  } cases[] = {{0, 0, true}, {14, 0, true}, {16, 0, false}, {29, 0, false}, {31, 1, false}, {90, 1, false}};
  for (const Case& k : cases) {
    TetMesherNode* c = e.Node(std::cos(k.angle * kDeg), std::sin(k.angle * kDeg), 0);
    EXPECT_EQ(ClearOfFeatureLines(n, c), k.clear) << k.angle;
    EXPECT_EQ(FeatureNeighbourInDirection(n, c, n) == f, k.inDirection) << k.angle;
  }
  TetMesherNode* lone = e.Node(5, 5, 5);
  EXPECT_EQ(ClearOfFeatureLines(lone, n), 1);
  EXPECT_EQ(FeatureNeighbourInDirection(n, f, lone), nullptr);  // lone has no feature line
}

TEST(OppositeNodeSearch, AvailabilityByModeAndPartners) {
  struct Case {
    int nodeClass, partnerClass, mode, available;
  } cases[] = {
      {kClassSmooth, 0, 4, 1},
      {kClassSmooth, kClassSmooth, 2, 0},
      {kClassFeature, kClassFeature, 4, 0},
      {kClassFeature, kClassFeature, 3, 1},
      {kClassFeature, kClassCorner, 3, 0},
      {kClassCorner, kClassCorner, 3, 0},
      {kClassCorner, kClassCorner, 5, 1},
      {kClassFeature, kClassSmooth, 4, 1},
      {kClassNone, kClassSmooth, 4, 1},
  };
  for (const Case& k : cases) {
    EditModel e;
    TetMesherNode* n = e.Node(0, 0, 0);
    n->surfaceClass = k.nodeClass;
    CreateSurfaceTriangle(e.model->surface, n, e.Node(1, 0, 0), e.Node(0, 1, 0));
    if (k.partnerClass != 0) {
      TetMesherNode* p = e.Node(0, 0, 1);
      CreateSurfaceTriangle(e.model->surface, p, e.Node(0, 1, 1), e.Node(1, 0, 1));
      p->surfaceClass = k.partnerClass;
      ASSERT_NE(CreateNodePair(e.model, n, p), nullptr);
    }
    e.model->matchingMode = k.mode;
    EXPECT_EQ(AvailableForMatching(n), k.available) << k.nodeClass << " " << k.partnerClass << " " << k.mode;
  }
}

TEST(OppositeNodeSearch, ReentrantEdgeGivesNoOppositeNode) {
  // The edge n-p along y; one triangle in z = 0 towards +x (normal +z), the
  // other in x = 0 towards +z (normal +x): the faces fold towards each
  // other. Reversed, the same edge is convex.
  for (bool reentrant : {true, false}) {
    EditModel e;
    TetMesherNode* n = e.Node(0, 0, 0);
    TetMesherNode* p = e.Node(0, 1, 0);
    TetMesherNode* c1 = e.Node(1, 0.5, 0);
    TetMesherNode* c2 = e.Node(0, 0.5, 1);
    if (reentrant) {
      CreateSurfaceTriangle(e.model->surface, n, c1, p);
      CreateSurfaceTriangle(e.model->surface, n, p, c2);
    } else {
      CreateSurfaceTriangle(e.model->surface, n, p, c1);
      CreateSurfaceTriangle(e.model->surface, n, c2, p);
    }
    LinkSurfaceTriangles(e.model->surface);
    n->surfaceClass = kClassFeature;
    n->featureNeighbours = PushCell(e.model->pool, p, nullptr);
    n->featureCount = 1;
    EXPECT_EQ(OnReentrantEdge(n), reentrant ? 1 : 0);
    EXPECT_EQ(OppositeNodeByBisector(n), nullptr);
  }
}

TEST(OppositeNodeSearch, MostAlignedNodeTakesTheFarthestOnTheSide) {
  // a-b along x; s above the line in the plane z = 0 gives the side.
  EditModel e;
  TetMesherNode* a = e.Node(0, 0, 0);
  TetMesherNode* b = e.Node(1, 0, 0);
  TetMesherNode* s = e.Node(0.5, 1, 0);
  TetMesherNode* wide = e.Node(0.5, 1, 0.2);
  TetMesherNode* tilted = e.Node(0.5, 1, 1);
  TetMesherNode* below = e.Node(0.5, -1, 0);
  TetMesherCell* list = nullptr;
  for (TetMesherNode* x : {tilted, wide, below}) list = PushCell(e.model->pool, x, list);
  EXPECT_EQ(MostAlignedNode(list, s, b, a), wide);
  TetMesherCell* only = PushCell(e.model->pool, below, nullptr);
  EXPECT_EQ(MostAlignedNode(only, s, b, a), nullptr);
  FreeCells(list);
  FreeCells(only);
}

}  // namespace
