// Edits of the surface triangulation (and the two that change the
// tetrahedra with it): after each one every triangle has reciprocal
// neighbours and the edge records name their current triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/edits/MeshEdits.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/edits/SurfaceEdits.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/edits/TetraSplits.h"
#include "tetmesh/kernel/GeometryKernel.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

constexpr double kDeg = M_PI / 180.0;

TetMesherEdgeKey* Key(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b) {
  TetMesherEdgeKey* k = PoolNew<TetMesherEdgeKey>(model->pool);
  k->a = a;
  k->b = b;
  return k;
}

TEST(SurfaceEdits, ToggledKeysOfTwoTrianglesLeaveTheirBorder) {
  EditModel m;
  TetMesherNode* a = m.Node(0, 0, 0);
  TetMesherNode* b = m.Node(1, 0, 0);
  TetMesherNode* c = m.Node(0, 1, 0);
  TetMesherNode* d = m.Node(1, 1, 0);
  TetMesherCell* list = nullptr;
  TetMesherNode* const tris[2][3] = {{a, b, c}, {b, d, c}};
  for (const auto& t : tris)
    for (int i = 0; i < 3; ++i) list = ToggleEdgeKey(Key(m.model, t[i], t[(i + 1) % 3]), list);
  EXPECT_EQ(ListLength(list), 4);
  for (const TetMesherCell* x = list; x != nullptr; x = x->next) {
    const TetMesherEdgeKey* k = static_cast<const TetMesherEdgeKey*>(x->item);
    EXPECT_FALSE((k->a == b && k->b == c) || (k->a == c && k->b == b));
  }
  // RemoveEdgeKey drops equal keys in either order and later duplicates.
  TetMesherEdgeKey probe{b, a};
  list = PushCell(m.model->pool, Key(m.model, c, d), list);
  TetMesherCell* shorter = RemoveEdgeKey(&probe, list);
  EXPECT_EQ(ListLength(shorter), 3);
  FreeItemList(shorter);
}

// A flat fan of six triangles around a at the origin, ring radius 1, normals
// up; ring[i] at 60 i degrees unless moved.
struct Fan {
  explicit Fan(std::vector<std::vector<double>> moved = {}) {
    a = m.Node(0, 0, 0);
    for (int i = 0; i < 6; ++i) ring.push_back(m.Node(std::cos(i * 60 * kDeg), std::sin(i * 60 * kDeg), 0));
    for (const auto& mv : moved)
      for (int k = 0; k < 3; ++k) ring[static_cast<int>(mv[0])]->xyz[k] = mv[1 + k];
    for (int i = 0; i < 6; ++i) CreateSurfaceTriangle(m.model->surface, a, ring[i], ring[(i + 1) % 6]);
    LinkSurfaceTriangles(m.model->surface);
    for (TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next) n->surfaceClass = kClassSmooth;
  }
  EditModel m;
  TetMesherNode* a;
  std::vector<TetMesherNode*> ring;
};

TEST(CollapseTest, NormalAndAngleLimitsAndTheStagesThatWeighShapes) {
  const double tilt10 = 0.866025 * std::tan(10 * kDeg);
  const double tilt40 = 0.866025 * std::tan(40 * kDeg);
  // ring 1 just outside the chord from ring 0 to ring 2: the new triangle
  // (ring 0, ring 1, ring 2) gets an angle of about 0.5 degrees at ring 0.
  const double mid[2] = {0.25, 0.4330127};
  const double sliver = 0.866025 * std::tan(0.5 * kDeg);
  struct Case {
    const char* name;
    std::vector<std::vector<double>> moved;
    int stage, loose, allowed;
  } cases[] = {
      {"flat", {}, 5, 0, 1},
      {"flat, shapes weighed", {}, 23, 0, 1},
      {"target tilted 10 degrees", {{0, 1, 0, tilt10}}, 5, 0, 0},
      {"target tilted 10 degrees, loose", {{0, 1, 0, tilt10}}, 5, 1, 1},
      {"target tilted 40 degrees, loose", {{0, 1, 0, tilt40}}, 5, 1, 0},
      {"new angle of 0.5 degrees", {{1, mid[0] + 0.5 * sliver, mid[1] + 0.866025 * sliver, 0}}, 5, 1, 0},
      {"new angle of 0.5 degrees, shapes weighed",
       {{1, mid[0] + 0.5 * sliver, mid[1] + 0.866025 * sliver, 0}},
       53,
       1,
       0},
      // ring 5 moved 200 out: the old triangle (a, ring 4, ring 5), met
      // first, has an angle of 0.25 degrees, below which the shape stages
      // refuse no new angle.
      {"0.5 degrees after an old 0.25",
       {{1, mid[0] + 0.5 * sliver, mid[1] + 0.866025 * sliver, 0}, {5, 100, -173.2051, 0}},
       5,
       1,
       0},
      {"0.5 degrees after an old 0.25, shapes weighed",
       {{1, mid[0] + 0.5 * sliver, mid[1] + 0.866025 * sliver, 0}, {5, 100, -173.2051, 0}},
       23,
       1,
       1},
  };
  for (const Case& k : cases) {
    Fan f(k.moved);
    f.m.model->stage = k.stage;
    double worst = -7.0;
    EXPECT_EQ(NodeCollapseAllowed(f.a, f.ring[0], k.loose, &worst), k.allowed) << k.name;
    const bool weighs = k.stage == 1 || k.stage == 23 || k.stage == 53;
    if (!weighs || k.allowed == 0) {
      EXPECT_EQ(worst, -7.0) << k.name;
      continue;
    }
    double expect = 0;
    for (int i = 1; i < 5; ++i)
      expect = std::max(expect, TriangleShapeRatio(f.ring[0]->xyz, f.ring[i]->xyz, f.ring[i + 1]->xyz));
    EXPECT_DOUBLE_EQ(worst, expect) << k.name;
  }
}

