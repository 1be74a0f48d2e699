// The node queries of the refiner on blocks of unit cubes: the node normal,
// the convexity of feature edges and feature nodes on ridges and valleys,
// and the edge cases of the collections, lookups and predicates.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using Cubes = std::vector<std::array<int, 3>>;

Cubes Block2() {
  Cubes cubes;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) cubes.push_back({i, j, k});
  return cubes;
}

// A column three cubes high on a foot one cube long, two cubes deep: its
// re-entrant edge runs along y at x = 1, z = 1, through the node (1, 1, 1).
Cubes LTwoDeep() {
  Cubes cubes;
  for (int y = 0; y < 2; ++y)
    for (std::array<int, 3> c : Cubes{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {1, 0, 0}}) cubes.push_back({c[0], y, c[2]});
  return cubes;
}

// A model of unit cubes with its boundary face records (normals into the
// part) and each face's patch numbered by the direction of its normal:
// 1 + 2 axis for +axis, 2 + 2 axis for -axis.
struct Solid {
  MTmModel model;
  Cubes cubes;
  ModelExpectation expect;

  explicit Solid(Cubes c) : cubes(std::move(c)) {
    AddCubes(model, cubes);
    AddBoundaryFaceRecords(model);
    for (MTmFace* f : model.faces) f->patch = PatchOf(f->normal);
    expect.volume = static_cast<double>(cubes.size());
  }
  static int PatchOf(const double* n) {
    for (int a = 0; a < 3; ++a) {
      if (std::abs(n[a]) > 0.5) return n[a] > 0 ? 1 + 2 * a : 2 + 2 * a;
    }
    return 0;
  }

  MTmNode* At(double x, double y, double z) const {
    for (MTmNode* n : model.nodes)
      if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
    ADD_FAILURE() << "no node at " << x << " " << y << " " << z;
    return nullptr;
  }

  // Whether the point lies in the closed union of the cubes.
  bool InClosedSolid(const double* p) const {
    for (const auto& c : cubes) {
      bool in = true;
      for (int a = 0; a < 3; ++a) in = in && p[a] >= c[a] && p[a] <= c[a] + 1;
      if (in) return true;
    }
    return false;
  }
  // Whether a small box round the point lies in the solid: the point is
  // strictly inside.
  bool Inside(const double* p) const {
    const double h = 1e-6;
    for (int corner = 0; corner < 8; ++corner) {
      const double q[3] = {p[0] + (corner & 1 ? h : -h), p[1] + (corner & 2 ? h : -h), p[2] + (corner & 4 ? h : -h)};
      if (!InClosedSolid(q)) return false;
    }
    return true;
  }

  // Takes the face out of the model and its nodes' lists and drops the links
  // to it, leaving the surface open.
  void DetachFace(MTmFace* face) {
    for (MTmNode* n : face->nodes) n->faces.erase(std::find(n->faces.begin(), n->faces.end(), face));
    for (MTmFace* other : model.faces) {
      for (MTmFace*& link : other->neighbours)
        if (link == face) link = nullptr;
    }
    model.faces.erase(std::find(model.faces.begin(), model.faces.end(), face));
    delete face;
  }
};

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

