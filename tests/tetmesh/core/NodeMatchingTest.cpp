// Matching of opposite surface nodes on meshed plates and small hand-made
// fixtures: seed pairs, propagation over a plate, terminal pairs on the rim,
// the class-by-class modes, feature-edge splits, the completion passes and a
// feature-line walk over lists that are not symmetric.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/tetmesh/core/EditSupport.h"
#include "tests/tetmesh/core/MesherChecker.h"
#include "tests/tetmesh/core/MesherFixtures.h"
#include "tetmesh/core/CellLists.h"
#include "tetmesh/core/GenerateTetMesh.h"
#include "tetmesh/core/MeshStatistics.h"
#include "tetmesh/core/NodeMatching.h"
#include "tetmesh/core/NodePairs.h"
#include "tetmesh/core/NodeQueries.h"
#include "tetmesh/core/OppositeNodes.h"
#include "tetmesh/core/SurfaceClassification.h"
#include "tetmesh/core/SurfaceModel.h"
#include "tetmesh/core/SurfaceTriangles.h"
#include "tetmesh/core/TetMesherParams.h"
#include "tetmesh/core/VectorOps.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

std::vector<std::string> gTexts;
void Collect(const char* text, void*) { gTexts.push_back(text); }

// Messages go to the process-wide slot while a test runs.
class NodeMatching : public testing::Test {
 protected:
  void SetUp() override {
    gTexts.clear();
    TetMesherGlobalSlots().message = Collect;
  }
  void TearDown() override { TetMesherGlobalSlots().message = nullptr; }
};

// A closed box lx x ly x lz with nx x ny x nz squares per face, each split
// into two triangles, normals outward.
SurfaceArrays Slab(double lx, double ly, double lz, int nx, int ny, int nz) {
  SurfaceArrays s;
  std::map<std::tuple<int, int, int>, int> index;
  const int n[3] = {nx, ny, nz};
  const double l[3] = {lx, ly, lz};
  auto point = [&](const int c[3]) {
    const auto key = std::make_tuple(c[0], c[1], c[2]);
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    const int id = s.AddPoint(l[0] * c[0] / n[0], l[1] * c[1] / n[1], l[2] * c[2] / n[2]);
    index[key] = id;
    return id;
  };
  // For each axis and side: the two in-face axes ordered so that u x v
  // points outward.
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      int u = (axis + 1) % 3, v = (axis + 2) % 3;
      if (side == 0) std::swap(u, v);
      for (int a = 0; a < n[u]; ++a)
        for (int b = 0; b < n[v]; ++b) {
          int c00[3], c10[3], c01[3], c11[3];
          for (int* c : {c00, c10, c01, c11}) c[axis] = side * n[axis];
          c00[u] = a, c00[v] = b;
          c10[u] = a + 1, c10[v] = b;
          c01[u] = a, c01[v] = b + 1;
          c11[u] = a + 1, c11[v] = b + 1;
          const int p00 = point(c00), p10 = point(c10), p01 = point(c01), p11 = point(c11);
          s.AddTriangle(p00, p10, p11);
          s.AddTriangle(p00, p11, p01);
        }
    }
  return s;
}