TEST(CollapseTest, ShapesCountOnlyInTheirStages) {
  // With ring 2 moved next to ring 3, collapsing onto ring 0 makes the
  // triangle (ring 0, ring 2, ring 3) with an angle of 1.1 degrees at ring 0:
  // a shape ratio above 50 and above every triangle around a, though no
  // angle is below 1 degree.
  Fan f({{2, 1 - 2 * std::cos(1.1 * kDeg), 2 * std::sin(1.1 * kDeg), 0}});
  const TetMesherNode* const* r = f.ring.data();
  ASSERT_GT(TriangleShapeRatio(r[0]->xyz, r[2]->xyz, r[3]->xyz), 50.0);
  for (int stage : {1, 5, 23, 40, 53}) {
    f.m.model->stage = stage;
    double worst = -7;
    const bool weighs = stage == 1 || stage == 23 || stage == 53;
    EXPECT_EQ(NodeCollapseAllowed(f.a, f.ring[0], 1, &worst), weighs ? 0 : 1) << stage;
    EXPECT_EQ(worst, -7.0) << stage;
  }
}

TEST(CollapseTest, FeatureNodesCollapseOnlyAlongTheirLine) {
  Fan f;
  f.a->surfaceClass = kClassFeature;
  f.a->featureNeighbours =
      PushCell(f.m.model->pool, f.ring[0], PushCell(f.m.model->pool, f.ring[3], nullptr));
  const std::string before = f.m.Digest();
  EXPECT_EQ(CollapseSurfaceEdge(f.m.model->surface, f.a, f.ring[1], 0, 0), 0);
  EXPECT_EQ(f.m.Digest(), before);
  f.a->surfaceClass = kClassCorner;
  EXPECT_EQ(CollapseSurfaceEdge(f.m.model->surface, f.a, f.ring[0], 0, 0), 0);
  f.a->surfaceClass = kClassFeature;
  EXPECT_EQ(CollapseSurfaceEdge(f.m.model->surface, f.a, f.ring[0], 0, 0.5), 0);  // ring 2 farther than 0.5
  EXPECT_EQ(f.m.Digest(), before);
  ASSERT_EQ(CollapseSurfaceEdge(f.m.model->surface, f.a, f.ring[0], 0, 0), 1);
  EXPECT_EQ(f.a->triangles, nullptr);
  EXPECT_EQ(f.m.model->surface->triangleCount, 4);
  EXPECT_EQ(f.m.Violations(), "");
  for (const TetMesherTriangle* t = f.m.model->surface->triangles; t != nullptr; t = t->next)
    EXPECT_GT(t->normal[2], 0.99);
}