TEST(NodeNormal, PointsIntoThePartAtEveryBoundaryNode) {
  // The block has one inner node; every node of the L lies on its boundary.
  const std::pair<Cubes, int> solids[] = {{Block2(), 26}, {LTwoDeep(), 30}};
  for (const auto& [cubes, expectedBoundaryNodes] : solids) {
    Solid s(cubes);
    ASSERT_TRUE(ModelIsValid(s.model, s.expect));
    int boundaryNodes = 0;
    for (MTmNode* n : s.model.nodes) {
      double normal[3] = {7, 7, 7};
      EXPECT_TRUE(n->ComputeNormal(0, normal));
      if (n->faces.empty()) {
        // Inner node: the zero vector.
        EXPECT_EQ(normal[0], 0.0);
        EXPECT_EQ(normal[1], 0.0);
        EXPECT_EQ(normal[2], 0.0);
        continue;
      }
      ++boundaryNodes;
      EXPECT_NEAR(Dot(normal, normal), 1.0, 1e-12);
      const double q[3] = {n->position[0] + 1e-3 * normal[0], n->position[1] + 1e-3 * normal[1],
                           n->position[2] + 1e-3 * normal[2]};
      EXPECT_TRUE(s.Inside(q)) << "node " << n->position[0] << " " << n->position[1] << " " << n->position[2];
      // Over one patch: that plane's inward normal.
      const int patch = n->faces.front()->patch;
      ASSERT_TRUE(n->ComputeNormal(patch, normal));
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(normal[a], n->faces.front()->normal[a], 1e-15);
    }
    EXPECT_EQ(boundaryNodes, expectedBoundaryNodes);
  }
  // On the block the corner angles round a node add up to pi in each plane
  // through it (pi / 2 at a corner), so the normal is the unit sum of the
  // inward axis directions of those planes, however the faces are split.
  Solid block(Block2());
  for (MTmNode* n : block.model.nodes) {
    if (n->faces.empty()) continue;
    double expected[3];
    for (int a = 0; a < 3; ++a) expected[a] = n->position[a] == 0 ? 1.0 : n->position[a] == 2 ? -1.0 : 0.0;
    const double length = std::sqrt(Dot(expected, expected));
    double normal[3];
    n->ComputeNormal(0, normal);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(normal[a], expected[a] / length, 1e-12);
  }
  // At the middle of the L's re-entrant edge: the front and back faces do
  // not meet there, the planes x = 1 and z = 1 each add pi.
  Solid l(LTwoDeep());
  double normal[3];
  l.At(1, 1, 1)->ComputeNormal(0, normal);
  EXPECT_NEAR(normal[0], -std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(normal[1], 0.0, 1e-12);
  EXPECT_NEAR(normal[2], -std::sqrt(0.5), 1e-12);
}

// Feature edges on the block's ridges and the L's valley, with each
// convexity code; an edge with one face is both convex and concave.
TEST(FeatureEdges, ConvexityCodesOnRidgesAndValleys) {
  struct Case {
    const char* name;
    Cubes cubes;
    std::array<double, 6> edge;
    bool ridge;
  };
  const Case cases[] = {{"block bottom front edge", Block2(), {0, 0, 0, 1, 0, 0}, true},
                        {"block vertical edge", Block2(), {2, 2, 1, 2, 2, 2}, true},
                        {"L re-entrant edge", LTwoDeep(), {1, 0, 1, 1, 1, 1}, false},
                        {"L top front edge", LTwoDeep(), {0, 0, 3, 1, 0, 3}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Solid s(c.cubes);
    MTmEdge* edge = s.model.AddEdge(s.At(c.edge[0], c.edge[1], c.edge[2]), s.At(c.edge[3], c.edge[4], c.edge[5]));
    ASSERT_NE(edge, nullptr);
    ASSERT_NE(edge->faceB, nullptr);
    ASSERT_TRUE(ModelIsValid(s.model, s.expect));
    EXPECT_NEAR(edge->faceA->AngleTo(edge->faceB), kPi / 2, 1e-12);
    const struct {
      int code;
      bool convex, concave;
    } codes[] = {{MTmEdge::kUnknown, c.ridge, !c.ridge}, {MTmEdge::kConvex, true, false}, {MTmEdge::kConcave, false, true}};
    for (const auto& code : codes) {
      edge->convexity = code.code;
      EXPECT_EQ(edge->IsConvex(), code.convex) << "code " << code.code;
      EXPECT_EQ(edge->IsConcave(), code.concave) << "code " << code.code;
    }
    // Open the surface at the edge: one face is left.
    edge->convexity = MTmEdge::kUnknown;
    s.DetachFace(edge->faceB);
    ASSERT_TRUE(edge->LinkFaces());
    ASSERT_EQ(edge->faceB, nullptr);
    EXPECT_TRUE(edge->IsConvex());
    EXPECT_TRUE(edge->IsConcave());
  }
}

// The feature-node tests against their edges, for every pair of codes on a
// node's two feature edges: a ridge node, a valley node and a node on a flat
// face (whose faces meet at less than 30 degrees: neither).
TEST(FeatureNodes, ConvexAndConcaveTestsAgreeWithTheirEdges) {
  struct Case {
    const char* name;
    Cubes cubes;
    std::array<std::array<double, 3>, 3> nodes;  // the node, then the far ends
    bool ridge, flat;
  };
  const Case cases[] = {
      {"block edge", Block2(), {{{1, 0, 0}, {0, 0, 0}, {2, 0, 0}}}, true, false},
      {"L re-entrant edge", LTwoDeep(), {{{1, 1, 1}, {1, 0, 1}, {1, 2, 1}}}, false, false},
      {"block face", Block2(), {{{1, 1, 0}, {0, 1, 0}, {2, 1, 0}}}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Solid s(c.cubes);
    MTmNode* node = s.At(c.nodes[0][0], c.nodes[0][1], c.nodes[0][2]);
    MTmEdge* edges[2];
    for (int e = 0; e < 2; ++e) {
      edges[e] = s.model.AddEdge(node, s.At(c.nodes[e + 1][0], c.nodes[e + 1][1], c.nodes[e + 1][2]));
      ASSERT_NE(edges[e], nullptr);
    }
    ASSERT_TRUE(ModelIsValid(s.model, s.expect));
    ASSERT_EQ(node->featureEdgeCount, 2);
    for (int first = 0; first < 3; ++first) {
      for (int second = 0; second < 3; ++second) {
        SCOPED_TRACE(::testing::Message() << "codes " << first << " " << second);
        edges[0]->convexity = first;
        edges[1]->convexity = second;
        auto convex = [&](int code) { return code == MTmEdge::kConvex || (code == MTmEdge::kUnknown && c.ridge); };
        auto concave = [&](int code) {
          return code == MTmEdge::kConcave || (code == MTmEdge::kUnknown && (!c.ridge || c.flat));
        };
        EXPECT_EQ(node->IsConvexFeatureNode(), !c.flat && convex(first) && convex(second));
        EXPECT_EQ(node->IsConcaveFeatureNode(), !c.flat && concave(first) && concave(second));
        EXPECT_FALSE(node->IsConvexFeatureNode() && node->IsConcaveFeatureNode());
      }
    }
    // The class decides first; other classes and edge counts never qualify.
    edges[0]->convexity = edges[1]->convexity = MTmEdge::kUnknown;
    node->nodeClass = 4;
    EXPECT_TRUE(node->IsConvexFeatureNode());
    EXPECT_FALSE(node->IsConcaveFeatureNode());
    node->nodeClass = 5;
    EXPECT_FALSE(node->IsConvexFeatureNode());
    EXPECT_TRUE(node->IsConcaveFeatureNode());
    node->nodeClass = 6;
    EXPECT_FALSE(node->IsConvexFeatureNode());
    EXPECT_FALSE(node->IsConcaveFeatureNode());
    node->nodeClass = 0;
    s.model.EraseEdge(edges[1]);
    delete edges[1];
    ASSERT_EQ(node->featureEdgeCount, 1);
    EXPECT_FALSE(node->IsConvexFeatureNode());
    EXPECT_FALSE(node->IsConcaveFeatureNode());
  }
}

struct Case {
  const char* name;
  std::function<void()> check;
};

const Case kCases[] = {
    {"collections: never the node itself, each node once",
     [] {
       Solid s(Block2());
       MTmNode* corner = s.At(0, 0, 0);
       MTmNodeSet set = {corner, s.At(1, 0, 0)};
       // The three unit squares at the corner are split through it.
       EXPECT_EQ(corner->CollectFaceNeighbours(set), 7);
       set.erase(corner);
       EXPECT_EQ(set.size(), 6u);
       EXPECT_EQ(corner->RebuildNeighboursFromFaces(), 6);
       EXPECT_EQ(corner->neighbours.count(corner), 0u);
       set.clear();
       EXPECT_EQ(corner->CollectTetraNeighbours(set), 7);  // the rest of its cube
       // The vector forms: emptied first, then the set's nodes in its order,
       // and no visit mark left on any node.
       std::vector<MTmNode*> list = {corner, corner};
       auto asSet = [&set] { return std::vector<MTmNode*>(set.begin(), set.end()); };
       auto unmarked = [&s] {
         for (const MTmNode* n : s.model.nodes)
           if (n->visitMark != 0) return false;
         return true;
       };
       EXPECT_EQ(corner->CollectTetraNeighbours(list), 7);
       EXPECT_EQ(list, asSet());
       EXPECT_TRUE(unmarked());
       s.model.NumberLayers();
       set.clear();
       EXPECT_EQ(corner->CollectDeeperNeighbours(0, set), 1);
       EXPECT_EQ(*set.begin(), s.At(1, 1, 1));
       EXPECT_EQ(corner->CollectDeeperNeighbours(0, list), 1);
       EXPECT_EQ(list, asSet());
       // A negative layer takes every node, even one no layer reached.
       s.At(1, 1, 0)->layerIndex = -1;
       set.clear();
       EXPECT_EQ(corner->CollectDeeperNeighbours(-1, set), 7);
       EXPECT_EQ(corner->CollectDeeperNeighbours(-1, list), 7);
       EXPECT_EQ(list, asSet());
       EXPECT_TRUE(unmarked());
       MTmBoundary boundary;
       s.model.boundary = &boundary;
       s.model.CollectSurfaceTriangles();
       set.clear();
       EXPECT_EQ(corner->CollectTriangleNeighbours(set), 6);
       EXPECT_EQ(corner->RebuildNeighboursFromTriangles(), 6);
       MTmNode* inner = s.At(1, 1, 1);
       inner->neighbours.insert(corner);
       EXPECT_EQ(inner->RebuildNeighboursFromFaces(), 0);
       EXPECT_TRUE(inner->neighbours.empty());
       boundary.Clear();
       s.model.boundary = nullptr;
       EXPECT_TRUE(ModelIsValid(s.model, s.expect));
     }},
    {"surface triangles face into the part; marks",
     [] {
       Solid s(Block2());
       s.model.CollectSurfaceTriangles();  // no index: nothing happens
       MTmBoundary boundary;
       s.model.boundary = &boundary;
       s.model.CollectSurfaceTriangles();
       ASSERT_EQ(boundary.triangles.size(), 48u);
       ASSERT_EQ(boundary.triangles.size(), s.model.faces.size());
       for (const MTmSurfaceTriangle* t : boundary.triangles) {
         EXPECT_EQ(t->owner, nullptr);
         double q[3];
         for (int a = 0; a < 3; ++a)
           q[a] = (t->nodes[0]->position[a] + t->nodes[1]->position[a] + t->nodes[2]->position[a]) / 3 +
                  1e-3 * t->normal[a];
         EXPECT_TRUE(s.Inside(q));
       }
       for (const MTmNode* n : s.model.nodes) EXPECT_EQ(n->triangles.size(), n->faces.size());
       s.model.SetNodeMarks(262);
       for (const MTmNode* n : s.model.nodes) EXPECT_EQ(n->mark, 262);
       boundary.Clear();
       EXPECT_TRUE(ModelIsValid(s.model, s.expect));
     }},
    {"ball upkeep: geometry, kinds and locks",
     [] {
       Solid s(Block2());
       MTmNode* centre = s.At(1, 1, 1);
       MTmNode* corner = s.At(0, 0, 0);
       for (MTmTetra* t : s.model.tetras) t->lockState = 2;
       for (MTmTetra* t : centre->tetras) t->kind = 4;
       EXPECT_FALSE(ModelIsValid(s.model, s.expect));
       centre->FreeTetras();
       EXPECT_TRUE(ModelIsValid(s.model, s.expect));
       centre->UnlockTetras(corner);
       int unlocked = 0;
       for (MTmTetra* t : s.model.tetras) unlocked += t->lockState == 0;
       EXPECT_EQ(unlocked, 6);  // every tetra of the cube at (0,0,0) holds its diagonal
       centre->UnlockTetras();
       for (MTmTetra* t : centre->tetras) EXPECT_EQ(t->lockState, 0);
       // A moved node: the stored geometry is stale until UpdateTetras.
       centre->position[0] = 1.2;
       EXPECT_FALSE(ModelIsValid(s.model, s.expect));
       centre->UpdateTetras();
       EXPECT_TRUE(ModelIsValid(s.model, s.expect));
     }},
    {"ray lookups",
     [] {
       Solid s(Block2());
       MTmNode* base = s.At(0, 0, 0);
       MTmNode* inner = s.At(1, 1, 1);
       EXPECT_EQ(base->GetRaySpacing(), -1.0);
       EXPECT_EQ(base->FindRayForPatch(0, false), nullptr);
       MTmRay* up = s.model.AddRayBetween(base, inner);
       up->patch = 3;
       up->spacing = 0.4;
       EXPECT_EQ(base->GetRaySpacing(), 0.4);
       // One ray: any patch unless exact.
       EXPECT_EQ(base->FindRayForPatch(5, false), up);
       EXPECT_EQ(base->FindRayForPatch(5, true), nullptr);
       EXPECT_EQ(base->FindRayForPatch(3, true), up);
       MTmRay* side = s.model.AddRayBetween(base, s.At(1, 0, 0));
       side->patch = 5;
       EXPECT_EQ(base->FindRayForPatch(5, false), side);
       EXPECT_EQ(base->FindRayForPatch(0, false), up);
       EXPECT_EQ(base->FindRayForPatch(7, false), nullptr);
       const double x[3] = {1, 0, 0};
       EXPECT_EQ(base->FindRayAlong(x, 0.9), side);
       EXPECT_EQ(base->FindRayAlong(x, 1.0), nullptr);  // the floor is exclusive
       const double diagonal[3] = {0, 0, -1};
       EXPECT_EQ(base->FindRayAlong(diagonal, -1.0), side);  // dot 0 beats -0.577
       MTmRay* twin = s.model.AddRayBetween(base, s.At(2, 0, 0));
       EXPECT_EQ(base->FindRayAlong(x, 0.0), side);  // equal to twin: the earlier
       EXPECT_NE(twin, nullptr);
       EXPECT_TRUE(base->IsOnRayOf(inner));
       EXPECT_TRUE(base->IsOnRayOf(base));
       EXPECT_FALSE(base->IsOnRayOf(s.At(0, 1, 0)));
       EXPECT_FALSE(base->IsOnRayOf(nullptr));
       EXPECT_TRUE(ModelIsValid(s.model, s.expect));
     }},
    {"kept first-ray kind",
     [] {
       Solid s(Block2());
       MTmNode* base = s.At(0, 0, 0);
       MTmNode* inner = s.At(1, 1, 1);
       MTmNode* other = s.At(1, 1, 0);
       EXPECT_EQ(base->rays.FrontKind(), MTmNodeRays::kNoFront);
       MTmRay* up = s.model.AddRayBetween(base, inner);
       EXPECT_EQ(inner->rays.FrontKind(), MTmNodeRays::kNoFront);  // not listed yet
       up->SetNode(1, inner);
       EXPECT_EQ(inner->rays.FrontKind(), MTmRay::kOrdinary);
       up->SetKind(1);
       EXPECT_EQ(base->rays.FrontKind(), 1);
       EXPECT_EQ(inner->rays.FrontKind(), 1);
       // A later ray, or a change of its kind, leaves the first ray's kind.
       MTmRay* side = s.model.AddRayBetween(base, s.At(1, 0, 0));
       side->SetKind(3);
       EXPECT_EQ(base->rays.FrontKind(), 1);
       // The first ray gone, the next one's kind is kept.
       EXPECT_TRUE(base->rays.Remove(up));
       EXPECT_EQ(base->rays.FrontKind(), 3);
       EXPECT_TRUE(base->rays.Add(up));
       EXPECT_EQ(base->rays.FrontKind(), 3);
       // A replaced node drops the ray's kind, its stand-in takes it.
       up->ReplaceNode(inner, other);
       EXPECT_EQ(inner->rays.FrontKind(), MTmNodeRays::kNoFront);
       EXPECT_EQ(other->rays.FrontKind(), 1);
       EXPECT_TRUE(ModelIsValid(s.model, s.expect));
       // A kind written past SetKind leaves the kept kind stale, which the
       // model check reports.
       up->kind = 4;
       EXPECT_FALSE(ModelIsValid(s.model, s.expect));
       up->SetKind(4);
       EXPECT_TRUE(ModelIsValid(s.model, s.expect));
     }},
    {"face, triangle and tetra lookups",
     [] {
       Solid s(Block2());
       MTmNode* o = s.At(0, 0, 0);
       MTmNode* x = s.At(1, 0, 0);
       MTmNode* centre = s.At(1, 1, 1);
       EXPECT_EQ(o->FindFace(nullptr, 0), o->faces.front());
       MTmFace* f = o->FindFace(x, 5);  // the face at o and x on the plane z = 0
       ASSERT_NE(f, nullptr);
       EXPECT_EQ(f->patch, 5);
       EXPECT_GE(f->NodeIndex(x), 0);
       EXPECT_EQ(o->FindFace(x, 1), nullptr);  // the plane x = 0 misses x
       EXPECT_EQ(o->FindFace(centre, 0), nullptr);
       EXPECT_TRUE(MTmNode::SharesFace(o, x));
       EXPECT_FALSE(MTmNode::SharesFace(o, o));
       EXPECT_FALSE(MTmNode::SharesFace(o, centre));
       EXPECT_TRUE(MTmNode::SharesFace(o, nullptr));
       EXPECT_FALSE(MTmNode::SharesFace(centre, nullptr));
       EXPECT_FALSE(MTmNode::SharesFace(nullptr, o));
       EXPECT_TRUE(o->SharesTetra(centre));
       EXPECT_FALSE(o->SharesTetra(o));
       EXPECT_FALSE(o->SharesTetra(s.At(2, 0, 0)));
       MTmBoundary boundary;
       s.model.boundary = &boundary;
       s.model.CollectSurfaceTriangles();
       const MTmSurfaceTriangle* t = o->FindTriangleWith(x, s.At(1, 1, 0));
       ASSERT_NE(t, nullptr);
       EXPECT_EQ(o->FindTriangleWith(x, s.At(0, 1, 0)), nullptr);  // across the diagonal
       EXPECT_TRUE(o->SharesTriangle(x));
       EXPECT_FALSE(o->SharesTriangle(centre));
       boundary.Clear();
     }},
    {"worst tetra quality and mean neighbour depth",
     [] {
       MTmModel m;
       const double p[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, 3, 3}};
       MTmNode* n[5];
       for (int i = 0; i < 5; ++i) n[i] = m.AddNode(p[i]);
       MTmTetra* a = m.AddTetraLinked(n[0], n[1], n[2], n[3], -1);
       MTmTetra* b = m.AddTetraLinked(n[4], n[1], n[2], n[3], -1);
       ModelExpectation expect;
       ASSERT_TRUE(ModelIsValid(m, expect));
       ASSERT_NE(a->quality, b->quality);
       EXPECT_EQ(n[1]->WorstTetraQuality(), std::max(a->quality, b->quality));
       EXPECT_EQ(n[1]->WorstTetraQuality(n[0]), a->quality);
       EXPECT_EQ(n[1]->WorstTetraQuality(n[4]), b->quality);
       EXPECT_EQ(n[0]->WorstTetraQuality(n[4]), -1.0);
       const double q[3] = {9, 9, 9};
       MTmNode* lone = m.AddNode(q);
       EXPECT_EQ(lone->WorstTetraQuality(), -1.0);
       // Depths 2 and 4 on patch 1, 8 on patch 2; skipped: no depth, a
       // feature node, a node of depth 0.
       EXPECT_EQ(lone->MeanNeighbourDepth(0), -1.0);
       const double depth[5] = {2, 4, 8, -1, 6};
       const int patch[5] = {1, 1, 2, 1, 1};
       for (int i = 0; i < 5; ++i) {
         n[i]->depth = depth[i];
         n[i]->patch = patch[i];
         lone->neighbours.insert(n[i]);
       }
       n[4]->featureEdgeCount = 1;
       EXPECT_DOUBLE_EQ(lone->MeanNeighbourDepth(0), 14.0 / 3);
       EXPECT_DOUBLE_EQ(lone->MeanNeighbourDepth(1), 3.0);
       EXPECT_EQ(lone->MeanNeighbourDepth(3), -1.0);
       n[0]->depth = 0.0;
       EXPECT_DOUBLE_EQ(lone->MeanNeighbourDepth(1), 4.0);
     }},
    {"angles at a node and across a boundary edge",
     [] {
       Solid s(Block2());
       MTmNode* o = s.At(0, 0, 0);
       MTmNode* x = s.At(1, 0, 0);
       MTmNode* y = s.At(0, 1, 0);
       EXPECT_NEAR(o->AngleAt(x, y), kPi / 2, 1e-15);
       EXPECT_EQ(o->AngleAt(x, s.At(2, 0, 0)), 0.0);
       EXPECT_EQ(x->AngleAt(o, s.At(2, 0, 0)), kPi);
       EXPECT_NEAR(o->AngleAt(o, y), kPi / 2, 1e-15);  // a zero direction
       EXPECT_NEAR(o->FaceAngleAcross(x), kPi / 2, 1e-12);  // a ridge
       EXPECT_EQ(o->FaceAngleAcross(s.At(1, 1, 0)), 0.0);   // a face diagonal
       EXPECT_EQ(o->FaceAngleAcross(s.At(1, 1, 1)), -kPi);  // no face holds both
       EXPECT_EQ(o->FaceAngleAcross(nullptr), -kPi);
       // Open the surface at the edge (o, x): no pair of faces is left.
       s.DetachFace(o->FindFace(x, 5));
       EXPECT_EQ(o->FaceAngleAcross(x), -kPi);
     }},
    {"an edge at 30 degrees or more never runs along a direction",
     [] {
       // Feature edges from o to ends at the given angles (degrees) from the
       // x axis in the plane z = 0, each with a face (o, end, apex).
       auto build = [](MTmModel& m, const std::vector<double>& degrees) {
         const double at[3] = {0, 0, 0}, up[3] = {0, 0, 1};
         MTmNode* o = m.AddNode(at);
         MTmNode* apex = m.AddNode(up);
         for (double d : degrees) {
           const double p[3] = {std::cos(d * kPi / 180), std::sin(d * kPi / 180), 0};
           MTmNode* end = m.AddNode(p);
           m.faces.push_back(new MTmFace(++m.faceCounter, o, end, apex));
           m.AddEdge(o, end);
         }
         return o;
       };
       const double origin[3] = {5, 5, 5}, along[3] = {6, 5, 5};
       MTmModel m;
       MTmNode* a = m.AddNode(origin);
       MTmNode* b = m.AddNode(along);
       MTmNode* o = build(m, {30.001, 29.999, -29.999});
       MTmEdge* found = o->FindEdgeAlong(a, b);
       ASSERT_NE(found, nullptr);
       EXPECT_NEAR(found->b->position[1], std::sin(29.999 * kPi / 180), 1e-15);  // the earlier of the tie
       EXPECT_EQ(o->FindEdgeAlong(b, a), nullptr);                             // every edge > 150 degrees
       EXPECT_EQ(o->FindEdgeAlong(a, nullptr), nullptr);
       MTmModel wide;
       MTmNode* w = build(wide, {30.001, 45.0, 90.0});
       EXPECT_EQ(w->FindEdgeAlong(wide.AddNode(origin), wide.AddNode(along)), nullptr);
     }},
    {"walks along feature edges",
     [] {
       Solid s(Block2());
       MTmNode* o = s.At(0, 0, 0);
       MTmNode* x1 = s.At(1, 0, 0);
       MTmNode* x2 = s.At(2, 0, 0);
       MTmNode* up = s.At(2, 0, 1);
       MTmNode* top = s.At(1, 0, 1);
       s.model.AddEdge(o, x1);
       s.model.AddEdge(x1, x2);
       s.model.AddEdge(x2, up);
       ASSERT_TRUE(ModelIsValid(s.model, s.expect));
       MTmEdgeSet edges;
       EXPECT_EQ(x2->CollectEdges(edges), 2);
       EXPECT_EQ(x1->NextAlongFeature(o, 0), x2);
       EXPECT_EQ(x1->NextAlongFeature(nullptr, 0), o);  // the first edge by id
       EXPECT_EQ(x2->NextAlongFeature(nullptr, 0), x1);
       EXPECT_EQ(x2->NextAlongFeature(nullptr, 2), up);  // only that edge touches the plane x = 2
       EXPECT_EQ(x2->NextAlongFeature(nullptr, 3), x1);  // both touch y = 0: the first by id
       EXPECT_EQ(x2->NextAlongFeature(up, 2), nullptr);
       EXPECT_EQ(o->NextAlongFeature(x1, 0), nullptr);
       // From o towards up: the step to x1 comes closer.
       EXPECT_EQ(MTmNode::FindFeatureStepToward(up, o, false), x1);
       EXPECT_EQ(MTmNode::FindFeatureStepToward(up, o, true), x1);
       EXPECT_EQ(MTmNode::FindFeatureStepToward(o, up, false), x2);
       EXPECT_EQ(MTmNode::FindFeatureStepToward(x2, x1, false), nullptr);  // o is farther, x2 the target
       // A target with its own edge along the step is skipped with the check.
       s.model.AddEdge(top, up);
       EXPECT_EQ(MTmNode::FindFeatureStepToward(top, o, false), x1);
       EXPECT_EQ(MTmNode::FindFeatureStepToward(top, o, true), nullptr);
       EXPECT_EQ(MTmNode::FindFeatureStepToward(top, nullptr, false), nullptr);
       double distance = 0.0;
       const double far[3] = {2.2, 2.2, -3};
       MTmNode* target = s.model.AddNode(far);
       EXPECT_EQ(MTmNode::ClosestFaceNeighbour(target, o, distance), s.At(1, 1, 0));
       EXPECT_NEAR(distance, std::sqrt(1.44 + 1.44 + 9), 1e-12);
       const double behind[3] = {-1, -1, -1};
       EXPECT_EQ(MTmNode::ClosestFaceNeighbour(s.model.AddNode(behind), o, distance), o);
       EXPECT_NEAR(distance, std::sqrt(3.0), 1e-15);
       s.model.RemoveOrphanNodes();
       EXPECT_TRUE(ModelIsValid(s.model, s.expect));
     }},
    {"across a triangle edge, directly and through ray bases",
     [] {
       Solid s(Block2());
       MTmBoundary boundary;
       s.model.boundary = &boundary;
       s.model.CollectSurfaceTriangles();
       MTmNode* o = s.At(0, 0, 0);
       // The bottom triangle (1,0,0), (2,1,0), (1,1,0) holds the edge opposite
       // o in o's triangle (0,0,0), (1,0,0), (1,1,0); no triangle at (2,0,0)
       // holds an edge opposite o.
       MTmNode* across = s.At(2, 1, 0);
       MTmNode* beside = s.At(2, 0, 0);
       EXPECT_TRUE(o->IsAcrossTriangleEdge(across));
       EXPECT_FALSE(o->IsAcrossTriangleEdge(beside));
       EXPECT_FALSE(o->IsAcrossTriangleEdge(nullptr));
       // Layer nodes stand for the first entries of their rays.
       auto layerNode = [&](MTmNode* base, double x, double y, double z) {
         const double p[3] = {x, y, z};
         MTmNode* n = s.model.AddNode(p);
         n->layerIndex = 1;
         n->AddRay(s.model.AddRayBetween(base, n));
         return n;
       };
       MTmNode* overAcross = layerNode(across, 1.9, 1.0, 0.1);
       MTmNode* overBeside = layerNode(beside, 1.9, 0.1, 0.1);
       MTmNode* overO = layerNode(o, 0.1, 0.1, 0.1);
       EXPECT_TRUE(o->IsAcrossTriangleEdgeByRays(across));
       EXPECT_TRUE(o->IsAcrossTriangleEdgeByRays(overAcross));
       EXPECT_FALSE(o->IsAcrossTriangleEdgeByRays(overBeside));
       EXPECT_TRUE(overO->IsAcrossTriangleEdgeByRays(across));
       EXPECT_FALSE(overO->IsAcrossTriangleEdgeByRays(beside));
       EXPECT_TRUE(overO->IsAcrossTriangleEdgeByRays(overAcross));
       EXPECT_FALSE(overO->IsAcrossTriangleEdgeByRays(overBeside));
       // Adjacent bases: a shared face or a shared triangle.
       MTmNode* overX = layerNode(s.At(1, 0, 0), 1.0, 0.1, 0.1);
       EXPECT_TRUE(overO->AreRayBasesAdjacent(overX, false));
       EXPECT_TRUE(overO->AreRayBasesAdjacent(overX, true));  // the triangle holds both
       EXPECT_TRUE(o->AreRayBasesAdjacent(overX, false));
       EXPECT_FALSE(overO->AreRayBasesAdjacent(overAcross, false));
       // Without triangles only the face test is left.
       boundary.Clear();
       EXPECT_TRUE(overO->AreRayBasesAdjacent(overX, false));
       EXPECT_FALSE(overO->AreRayBasesAdjacent(overX, true));
       // A ray without entries stands for its base node; the triangle-edge
       // test then skips it.
       overX->rays.front()->nodes.clear();
       EXPECT_TRUE(overO->AreRayBasesAdjacent(overX, false));
       EXPECT_FALSE(overO->IsAcrossTriangleEdgeByRays(overX));
       EXPECT_FALSE(overO->AreRayBasesAdjacent(nullptr, false));
       s.model.RemoveOrphanNodes();
     }},
};

TEST(NodeUtilities, EdgeCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

}  // namespace
