// Insertions whose cavity opens along a segment or keeps to layers and
// depths, their growth rules, the face test of node-pair columns and the
// search for the best node on an edge ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/insertion/CavitySweep.h"
#include "tetmesh/insertion/ConstrainedInsertion.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// A column of tetrahedra along the z axis: points on a helix, tetrahedron i
// made of points i..i+3, so that tetrahedron i meets i + 1 in the face of
// points i+1, i+2, i+3 and nothing else. The z axis runs through every such
// face, and a point far up the axis lies beyond each of them as seen from
// the tetrahedron below. Every node has its own layer and depth (i).
struct HelixColumn {
  EditModel m;
  std::vector<TetMesherNode*> points;
  std::vector<TetMesherTetra*> tetras;
  TetMesherNode* below = nullptr;  // on the axis under the column
  TetMesherNode* above = nullptr;  // on the axis far above it

  explicit HelixColumn(int count) {
    const double angle = std::acos(-2.0 / 3.0);
    const double radius = 3.0 * std::sqrt(3.0) / 10.0;
    const double rise = 1.0 / std::sqrt(10.0);
    for (int i = 0; i < count + 3; ++i) {
      TetMesherNode* n = m.Node(radius * std::cos(i * angle), radius * std::sin(i * angle), i * rise);
      n->layer = n->depth = i;
      points.push_back(n);
    }
    for (int i = 0; i < count; ++i)
      tetras.push_back(m.Tetra(points[i], points[i + 1], points[i + 2], points[i + 3]));
    below = m.Node(0, 0, -5);
    above = m.Node(0, 0, 100);
  }
  // The face between tetrahedra j and j + 1.
  std::vector<TetMesherNode*> Face(int j) const { return {points[j + 1], points[j + 2], points[j + 3]}; }
  // The cavity seeded with the lowest tetrahedron, grown by the rule; its
  // size. Every state is restored and the cavity emptied afterwards.
  int Grow(const std::function<void()>& rule) {
    ClearCavity(m.model);
    AddTetraToCavity(m.model, tetras[0]);
    rule();
    int size = 0;
    for (const TetMesherCell* c = m.model->cavityTetras; c != nullptr; c = c->next) {
      TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
      EXPECT_EQ(t->state, kTetraInCavity);
      t->state = t->savedState;
      ++size;
    }
    ClearCavity(m.model);
    return size;
  }
};

using Rule = std::function<void(HelixColumn&)>;