// Two triangles on the edge a-b in the plane z = 0, both facing up; the one
// on c1's side, (b, a, c1), is the first that either end finds. Split from
// a, the first new triangle (c1, a, n) comes out facing down and all four
// are reversed; split from b, (c1, b, n) already faces up.
TEST(SurfaceEdits, EdgeSplitKeepsTheOrientationOfTheSplitTriangles) {
  for (bool fromA : {true, false}) {
    EditModel m;
    TetMesherNode* a = m.Node(0, 0, 0);
    TetMesherNode* b = m.Node(1, 0, 0);
    TetMesherNode* c1 = m.Node(0.5, -1, 0);
    TetMesherNode* c2 = m.Node(0.5, 1, 0);
    TetMesherSurface* s = m.model->surface;
    CreateSurfaceTriangle(s, a, b, c2);
    CreateSurfaceTriangle(s, b, a, c1);
    LinkSurfaceTriangles(s);
    TetMesherNode* n = m.Node(0.5, 0, 0);
    ASSERT_EQ(SplitSurfaceEdge(s, fromA ? a : b, fromA ? b : a, n), 1);
    EXPECT_EQ(s->triangleCount, 4);
    EXPECT_EQ(s->edgeCount, 4);
    for (const TetMesherTriangle* t = s->triangles; t != nullptr; t = t->next) {
      EXPECT_GT(t->normal[2], 0.99) << fromA;
      double computed[3];
      TriangleNormal(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, computed);
      EXPECT_GT(computed[2], 0.99) << fromA;
      EXPECT_GE(TriangleNodeIndex(t, n), 0);
    }
    EXPECT_EQ(m.Violations(), "");
    EXPECT_EQ(m.SurfaceViolations(false).find("misoriented"), std::string::npos);
    EXPECT_EQ(m.EdgeRecordViolations(), "");
  }
}