// The surface's tetrahedra from the mesher (meshing only) in an edit model,
// with the surface rebuilt from them (kind 7, layer 0), classified, its
// edge records built and every surface node's opposite node found as the
// thickness refinement does before it matches.
class MeshedModel {
 public:
  explicit MeshedModel(const SurfaceArrays& s) {
    TetMesherParams params;
    FillTetMesherParams(&params, 1.0);
    params.meshOnly = 1;
    std::vector<double> xyz;
    std::vector<int> tetras;
    ok = GenerateTetMesh(static_cast<int>(s.xyz.size()), s.xyz.data(), static_cast<int>(s.triangles.size()),
                         s.triangles.data(), &params, xyz, tetras);
    std::vector<TetMesherNode*> nodes;
    for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) nodes.push_back(m.Node(xyz[i], xyz[i + 1], xyz[i + 2]));
    for (std::size_t i = 0; i + 3 < tetras.size(); i += 4)
      m.Tetra(nodes[tetras[i]], nodes[tetras[i + 1]], nodes[tetras[i + 2]], nodes[tetras[i + 3]]);
    TetMesherModel* model = m.model;
    model->stage = 24;
    RebuildSurfaceFromTetras(model);
    ComputeBoundaryEdgeStats(model->surface);
    UpdateTriangleShapes(model);
    ClassifySurfaceNodes(model);
    BuildSurfaceEdges(model->surface);
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
      if (n->kind != kNodeSurface) continue;
      TetMesherCell* list = CollectSurfaceNeighboursOffTriangles(n);
      TetMesherNode* best = nullptr;
      double bound = 1e37;
      for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
        TetMesherNode* q = static_cast<TetMesherNode*>(c->item);
        const double d = Distance(q->xyz, n->xyz);
        if (HaveFacingTriangles(n, q) != 0 && d < bound) {
          bound = d;
          best = q;
        }
      }
      FreeCells(list);
      if (best != nullptr && CloserSurfaceNeighbour(best, n) == nullptr) n->opposite = best;
    }
    // As the layering does before it matches: pass marks cleared (3
    // survives), the cursor at the first node.
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
      if (n->passMark != 3) n->passMark = 0;
    model->nodeCursor = model->nodes;
    m.params.verbose = 1;
    TetMesherGlobalSlots().message = Collect;  // the mesher call set its own
    gTexts.clear();
  }
  TetMesherNode* At(double x, double y, double z) const {
    const double p[3] = {x, y, z};
    for (TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next)
      if (Distance(n->xyz, p) < 1e-9) return n;
    return nullptr;
  }
  // The seeding of the refinement in matching mode 2, without the layer
  // nodes: seed, age, propagate, while seeds come.
  int SeedAndPropagate() {
    TetMesherModel* model = m.model;
    int seeds = 0;
    for (;;) {
      model->matchingMode = 2;
      if (FindSeedPair(model) == 0) break;
      ++seeds;
      AgeNodePairs(model);
      PropagateMatching(model);
    }
    return seeds;
  }
  EditModel m;
  bool ok = false;
};

SurfaceArrays Plate() { return Slab(6.0, 4.0, 0.5, 12, 8, 1); }

// A face node of the plate farther than margin from the rim.
bool InsideFace(const TetMesherNode* n, double margin) {
  return n->xyz[0] > margin && n->xyz[0] < 6.0 - margin && n->xyz[1] > margin && n->xyz[1] < 4.0 - margin;
}

bool OnOppositeFaces(const TetMesherNode* a, const TetMesherNode* b) {
  return std::fabs(std::fabs(a->xyz[2] - b->xyz[2]) - 0.5) < 1e-12;
}

bool Vertical(const TetMesherNode* a, const TetMesherNode* b) {
  return OnOppositeFaces(a, b) && std::fabs(a->xyz[0] - b->xyz[0]) < 1e-12 && std::fabs(a->xyz[1] - b->xyz[1]) < 1e-12;
}

TEST_F(NodeMatching, SeedAcrossAPlateIsASmoothPairOfFacingNodes) {
  MeshedModel plate(Plate());
  ASSERT_TRUE(plate.ok);
  ASSERT_EQ(FindSeedPair(plate.m.model), 1);
  const TetMesherNodePair* seed = plate.m.model->pairs;
  ASSERT_NE(seed, nullptr);
  EXPECT_EQ(seed->next, nullptr);
  EXPECT_EQ(seed->kind, kPairSmooth);
  EXPECT_EQ(seed->age, 2);
  EXPECT_TRUE(Vertical(seed->nodeA, seed->nodeB));
  EXPECT_EQ(seed->nodeA->opposite, seed->nodeB);
}

TEST_F(NodeMatching, NoSeedWithoutFacingSmoothNodes) {
  // A cube of twelve triangles has only corners; a subdivided cube's faces
  // are a whole edge length apart and never face each other within a
  // tetrahedron's reach of a paired neighbour.
  MeshedModel cube(SubdividedCube(1));
  ASSERT_TRUE(cube.ok);
  EXPECT_EQ(FindSeedPair(cube.m.model), 0);
  EXPECT_EQ(cube.m.model->pairs, nullptr);
}

