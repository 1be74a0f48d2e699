// Refinement around inlet nodes marked by the test (sizeLock 2, a size below
// the block's inletSize) on a finely divided cube.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/repair/InletRefinement.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/VectorOps.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// Messages captured from the mesher, kept at file scope because the callback is a plain function
// whose context argument goes unused. The fixture empties the list before each test, so a test can
// read it as the output of its own refinement calls. From there the tests either run refinement on
// a prepared cube and walk the model's linked lists for the result, or call one geometric step
// directly and check its numbers.
std::vector<std::string> gTexts;
void Collect(const char* text, void*) { gTexts.push_back(text); }

// An expected value of -1 means the edge is not split. Otherwise the new node sits one size along
// it: length 5 gives 1/5. At length 1.2 the fraction 1/1.2 leaves exactly minLen, while 1.1 would
// leave only 0.1 and is refused. Towards another inlet, 2.2 is still halved, although size over
// length would be about 0.45.
TEST(Inlets, SplitFractionTable) {
  struct Case {
    const char* name;
    double length;
    int otherLock;
    double expected;
  };
  // size 1, minLen 0.2.
  const Case cases[] = {
      {"below minLen", 0.19, 0, -1.0},
      {"below minLen towards an inlet", 0.19, 2, -1.0},
      {"towards an inlet, long", 4.0, 2, 0.25},
      {"towards an inlet, at 2 size + minLen", 2.2, 2, 0.5},
      {"towards an inlet, short", 1.0, 2, 0.5},
      {"at minLen + size", 1.2, 0, 1.0 / 1.2},
      {"long", 5.0, 0, 0.2},
      {"short of minLen + size", 1.1, 0, -1.0},
  };
  TetMesherModel* model = TetMesherCreateModel();
  TetMesherNode* n = AddNode(model, 0, 0, 0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first node is at the origin, so the x coordinate is the edge length.
    TetMesherNode* p = AddNode(model, c.length, 0, 0, 2);
    p->sizeLock = c.otherLock;
    EXPECT_DOUBLE_EQ(InletSplitFraction(n, p, 0.2, 1.0), c.expected);
  }
  TetMesherFreeModel(model);
}

// Gives each test a classified cube surface with edges of 0.125 and no marked node; a test marks
// its own inlet through sizeLock and size.
class InletRefinement : public testing::Test {
 protected:
  void SetUp() override {
    FillTetMesherParams(&params, 1.0);
    params.verbose = 1;
    params.messageCallback = Collect;
    gTexts.clear();
    const SurfaceArrays s = SubdividedCube(8);
    // Both counts are array lengths, that is three per point and three per triangle, not numbers
    // of points or triangles.
    model = TetMesherBuildModel(static_cast<int>(s.xyz.size()), s.xyz.data(),
                                static_cast<int>(s.triangles.size()), s.triangles.data(), &params);
    model->surface->linked = 1;
    ComputeBoundaryEdgeStats(model->surface);
    UpdateTriangleShapes(model);
    model->stage = 1;
    ClassifySurfaceNodes(model);
    // Drops anything reported during the build and classification; without this, the checks for
    // silence and for the first message could see setup output.
    gTexts.clear();
  }
  void TearDown() override { TetMesherFreeModel(model); }
  // Returns null when no node matches within 1e-12, so callers assert the result before using it.
  // Look nodes up before moving them, since the search uses current coordinates.
  TetMesherNode* NodeAt(double x, double y, double z) {
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
      if (Distance(n->xyz, std::vector<double>{x, y, z}.data()) < 1e-12) return n;
    return nullptr;
  }
  std::string Joined() const {
    std::string all;
    for (const std::string& t : gTexts) all += t;
    return all;
  }
  TetMesherParams params;
  TetMesherModel* model = nullptr;
};

TEST_F(InletRefinement, NoMarkedNodeReturnsSilently) {
  // The digest taken before the call lets the test detect a change to the model even when no
  // message is sent.
  const std::string before = ModelDigest(model);
  RefineNearInlets(model);
  EXPECT_EQ(ModelDigest(model), before);
  EXPECT_TRUE(gTexts.empty());
}

TEST_F(InletRefinement, RingsAroundAMarkedFaceNode) {
  // A node in the middle of the face z = 0; edge length 0.125.
  TetMesherNode* inlet = NodeAt(0.5, 0.5, 0);
  ASSERT_NE(inlet, nullptr);
  const double size = 0.04;
  inlet->sizeLock = 2;
  inlet->size = size;
  RefineNearInlets(model);
  int first = 0, second = 0;
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->layer == 1) {
      ++first;
      EXPECT_EQ(n->sizeLock, 2);
      // About the inlet spacing from the inlet node.
      const double d = Distance(n->xyz, inlet->xyz);
      // With size 0.04 the accepted distances run from 0.02 to 0.1, short of the 0.125 to the
      // nearest original nodes.
      EXPECT_GT(d, 0.5 * size);
      EXPECT_LT(d, 2.5 * size);
      EXPECT_NEAR(n->xyz[2], 0.0, 1e-12);
    }
    if (n->layer == 2) ++second;
  }
  EXPECT_GE(first, 6);
  EXPECT_GT(second, 0);
  EXPECT_EQ(inlet->layer, 0);
  ASSERT_FALSE(gTexts.empty());
  // The first message counts layer 1 nodes alone; layer 2 nodes are not part of that number.
  EXPECT_EQ(gTexts.front(), "Inserted node on surface near inlets: " + std::to_string(first) + "\n");
  EXPECT_TRUE(CheckModel(model).empty());
  // Closed and linked both ways.
  for (const TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next)
    for (int k = 0; k < 3; ++k) {
      // Neighbour k lies across the edge opposite node k, so it must contain the other two nodes;
      // a negative index would mean that one is absent.
      const TetMesherTriangle* nb = t->neighbours[k];
      ASSERT_NE(nb, nullptr);
      EXPECT_GE(TriangleNodeIndex(nb, t->nodes[(k + 1) % 3]), 0);
      EXPECT_GE(TriangleNodeIndex(nb, t->nodes[(k + 2) % 3]), 0);
    }
}