// Each surface edit on the sides of a meshed cube: the surface stays closed
// and linked both ways, and the edge records name their current triangles.
TEST(SurfaceEdits, EachEditKeepsTheCubeSurfaceLinked) {
  enum Edit { kTriangle, kEdge, kRecord, kFlip, kFlipInPlace, kMidpoint, kCollapse };
  struct Case {
    const char* name;
    Edit edit;
    int triangles;  // change of the triangle count
    int nodes;      // nodes made by the edit itself
  } cases[] = {
      {"triangle split", kTriangle, 2, 0},   {"edge split", kEdge, 2, 0},
      {"record split", kRecord, 2, 0},       {"edge flip", kFlip, 0, 0},
      {"flip in place", kFlipInPlace, 0, 0}, {"midpoint split", kMidpoint, 2, 1},
      {"collapse", kCollapse, -2, 0},
  };
  for (const Case& k : cases) {
    EditModel m;
    std::vector<TetMesherNode*> nodes = m.CubeMesh(10, 5, 3);
    ASSERT_EQ(m.SurfaceViolations(true), "");
    ASSERT_EQ(m.EdgeRecordViolations(), "");
    TetMesherSurface* s = m.model->surface;
    // A triangle inside the side z = 0 with all three neighbours in it too.
    TetMesherTriangle* T = nullptr;
    for (TetMesherTriangle* t = s->triangles; t != nullptr && T == nullptr; t = t->next) {
      bool flat = true;
      for (const TetMesherNode* n : t->nodes) flat = flat && n->xyz[2] == 0.0;
      for (const TetMesherTriangle* nb : t->neighbours)
        for (const TetMesherNode* n : nb->nodes) flat = flat && n->xyz[2] == 0.0;
      if (flat) T = t;
    }
    ASSERT_NE(T, nullptr);
    // The edge opposite node kk of T, whose quadrilateral with the node
    // across it is convex, so that flipping it keeps both triangles facing out.
    int kk = 0;
    for (int i = 0; i < 3; ++i) {
      TetMesherNode* r = T->nodes[i];
      TetMesherNode* p = T->nodes[(i + 1) % 3];
      TetMesherNode* q = ThirdNode(T->neighbours[i], p, T->nodes[(i + 2) % 3]);
      if (SegmentsCross(r->xyz, q->xyz, p->xyz, T->nodes[(i + 2) % 3]->xyz)) kk = i;
    }
    TetMesherNode* a = T->nodes[(kk + 1) % 3];
    TetMesherNode* b = T->nodes[(kk + 2) % 3];
    const int count = s->triangleCount;
    const int nodeCount = m.model->nodeCount;
    int done = 0;
    switch (k.edit) {
      case kTriangle: {
        TetMesherNode* n = m.Node(0, 0, 0);
        for (int i = 0; i < 3; ++i)
          n->xyz[i] = (T->nodes[0]->xyz[i] + T->nodes[1]->xyz[i] + T->nodes[2]->xyz[i]) / 3;
        done = SplitSurfaceTriangle(s, T, n);
        break;
      }
      case kEdge:
      case kRecord: {
        TetMesherNode* n = m.Node((a->xyz[0] + b->xyz[0]) / 2, (a->xyz[1] + b->xyz[1]) / 2, 0);
        if (k.edit == kEdge) {
          done = SplitSurfaceEdge(s, a, b, n);
        } else {
          TetMesherSurfaceEdge* e = FindSurfaceEdge(s, a, b);
          ASSERT_NE(e, nullptr);
          done = SplitSurfaceEdgeRecord(s, e, n);
          EXPECT_EQ(s->retiredEdges, e);
          EXPECT_EQ(FindSurfaceEdge(s, a, b), nullptr);
        }
        break;
      }
      case kFlip: {
        TetMesherNode* c1 = ThirdNode(T, a, b);
        TetMesherNode* c2 = ThirdNode(NeighbourTriangleAcross(T, a, b), a, b);
        done = FlipSurfaceEdge(s, a, b);
        EXPECT_EQ(NodesShareTriangle(a, b), 0);
        EXPECT_NE(NodesShareTriangle(c1, c2), 0);
        EXPECT_NE(FindSurfaceEdge(s, c1, c2), nullptr);
        break;
      }
      case kFlipInPlace:
        done = FlipTriangleEdge(T, kk);
        EXPECT_EQ(NodesShareTriangle(a, b), 0);
        break;
      case kMidpoint:
        done = SplitSurfaceEdgeAtMidpoint(s, T, kk) != nullptr;
        break;
      case kCollapse: {
        // A node inside the side, collapsed onto a neighbour inside it too.
        TetMesherNode* x = nullptr;
        TetMesherNode* y = nullptr;
        for (TetMesherNode* n : nodes) {
          if (n->xyz[2] != 0.0 || n->xyz[0] == 0.0 || n->xyz[0] == 1.0 || n->xyz[1] == 0.0 ||
              n->xyz[1] == 1.0)
            continue;
          TetMesherCell* around = CollectNodeNeighbours(n);
          for (const TetMesherCell* c = around; c != nullptr && y == nullptr; c = c->next) {
            TetMesherNode* q = static_cast<TetMesherNode*>(c->item);
            if (CollapseSurfaceEdge(s, n, q, 0, 0) == 1) {
              x = n;
              y = q;
            }
          }
          FreeCells(around);
          if (y != nullptr) break;
        }
        ASSERT_NE(x, nullptr) << "no side node could be collapsed";
        EXPECT_EQ(x->triangles, nullptr);
        done = 1;
        break;
      }
    }
    EXPECT_EQ(done, 1) << k.name;
    EXPECT_EQ(s->triangleCount, count + k.triangles) << k.name;
    EXPECT_EQ(m.model->nodeCount, nodeCount + k.nodes + (k.edit <= kRecord ? 1 : 0)) << k.name;
    EXPECT_EQ(m.Violations(), "") << k.name;
    EXPECT_EQ(m.SurfaceViolations(false), "") << k.name;
    if (k.edit <= kFlip) {
      EXPECT_EQ(m.EdgeRecordViolations(), "") << k.name;
    }
    for (const TetMesherTriangle* t = s->triangles; t != nullptr; t = t->next) {
      if (t->nodes[0]->xyz[2] == 0 && t->nodes[1]->xyz[2] == 0 && t->nodes[2]->xyz[2] == 0) {
        EXPECT_LT(t->normal[2], -0.99) << k.name;  // the side z = 0 faces down
      }
    }
  }
}

TEST(SurfaceEdits, FaceExtraPointsAreTheCentroidOrThreeMidpoints) {
  EditModel m;
  TetMesherNode* a = m.Node(0, 0, 0);
  TetMesherNode* b = m.Node(3, 0, 0);
  TetMesherNode* c = m.Node(0, 3, 0);
  const TetMesherPoint* first = AddFaceExtraPoints(m.model, a, b, c);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ListLength(m.model->extraPoints), 1);
  EXPECT_DOUBLE_EQ(first->xyz[0], 1.0);
  EXPECT_DOUBLE_EQ(first->xyz[1], 1.0);
  const TetMesherPoint* last = AddFaceExtraPoints(m.model, a, b, c);
  EXPECT_EQ(ListLength(m.model->extraPoints), 4);
  EXPECT_DOUBLE_EQ(last->xyz[0], 0.5);  // between the centroid and c
  EXPECT_DOUBLE_EQ(last->xyz[1], 2.0);
  EXPECT_EQ(last->flag, 0);
  FreeItemList(m.model->extraPoints);
  m.model->extraPoints = nullptr;
}