TEST_F(NodeMatching, PropagationPairsEveryFaceNodeWithTheNodeOpposite) {
  MeshedModel plate(Plate());
  ASSERT_TRUE(plate.ok);
  EXPECT_GE(plate.SeedAndPropagate(), 1);
  int faceNodes = 0;
  for (const TetMesherNode* n = plate.m.model->nodes; n != nullptr; n = n->next) {
    if (n->kind != kNodeSurface || !InsideFace(n, 1.0)) continue;
    ++faceNodes;
    ASSERT_EQ(n->pairCount, 1) << n->xyz[0] << " " << n->xyz[1] << " " << n->xyz[2];
    EXPECT_TRUE(Vertical(n, static_cast<const TetMesherNode*>(n->partners->item)));
  }
  EXPECT_EQ(faceNodes, 2 * 7 * 3);
  for (const TetMesherNodePair* p = plate.m.model->pairs; p != nullptr; p = p->next) {
    EXPECT_EQ(p->kind, kPairSmooth);
    EXPECT_EQ(p->visited, 1);  // each smooth pair extended once
    EXPECT_TRUE(OnOppositeFaces(p->nodeA, p->nodeB));
  }
  // The smooth-pair sweep has nothing left to extend.
  EXPECT_EQ(SmoothPairSweep(plate.m.model), 0);
  EXPECT_EQ(plate.m.Violations(), "");
}

TEST_F(NodeMatching, SeedsNeedSimilarSpacingOnBothSides) {
  // Two facing fans joined by one tetrahedron: a at the origin with edges of
  // length 0.1 (normal -z), b above it with edges of the given length.
  struct Case {
    double spacing;
    int seeded;
  } cases[] = {{0.5, 1}, {0.99, 1}, {1.01, 0}, {3.0, 0}};
  for (const Case& k : cases) {
    EditModel e;
    TetMesherSurface* s = e.model->surface;
    TetMesherNode* a = e.Node(0, 0, 0);
    TetMesherNode* a1 = e.Node(0.1, 0, 0);
    TetMesherNode* a2 = e.Node(0, 0.1, 0);
    CreateSurfaceTriangle(s, a, a2, a1);
    const double h = k.spacing;
    TetMesherNode* b = e.Node(0, 0, 1);
    TetMesherNode* b1 = e.Node(h, 0, 1);
    TetMesherNode* b2 = e.Node(0, h, 1);
    CreateSurfaceTriangle(s, b, b1, b2);
    e.Tetra(a, a1, a2, b);
    for (TetMesherNode* n : {a, a1, a2, b, b1, b2}) {
      n->kind = kNodeSurface;
      n->surfaceClass = kClassSmooth;
    }
    a->opposite = b;
    b->opposite = a;
    e.model->nodeCursor = e.model->nodes;
    EXPECT_EQ(FindSeedPair(e.model), k.seeded) << h;
    EXPECT_EQ(a->passMark == 1 && b->passMark == 1, k.seeded == 0) << h;
    // A node whose opposite already has a partner never seeds.
    if (k.seeded == 1) {
      for (TetMesherNode* n = e.model->nodes; n != nullptr; n = n->next) n->passMark = 0;
      EXPECT_EQ(FindSeedPair(e.model), 0);
    }
  }
}

TEST_F(NodeMatching, TerminalPairsJoinTheRimEdgesAcrossTheEndFace) {
  MeshedModel plate(Plate());
  ASSERT_TRUE(plate.ok);
  plate.SeedAndPropagate();
  TetMesherModel* model = plate.m.model;
  model->matchingMode = 1;
  int featureNodes = 0;
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    if (n->surfaceClass == kClassFeature && n->kind == kNodeSurface) ++featureNodes;
  const int made = FindTerminalEdgePairs(model);
  // Every rim node but the corners (class 5) lies straight above or below
  // another.
  EXPECT_EQ(made, featureNodes / 2);
  ASSERT_FALSE(gTexts.empty());
  EXPECT_EQ(gTexts.back(), "Found terminal node pairs on edges: " + std::to_string(made) + "\n");
  int terminal = 0;
  for (const TetMesherNodePair* p = model->pairs; p != nullptr; p = p->next) {
    if (p->kind != kPairSameTriangle) continue;
    ++terminal;
    EXPECT_EQ(p->age, 1);
    EXPECT_TRUE(Vertical(p->nodeA, p->nodeB));
    EXPECT_EQ(p->nodeA->surfaceClass, kClassFeature);
    EXPECT_EQ(p->nodeB->surfaceClass, kClassFeature);
  }
  EXPECT_EQ(terminal, made);
  // Nothing left to pair: a second search finds nothing.
  EXPECT_EQ(FindTerminalEdgePairs(model), 0);
}