TEST_F(InletRefinement, CloseCreaseNeighbourGetsNoNode) {
  // An inlet on the cube's edge y = z = 0 whose crease neighbour towards
  // x = 0 is moved to within 0.2 size of it.
  TetMesherNode* inlet = NodeAt(0.5, 0, 0);
  TetMesherNode* near = NodeAt(0.375, 0, 0);
  TetMesherNode* far = NodeAt(0.625, 0, 0);
  ASSERT_NE(inlet, nullptr);
  ASSERT_NE(near, nullptr);
  ASSERT_NE(far, nullptr);
  ASSERT_EQ(inlet->surfaceClass, kClassFeature);
  const double size = 0.04;
  // Puts the neighbour at x = 0.496, a distance of 0.004 from the inlet and so under the limit of
  // 0.2 * 0.04 = 0.008.
  near->xyz[0] = 0.5 - 0.1 * size;
  // Moving a node by hand leaves the stored shapes and normals out of date, so both are recomputed
  // before refinement.
  UpdateTriangleShapes(model);
  for (TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next) UpdateTriangleNormal(t);
  inlet->sizeLock = 2;
  inlet->size = size;
  RefineAroundInletNode(model, inlet);
  // The far crease edge is split near the inlet, the near one is not.
  EXPECT_FALSE(ListContains(inlet->featureNeighbours, far));
  // A split puts a new node between the inlet and its old crease neighbour, which then leaves the
  // inlet's list; still being listed shows that this edge was kept.
  EXPECT_TRUE(ListContains(inlet->featureNeighbours, near));
  int onNearEdge = 0;
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    if (n->layer == 1 && n->xyz[1] == 0 && n->xyz[2] == 0 && n->xyz[0] < 0.5) ++onNearEdge;
  EXPECT_EQ(onNearEdge, 0);
}

TEST_F(InletRefinement, BisectorPointAndPlacementNearAPoint) {
  // A face triangle with a right angle: the bisector point at distance d.
  TetMesherTriangle* t = nullptr;
  int corner = -1;
  // The outer loop ends at the first match, and a triangle has at most one right angle, so corner
  // is unambiguous.
  for (TetMesherTriangle* u = model->surface->triangles; u != nullptr && t == nullptr; u = u->next)
    for (int k = 0; k < 3; ++k)
      if (u->nodes[0]->xyz[2] == 0 && u->nodes[1]->xyz[2] == 0 && u->nodes[2]->xyz[2] == 0 &&
          std::fabs(TriangleAngle(u, k) - 3.14159265358979323846 / 2) < 1e-12) {
        t = u;
        corner = k;
      }
  ASSERT_NE(t, nullptr);
  double x[3];
  EXPECT_EQ(BisectorPoint(t, corner, 0.02, x), 1);
  const TetMesherNode* c = t->nodes[corner];
  EXPECT_NEAR(Distance(x, c->xyz), 0.02, 1e-15);
  double u[3], w[3];
  Sub(t->nodes[(corner + 1) % 3]->xyz, c->xyz, u);
  Sub(t->nodes[(corner + 2) % 3]->xyz, c->xyz, w);
  double h[3];
  Sub(x, c->xyz, h);
  // Equal projections of the offset onto both unit edge directions mean equal angles to the two
  // edges, which is what puts the point on the bisector.
  EXPECT_NEAR(Dot(h, u) / Length(u), Dot(h, w) / Length(w), 1e-15);
  // A point above the triangle's inside: projected onto it, the triangle
  // split into three there.
  double p[3];
  for (int d = 0; d < 3; ++d) p[d] = (t->nodes[0]->xyz[d] + t->nodes[1]->xyz[d] + t->nodes[2]->xyz[d]) / 3;
  // Lifts the centroid off the face plane, so the later check for z = 0 proves that the point was
  // projected.
  p[2] = 0.3;
  const int before = model->lastNodeId;
  TetMesherNode* m = InsertNodeNearPoint(model, t, p, 179 * 3.14159265358979323846 / 180, 50, 0.01);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->id, before + 1);
  EXPECT_NEAR(m->xyz[2], 0.0, 1e-15);
  // Three triangles show that the node went inside the face triangle; a node placed on a shared
  // edge would have four.
  EXPECT_EQ(ListLength(m->triangles), 3);
}

}  // namespace