TEST(MeshEdits, ApexProjectionRefusesSurfaceTetrasAndSplitsNoBetter) {
  {
    EditModel m;
    TetMesherTetra* t = m.Tetra(m.Node(0, 0, 0), m.Node(1, 0, 0), m.Node(0, 1, 0), m.Node(0.3, 0.3, 0.05));
    RebuildSurfaceFromTetras(m.model);
    const std::string before = m.Digest();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(SplitFaceAtApexProjection(m.model, t, k), 0) << k;
    EXPECT_EQ(m.Digest(), before);
  }
  // A cap over an inner face: each new tetrahedron of the split would keep a face edge
  // with the apex at a height below the cap's, so it is refused.
  EditModel m;
  TetMesherNode* f0 = m.Node(0, 0, 0);
  TetMesherNode* f1 = m.Node(1, 0, 0);
  TetMesherNode* f2 = m.Node(0, 1, 0);
  TetMesherNode* apex = m.Node(0.3, 0.3, 0.02);
  apex->kind = kNodeMesh;
  TetMesherTetra* t = m.Tetra(f0, f1, f2, apex);
  m.Tetra(f0, f1, f2, m.Node(0.3, 0.3, -1));
  int k = 0;
  while (t->nodes[k] != apex) ++k;
  double worst = 0;
  const double p[3] = {0.3, 0.3, 0};
  FaceSplitWorstRatio(t, k, p, &worst);
  ASSERT_GE(worst, t->aspectRatio);
  const std::string before = m.Digest();
  EXPECT_EQ(SplitFaceAtApexProjection(m.model, t, k), 0);
  EXPECT_EQ(m.Digest(), before);
}

TEST(MeshEdits, NodeOnEdgeSplitsTetrasAndSurfaceOrStaysUnconnected) {
  EditModel m;
  m.CubeMesh(10, 5, 9);
  TetMesherSurface* s = m.model->surface;
  const TetMesherTriangle* T = s->triangles;
  TetMesherNode* a = T->nodes[0];
  TetMesherNode* b = T->nodes[1];
  const double volume = m.Volume();
  // Next to a along the edge: inside every face it must see, but the new
  // tetrahedra at a would be far too thin.
  const double nearA[3] = {a->xyz[0] + 1e-4 * (b->xyz[0] - a->xyz[0]),
                           a->xyz[1] + 1e-4 * (b->xyz[1] - a->xyz[1]),
                           a->xyz[2] + 1e-4 * (b->xyz[2] - a->xyz[2])};
  const std::string before = m.Digest();
  const int nodes = m.model->nodeCount;
  EXPECT_EQ(InsertNodeOnEdge(m.model, a, b, nearA), nullptr);
  EXPECT_EQ(m.Digest(), before);
  EXPECT_EQ(m.model->nodeCount, nodes + 1);
  EXPECT_EQ(m.model->nodes->tetras, nullptr);
  EXPECT_EQ(m.model->nodes->triangles, nullptr);

  const double mid[3] = {(a->xyz[0] + b->xyz[0]) / 2, (a->xyz[1] + b->xyz[1]) / 2,
                         (a->xyz[2] + b->xyz[2]) / 2};
  const int shell = [&] {
    int n = 0;
    for (const TetMesherCell* c = a->tetras; c != nullptr; c = c->next)
      n += TetraHasNode(static_cast<const TetMesherTetra*>(c->item), b);
    return n;
  }();
  const int tetras = m.model->tetraCount;
  const int triangles = s->triangleCount;
  TetMesherNode* n = InsertNodeOnEdge(m.model, a, b, mid);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(m.model->tetraCount, tetras + shell);
  EXPECT_EQ(s->triangleCount, triangles + 2);
  EXPECT_EQ(n->layer, 0);
  EXPECT_EQ(n->depth, 0);
  EXPECT_EQ(NodesShareTriangle(a, b), 0);
  EXPECT_EQ(m.Violations(), "");
  EXPECT_EQ(m.SurfaceViolations(true), "");
  EXPECT_EQ(m.EdgeRecordViolations(), "");
  EXPECT_LT(Relative(m.Volume(), volume), 1e-12);
}

}  // namespace