TEST(CavityGrowthRules, SweepUntilNothingJoinsOrTwentyOneSweeps) {
  // Each sweep walks the cavity as it was when the sweep began, so the column
  // joins one tetrahedron per sweep: a short column joins whole, a long one
  // stops after 21 sweeps with 22 tetrahedra.
  struct Case {
    const char* name;
    Rule grow;
  };
  const Case cases[] = {
      {"segment", [](HelixColumn& h) { GrowCavityBySegment(h.m.model, h.below, h.above, h.points[0]->xyz); }},
      {"across layers", [](HelixColumn& h) { GrowCavityAcrossLayers(h.m.model, h.below, h.above, h.above); }},
      {"centre node",
       [](HelixColumn& h) {
         h.above->layer = h.m.model->currentLayer = 2;
         GrowCavityForCentreNode(h.m.model, h.below, h.above, h.above);
       }},
      {"layer node",
       [](HelixColumn& h) {
         // The partner b far off to the side: the segment a-c opens the column.
         TetMesherNode* side = h.m.Node(50, 0, 0);
         GrowCavityForLayerNode(h.m.model, h.below, side, h.above, h.above);
       }},
      {"across depths", [](HelixColumn& h) { GrowCavityAcrossDepths(h.m.model, h.below, h.above, h.above); }},
      {"edge split", [](HelixColumn& h) { GrowCavityForEdgeSplit(h.m.model, h.below, h.above, h.above); }},
      {"inlet node", [](HelixColumn& h) { GrowCavityForInletNode(h.m.model, h.below, h.above, h.above); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int count : {10, 30}) {
      HelixColumn h(count);
      EXPECT_EQ(h.Grow([&] { c.grow(h); }), std::min(count, 22)) << count;
      EXPECT_EQ(h.m.Violations(), "");
    }
  }
}

TEST(CavityGrowthRules, EachFaceIsOfferedOnce) {
  // A column of 30 seeded in the middle at tetrahedron 5, by a rule that
  // opens every face upwards and refuses the one face downwards. The cavity
  // climbs one tetrahedron per sweep for 21 sweeps; the refused face, which
  // stays on the cavity's border all the while, is put to the rule once and
  // not again in each sweep.
  HelixColumn h(30);
  const auto index = [&h](const TetMesherTetra* t) {
    return static_cast<int>(std::find(h.tetras.begin(), h.tetras.end(), t) - h.tetras.begin());
  };
  std::map<std::pair<const TetMesherTetra*, int>, int> offers;
  ClearCavity(h.m.model);
  AddTetraToCavity(h.m.model, h.tetras[5]);
  const double result = SweepCavity(h.m.model, [&](TetMesherTetra* U, int k) {
    ++offers[{U, k}];
    return index(U->neighbours[k]) > index(U);
  });
  EXPECT_EQ(result, 0.0);
  std::vector<int> cavity;
  for (const TetMesherCell* c = h.m.model->cavityTetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    cavity.push_back(index(t));
    t->state = t->savedState;
  }
  ClearCavity(h.m.model);
  // Newest first: 26 (21 sweeps above the seed) down to the seed.
  std::vector<int> expected;
  for (int i = 5 + kMaxCavitySweeps; i >= 5; --i) expected.push_back(i);
  EXPECT_EQ(cavity, expected);
  // 21 faces opened upwards and the one refused downwards, each offered once.
  EXPECT_EQ(offers.size(), static_cast<std::size_t>(kMaxCavitySweeps + 1));
  for (const auto& [face, count] : offers)
    EXPECT_EQ(count, 1) << "tetrahedron " << index(face.first) << " face " << face.second;
  EXPECT_EQ(h.m.Violations(), "");
}

TEST(CavityGrowthRules, FacesThatStayClosed) {
  // A column of ten whose faces all open for the node far above (none of
  // them accepts it); one condition at the face between tetrahedra 4 and 5
  // keeps the upper half out.
  struct Case {
    const char* name;
    Rule block;  // applied to the face (or the tetrahedron beyond it)
    Rule grow;
    int size;
  };
  auto edgeSplit = [](HelixColumn& h) { GrowCavityForEdgeSplit(h.m.model, h.below, h.above, h.above); };
  auto inlet = [](HelixColumn& h) { GrowCavityForInletNode(h.m.model, h.points[5], h.points[6], h.above); };
  auto segment = [](HelixColumn& h) { GrowCavityBySegment(h.m.model, h.below, h.above, h.above->xyz); };
  auto noBlock = [](HelixColumn&) {};
  auto oneDepth = [](HelixColumn& h) {
    for (TetMesherNode* n : h.Face(4)) n->depth = 7;
  };
  auto oneLayer = [](HelixColumn& h) {
    for (TetMesherNode* n : h.Face(4)) n->layer = 7;
  };
  const Case cases[] = {
      {"edge split, open", noBlock, edgeSplit, 10},
      {"edge split, one depth", oneDepth, edgeSplit, 5},
      {"edge split, one layer", oneLayer, edgeSplit, 5},
      {"inlet, open", noBlock, inlet, 10},
      {"inlet, one depth", oneDepth, inlet, 5},
      {"inlet, inlet mouth",
       [](HelixColumn& h) {
         for (TetMesherNode* n : h.Face(4)) n->surfaceClass = 9;
       },
       inlet, 5},
      {"inlet, two of three at the mouth",
       [](HelixColumn& h) {
         h.Face(4)[0]->surfaceClass = h.Face(4)[1]->surfaceClass = 9;
       },
       inlet, 10},
      {"inlet, matched region", [](HelixColumn& h) { h.tetras[5]->inMatchedRegion = 1; }, inlet, 5},
      {"segment, open", noBlock, segment, 10},
      {"segment, surface triangle",
       [](HelixColumn& h) {
         const std::vector<TetMesherNode*> f = h.Face(4);
         CreateSurfaceTriangle(h.m.model->surface, f[0], f[1], f[2]);
       },
       segment, 5},
      // Across layers the segment opens every face, one layer or not.
      {"across layers, one layer on the segment", oneLayer,
       [](HelixColumn& h) { GrowCavityAcrossLayers(h.m.model, h.below, h.above, h.above); }, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HelixColumn h(10);
    c.block(h);
    EXPECT_EQ(h.Grow([&] { c.grow(h); }), c.size);
    EXPECT_EQ(h.m.Violations(), "");
  }
}

TEST(CavityGrowthRules, InsphereRulesOffTheSegment) {
  HelixColumn h(10);
  TetMesherModel* model = h.m.model;
  // A segment far from the column, and a node just below the face between
  // tetrahedra 0 and 1: inside the circumsphere of 1, making a good
  // tetrahedron with that face.
  TetMesherNode* off = h.m.Node(40, 40, 0);
  double xyz[3];
  for (int k = 0; k < 3; ++k) {
    const double centroid = (h.points[1]->xyz[k] + h.points[2]->xyz[k] + h.points[3]->xyz[k]) / 3.0;
    xyz[k] = centroid + 0.05 * (h.points[0]->xyz[k] - centroid);
  }
  TetMesherNode* inner = h.m.Node(xyz[0], xyz[1], xyz[2]);
  auto centre = [&] { GrowCavityForCentreNode(model, off, off, inner); };
  auto layers = [&] { GrowCavityAcrossLayers(model, off, off, inner); };
  model->middleLayer = 100;
  inner->layer = 3;
  model->currentLayer = 2;
  EXPECT_EQ(h.Grow(centre), 1);  // another layer: just the seed
  model->currentLayer = 3;
  EXPECT_GE(h.Grow(centre), 2);
  EXPECT_GE(h.Grow(layers), 2);
  // At or beyond the middle layer the good face stays closed, whatever the
  // insphere test says; unless the segment crosses it.
  model->middleLayer = 0;
  EXPECT_EQ(h.Grow(centre), 1);
  EXPECT_EQ(h.Grow([&] { GrowCavityForCentreNode(model, h.below, h.above, inner); }), 10);
  // The layer-node rule opens the face by the insphere test only when some
  // face node is on the current layer or below, and when the partner b is
  // not next to the node beyond it (point 4: point 5 shares tetrahedra with it).
  TetMesherNode* far = h.m.Node(-40, 40, 0);
  auto layer = [&](TetMesherNode* b) { GrowCavityForLayerNode(model, off, b, off, inner); };
  model->currentLayer = 10;
  EXPECT_GE(h.Grow([&] { layer(far); }), 2);
  EXPECT_EQ(h.Grow([&] { layer(h.points[5]); }), 1);
  model->currentLayer = 0;  // face 0 holds points 1, 2, 3 of layers 1, 2, 3
  EXPECT_EQ(h.Grow([&] { layer(far); }), 1);
  // A face of one layer stays closed to the insphere test across layers.
  for (TetMesherNode* n : h.Face(0)) n->layer = 7;
  EXPECT_EQ(h.Grow(layers), 1);
  EXPECT_EQ(h.m.Violations(), "");
}

// A node at (i, 0, 0) with the layer given; pairCount 0.
TetMesherNode* LayerNode(EditModel& m, double x, int layer) {
  TetMesherNode* n = m.Node(x, 0, 0);
  n->layer = layer;
  return n;
}

TEST(PairConnectingFace, Table) {
  EditModel m;
  // A column: surface end z (layer 0) paired with w, layer node p on it.
  TetMesherNode* z = LayerNode(m, 0, 0);
  TetMesherNode* w = LayerNode(m, 1, 0);
  TetMesherNode* p = LayerNode(m, 2, 1);
  TetMesherNodePair pair{};
  pair.nodeA = z;
  pair.nodeB = w;
  pair.layerNodes = PushCell(m.model->pool, p, nullptr);
  z->firstPair = w->firstPair = p->firstPair = &pair;
  // Nodes of no column; s is an end of several pairs.
  TetMesherNode* z2 = LayerNode(m, 3, 0);
  TetMesherNode* q = LayerNode(m, 4, 1);
  TetMesherNode* r = LayerNode(m, 5, 2);
  TetMesherNode* s = LayerNode(m, 6, 0);
  s->pairCount = 2;
  TetMesherNode* unset = LayerNode(m, 7, -1);
  struct Case {
    const char* name;
    std::vector<TetMesherNode*> face;
    TetMesherNode* x;
    TetMesherNode* y;
    int result;
  };
  const Case cases[] = {
      {"x of several pairs on the face, y off it", {s, z2, q}, s, w, 1},
      {"y of several pairs on the face, x off it", {s, z2, q}, w, s, 1},
      {"x of several pairs with y on the face", {s, z2, w}, s, w, 0},
      {"one surface node and its layer node", {q, z, p}, w, nullptr, 1},
      {"the same with x the surface node", {q, z, p}, z, nullptr, 0},
      {"one surface node, layer nodes of no column", {q, z, r}, w, nullptr, 0},
      {"two surface nodes and a layer node of one", {z2, p, z}, w, nullptr, 1},
      {"the same with x one of the surface nodes", {z2, p, z}, z2, nullptr, 0},
      {"two surface nodes and a layer node of none", {z2, q, z}, w, nullptr, 0},
      {"three surface nodes", {z, w, z2}, q, nullptr, 0},
      {"an unset layer counts in neither", {z, p, unset}, w, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TetMesherNode* const face[3] = {c.face[0], c.face[1], c.face[2]};
    EXPECT_EQ(IsPairConnectingFace(face, c.x, c.y), c.result);
  }
  FreeCells(pair.layerNodes);
}

// Two nodes of the mesh that share a tetrahedron, both away from the box.
std::pair<TetMesherNode*, TetMesherNode*> InteriorEdge(EditModel& m, const std::vector<TetMesherNode*>& nodes) {
  for (TetMesherNode* a : nodes)
    for (TetMesherNode* b : nodes)
      if (a != b && m.IsInterior(a) && m.IsInterior(b) && NodesShareTetra(a, b)) return {a, b};
  return {nullptr, nullptr};
}

TEST(ConstrainedInsertion, LayerAndDepthEdgeSplits) {
  struct Case {
    const char* name;
    TetMesherNode* (*split)(TetMesherModel*, TetMesherNode*, TetMesherNode*);
    int sizeLock;
    bool depth;
  };
  for (const Case& c : {Case{"layer", SplitLayerEdge, 1, false}, Case{"depth", SplitDepthEdge, 0, true}}) {
    SCOPED_TRACE(c.name);
    EditModel m;
    const std::vector<TetMesherNode*> nodes = m.RandomDelaunay(40, 7);
    for (TetMesherNode* n : nodes) n->layer = n->depth = 2;
    auto [a, b] = InteriorEdge(m, nodes);
    ASSERT_NE(a, nullptr);
    a->depth = 3;  // a face of a, b and a third node is of no single depth
    const double volume = m.Volume();
    // Nodes of different layers: nothing is made.
    b->layer = 1;
    const int lastId = m.model->lastNodeId;
    EXPECT_EQ(c.split(m.model, a, b), nullptr);
    EXPECT_EQ(m.model->lastNodeId, lastId);
    b->layer = 2;
    TetMesherNode* n = c.split(m.model, a, b);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->id, lastId + 1);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(n->xyz[k], 0.5 * (a->xyz[k] + b->xyz[k]));
    EXPECT_EQ(n->kind, kNodeMesh);
    EXPECT_EQ(n->layer, 2);
    EXPECT_EQ(n->depth, c.depth ? 3 : -1);
    EXPECT_EQ(n->sizeLock, c.sizeLock);
    EXPECT_FALSE(NodesShareTetra(a, b));  // the edge is split
    EXPECT_TRUE(NodesShareTetra(n, a) && NodesShareTetra(n, b));
    EXPECT_EQ(m.Violations(), "");
    EXPECT_LT(Relative(m.Volume(), volume), 1e-12);
    EXPECT_EQ(m.model->cavityTetras, nullptr);
    // A node without tetrahedra gives no seed.
    TetMesherNode* lone = m.Node(0.5, 0.5, 0.5);
    lone->layer = 2;
    EXPECT_EQ(c.split(m.model, lone, a), nullptr);
  }
}

TEST(ConstrainedInsertion, NodeBetweenPoints) {
  EditModel m;
  m.RandomDelaunay(20, 3);
  const double p[3] = {0.2, 0.2, 0.2};
  const double q[3] = {0.6, 0.4, 0.8};
  TetMesherNode* n = InsertNodeBetweenPoints(m.model, p, q, 0.125, 0.25);
  ASSERT_NE(n, nullptr);
  const double expected[3] = {0.3, 0.25, 0.35};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(n->xyz[k], expected[k], 1e-15);
  EXPECT_EQ(n->kind, kNodeMesh);
  EXPECT_EQ(n->layer, 1);
  EXPECT_EQ(n->size, 0.125);
  EXPECT_NE(n->tetras, nullptr);
  EXPECT_EQ(m.Violations(), "");
  // Beyond the enclosing box there is no tetrahedron to start from: the
  // node stays in the list, waiting, without tetrahedra.
  const double far[3] = {1e6, 1e6, 1e6};
  const std::string before = m.Digest();
  const int count = m.model->nodeCount;
  EXPECT_EQ(InsertNodeBetweenPoints(m.model, p, far, 1.0, 1.0), nullptr);
  EXPECT_EQ(m.model->nodeCount, count + 1);
  EXPECT_EQ(m.model->nodes->kind, kNodeRecovery);
  EXPECT_EQ(m.model->nodes->tetras, nullptr);
  EXPECT_EQ(m.Digest(), before);
}

TEST(ConstrainedInsertion, PairEdgeNodeWithTheCentreRuleOffTheCurrentLayerFillsJustTheEdgeShell) {
  EditModel m;
  const std::vector<TetMesherNode*> nodes = m.RandomDelaunay(40, 11);
  auto [a, c] = InteriorEdge(m, nodes);
  ASSERT_NE(a, nullptr);
  TetMesherCell* shell = EdgeShellTetras(a, c);
  const int shellSize = ListLength(shell);
  FreeCells(shell);
  const double mid[3] = {0.5 * (a->xyz[0] + c->xyz[0]), 0.5 * (a->xyz[1] + c->xyz[1]),
                         0.5 * (a->xyz[2] + c->xyz[2])};
  TetMesherNode* node = TetMesherCreateNode(m.model, mid, ++m.model->lastNodeId);
  node->layer = 4;
  m.model->currentLayer = 3;
  const double volume = m.Volume();
  ASSERT_EQ(InsertNodeOnPairEdge(m.model, a, c, c, node), 1);
  // Each shell tetrahedron gives its faces opposite a and c to the star.
  EXPECT_EQ(m.TetraCountAt(node), 2 * shellSize);
  EXPECT_EQ(m.Violations(), "");
  EXPECT_LT(Relative(m.Volume(), volume), 1e-12);
  EXPECT_EQ(m.model->cavityTetras, nullptr);
}

TEST(ConstrainedInsertion, PairEdgeNodeWithoutASeedIsRefused) {
  EditModel m;
  m.RandomDelaunay(10, 5);
  TetMesherNode* lone = m.Node(0.5, 0.5, 0.5);
  TetMesherNode* other = m.Node(0.4, 0.5, 0.5);
  TetMesherNode* node = m.Node(0.45, 0.5, 0.5);
  const std::string before = m.Digest();
  EXPECT_EQ(InsertNodeOnPairEdge(m.model, lone, other, other, node), 0);
  EXPECT_EQ(m.Digest(), before);
  EXPECT_EQ(m.model->cavityTetras, nullptr);
}

// The live tetrahedron with the largest aspect ratio away from the box.
TetMesherTetra* WorstInteriorTetra(EditModel& m) {
  TetMesherTetra* worst = nullptr;
  for (TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next) {
    bool interior = true;
    for (const TetMesherNode* n : t->nodes) interior = interior && m.IsInterior(n);
    if (interior && (worst == nullptr || t->aspectRatio > worst->aspectRatio)) worst = t;
  }
  return worst;
}

TEST(BestRingNode, ABadTetrahedronGetsTheBestTrialNode) {
  EditModel m;
  m.RandomDelaunay(60, 21);
  TetMesherTetra* t = WorstInteriorTetra(m);
  ASSERT_NE(t, nullptr);
  const double ratio = t->aspectRatio;
  // Its longest edge.
  int edge[2] = {0, 1};
  double longest = 0.0;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) {
      const double* p = t->nodes[i]->xyz;
      const double* q = t->nodes[j]->xyz;
      const double d = std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
      if (d > longest) {
        longest = d;
        edge[0] = i;
        edge[1] = j;
      }
    }
  const int lastId = m.model->lastNodeId;
  const double volume = m.Volume();
  ASSERT_EQ(InsertBestRingNode(m.model, t, edge), 1);
  EXPECT_EQ(t->state, kTetraDeleted);
  EXPECT_EQ(m.Violations(), "");
  EXPECT_LT(Relative(m.Volume(), volume), 1e-12);
  // One trial node went in (kind 9) and its star beats the tetrahedron by
  // more than a fifth; the other trials stay out, kind 2, without tetrahedra.
  int inserted = 0;
  int trials = 0;
  for (TetMesherNode* n = m.model->nodes; n != nullptr && n->id > lastId; n = n->next) {
    ++trials;
    if (n->tetras == nullptr) {
      EXPECT_EQ(n->kind, kNodeTrial);
      continue;
    }
    ++inserted;
    EXPECT_EQ(n->kind, kNodeMesh);
    double worst = 0.0;
    for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next)
      worst = std::max(worst, static_cast<TetMesherTetra*>(c->item)->aspectRatio);
    EXPECT_LT(worst, 0.8 * ratio);
  }
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(trials % 10, 0);  // ten trials per ring node
  EXPECT_EQ(m.model->cavityTetras, nullptr);
}