TEST_F(NodeMatching, NoTerminalPairsOnAThickCube) {
  MeshedModel cube(SubdividedCube(4));
  ASSERT_TRUE(cube.ok);
  cube.m.model->matchingMode = 1;
  EXPECT_EQ(FindTerminalEdgePairs(cube.m.model), 0);
  EXPECT_TRUE(gTexts.empty());
}

TEST_F(NodeMatching, ModeFiveLeavesSmoothNodesWithoutCandidatesUnmatched) {
  // Across the plate's faces there are only smooth nodes, which mode 5 does
  // not take as candidates, and the opposite node is not used in mode 5.
  MeshedModel plate(Plate());
  ASSERT_TRUE(plate.ok);
  plate.m.model->matchingMode = 5;
  MatchNodesByKind(plate.m.model);
  for (const TetMesherNode* n = plate.m.model->nodes; n != nullptr; n = n->next)
    if (n->kind == kNodeSurface && InsideFace(n, 1.0)) EXPECT_EQ(n->pairCount, 0);
  EXPECT_EQ(NodeFitsMatchMode(plate.At(1, 1, 0), nullptr), 0);
}

TEST_F(NodeMatching, FeatureEdgeIsSplitOnlyForACentredFoot) {
  MeshedModel plate(Plate());
  ASSERT_TRUE(plate.ok);
  TetMesherModel* model = plate.m.model;
  // The bottom rim edge from (2, 0, 0) to (2.5, 0, 0) and the top rim node
  // above its first end.
  TetMesherNode* a = plate.At(2, 0, 0);
  TetMesherNode* b = plate.At(2.5, 0, 0);
  TetMesherNode* f = plate.At(2, 0, 0.5);
  ASSERT_TRUE(a && b && f);
  ASSERT_TRUE(ListContains(a->featureNeighbours, b));
  struct Case {
    double x;  // where f is seen along the edge for the test
    bool split;
  } cases[] = {{2.0, false}, {2.05, false}, {2.15, true}};
  for (const Case& k : cases) {
    const int nodes = model->nodeCount;
    f->xyz[0] = k.x;
    TetMesherNodePair* pair = SplitFeatureEdgeIfCentred(model, a, b, f);
    f->xyz[0] = 2.0;
    EXPECT_EQ(pair != nullptr, k.split) << k.x;
    if (pair == nullptr) {
      EXPECT_EQ(model->nodeCount, nodes);
      continue;
    }
    TetMesherNode* mid = pair->nodeB;
    EXPECT_EQ(pair->nodeA, f);
    EXPECT_EQ(pair->split, 1);
    EXPECT_NEAR(mid->xyz[0], 2.25, 1e-12);
    EXPECT_EQ(mid->kind, kNodeSurface);
    EXPECT_EQ(mid->surfaceClass, kClassFeature);
    EXPECT_EQ(mid->featureCount, 2);
    EXPECT_EQ(ListLength(mid->featureNeighbours), 2);
    EXPECT_TRUE(ListContains(mid->featureNeighbours, a) && ListContains(mid->featureNeighbours, b));
    EXPECT_TRUE(ListContains(a->featureNeighbours, mid) && !ListContains(a->featureNeighbours, b));
    EXPECT_TRUE(ListContains(b->featureNeighbours, mid) && !ListContains(b->featureNeighbours, a));
    EXPECT_EQ(FindSurfaceEdge(model->surface, a, b), nullptr);
    EXPECT_NE(FindSurfaceEdge(model->surface, a, mid), nullptr);
    EXPECT_EQ(plate.m.Violations(), "");
    EXPECT_EQ(plate.m.SurfaceViolations(true), "");
  }
}

TEST_F(NodeMatching, MatchByNeighboursRepairsAHoleInThePairing) {
  MeshedModel plate(Plate());
  ASSERT_TRUE(plate.ok);
  plate.SeedAndPropagate();
  TetMesherModel* model = plate.m.model;
  TetMesherNode* h = plate.At(3, 2, 0);
  TetMesherNode* o = plate.At(3, 2, 0.5);
  ASSERT_TRUE(h && o);
  ASSERT_EQ(h->pairCount, 1);
  DeleteNodePair(model, h->firstPair);
  ASSERT_EQ(h->pairCount, 0);
  EXPECT_EQ(MatchByNeighbours(model), 1);
  EXPECT_TRUE(ListContains(h->partners, o));
  ASSERT_FALSE(gTexts.empty());
  EXPECT_EQ(gTexts.back(), "Extended node pairs by matched neighbors: 1\n");
  EXPECT_EQ(MatchByNeighbours(model), 0);
}

TEST_F(NodeMatching, MatchByNeighboursSkipsPartnersBoundAlongAnEdge) {
  // h's neighbour n is paired with p; p faces h (and h's other neighbour c)
  // across a tetrahedron. Pair kind 1 (a pair along a surface edge) keeps p
  // for itself; any other kind lets h and c take p.
  for (bool alongEdge : {false, true}) {
    EditModel e;
    TetMesherSurface* s = e.model->surface;
    TetMesherNode* h = e.Node(0, 0, 0);
    TetMesherNode* n = e.Node(1, 0, 0);
    TetMesherNode* c = e.Node(0, 1, 0);
    CreateSurfaceTriangle(s, h, c, n);  // normal -z
    TetMesherNode* p = e.Node(0.2, 0.2, 0.5);
    TetMesherNode* q = e.Node(1.2, 0.2, 0.5);
    TetMesherNode* r = e.Node(0.2, 1.2, 0.5);
    CreateSurfaceTriangle(s, p, q, r);  // normal +z
    e.Tetra(h, n, c, p);
    for (TetMesherNode* x : {h, n, c, p, q, r}) {
      x->kind = kNodeSurface;
      x->surfaceClass = kClassSmooth;
    }
    TetMesherNodePair* bond = CreateNodePair(e.model, n, p);
    ASSERT_NE(bond, nullptr);
    if (alongEdge) bond->kind = kPairSameTriangle;
    EXPECT_EQ(MatchByNeighbours(e.model), alongEdge ? 0 : 2);
    EXPECT_EQ(ListContains(h->partners, p), !alongEdge);
  }
}

TEST_F(NodeMatching, AWalkOverAFeatureLoopThatNeverReturnsEnds) {
  // x and y start two parallel square loops of feature nodes (z = 1 above
  // z = 0). Each loop node lists the next one first; the first loop node
  // does not list x back, so the walk circles the loop without meeting x or
  // y. The loop nodes have no triangles, so each pair made reaches an
  // interior-like node and records no partner: the walk pairs at every
  // step and the count shows where it stopped.
  EditModel e;
  auto node = [&](double px, double py, double pz, int surfaceClass) {
    TetMesherNode* n = e.Node(px, py, pz);
    n->kind = kNodeSurface;
    n->surfaceClass = surfaceClass;
    return n;
  };
  auto link = [](TetMesherNode* n, TetMesherNode* f) {
    n->featureNeighbours = PushCell(n->model->pool, f, n->featureNeighbours);
    ++n->featureCount;
  };
  const double corners[4][2] = {{1.1, 0}, {1.1, 1}, {0.1, 1}, {0.1, 0}};
  std::vector<TetMesherNode*> top, bottom;
  for (const auto& c : corners) {
    top.push_back(node(c[0], c[1], 1, kClassFeature));
    bottom.push_back(node(c[0], c[1], 0, kClassFeature));
  }
  TetMesherNode* x = node(-1, -1, 1, kClassFeature);
  TetMesherNode* y = node(-1, -1, 0, kClassFeature);
  // x's line ends at a corner behind it and runs on to the first top node;
  // y's likewise below.
  link(x, node(-2, -1, 1, kClassCorner));
  link(x, top[0]);
  link(y, node(-2, -1, 0, kClassCorner));
  link(y, bottom[0]);
  for (std::vector<TetMesherNode*>* loop : {&top, &bottom})
    for (int i = 0; i < 4; ++i) {
      link((*loop)[i], (*loop)[(i + 3) % 4]);
      link((*loop)[i], (*loop)[(i + 1) % 4]);
    }
  const int surfaceNodes = 12;
  EXPECT_EQ(WalkFeatureLinePairs(e.model, x, y), surfaceNodes);
  EXPECT_EQ(e.model->pairCount, surfaceNodes);
  for (const TetMesherNodePair* p = e.model->pairs; p != nullptr; p = p->next) {
    EXPECT_EQ(p->nodeA->xyz[2], 1.0);
    EXPECT_EQ(p->nodeB->xyz[0], p->nodeA->xyz[0]);
    EXPECT_EQ(p->nodeB->xyz[1], p->nodeA->xyz[1]);
  }
}

}  // namespace