TEST(BestRingNode, EdgesThatMakeNoTrialNode) {
  EditModel m;
  const std::vector<TetMesherNode*> cube = m.CubeMesh(10, 2, 4);
  // A surface edge: the first triangle's first two nodes.
  TetMesherTriangle* tri = m.model->surface->triangles;
  ASSERT_NE(tri, nullptr);
  TetMesherTetra* onSurface = WorstTetraAtEdge(tri->nodes[0], tri->nodes[1]);
  ASSERT_NE(onSurface, nullptr);
  int edge[2] = {-1, -1};
  for (int i = 0; i < 4; ++i) {
    if (onSurface->nodes[i] == tri->nodes[0]) edge[0] = i;
    if (onSurface->nodes[i] == tri->nodes[1]) edge[1] = i;
  }
  const int lastId = m.model->lastNodeId;
  const std::string before = m.Digest();
  EXPECT_EQ(InsertBestRingNode(m.model, onSurface, edge), 0);
  EXPECT_EQ(m.model->lastNodeId, lastId);
  // A lone tetrahedron: its ring holds only its own nodes.
  EditModel lone;
  TetMesherTetra* t = lone.Tetra(lone.Node(0, 0, 0), lone.Node(1, 0, 0), lone.Node(0, 1, 0), lone.Node(0, 0, 0.01));
  const int loneId = lone.model->lastNodeId;
  const int ends[2] = {0, 1};
  EXPECT_EQ(InsertBestRingNode(lone.model, t, ends), 0);
  EXPECT_EQ(lone.model->lastNodeId, loneId);
  EXPECT_EQ(m.Digest(), before);
}

}  // namespace
