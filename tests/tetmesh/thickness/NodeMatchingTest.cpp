// Matching of opposite surface nodes on meshed plates and small hand-made
// fixtures: seed pairs, propagation over a plate, terminal pairs on the rim,
// the class-by-class modes, feature-edge splits, the completion passes and a
// feature-line walk over lists that are not symmetric.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/mesher/GenerateTetMesh.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/thickness/NodeMatching.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/thickness/OppositeNodes.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/VectorOps.h"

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

// The boundary of a union of cubic cells of edge h (cells given by their
// integer corner), each free cell face split into two triangles, normals
// outward.
SurfaceArrays Voxels(const std::vector<std::tuple<int, int, int>>& cells, double h) {
  SurfaceArrays s;
  std::map<std::tuple<int, int, int>, int> index;
  std::map<std::tuple<int, int, int>, bool> filled;
  for (const auto& c : cells) filled[c] = true;
  auto point = [&](const int c[3]) {
    const auto key = std::make_tuple(c[0], c[1], c[2]);
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    const int id = s.AddPoint(h * c[0], h * c[1], h * c[2]);
    index[key] = id;
    return id;
  };
  for (const auto& cell : cells) {
    const int o[3] = {std::get<0>(cell), std::get<1>(cell), std::get<2>(cell)};
    for (int axis = 0; axis < 3; ++axis)
      for (int side = 0; side < 2; ++side) {
        int n[3] = {o[0], o[1], o[2]};
        n[axis] += side == 0 ? -1 : 1;
        if (filled.count(std::make_tuple(n[0], n[1], n[2])) != 0) continue;
        int u = (axis + 1) % 3, v = (axis + 2) % 3;
        if (side == 0) std::swap(u, v);
        int c00[3] = {o[0], o[1], o[2]};
        c00[axis] += side;
        int c10[3] = {c00[0], c00[1], c00[2]}, c01[3] = {c00[0], c00[1], c00[2]},
            c11[3] = {c00[0], c00[1], c00[2]};
        ++c10[u];
        ++c01[v];
        ++c11[u];
        ++c11[v];
        const int p00 = point(c00), p10 = point(c10), p01 = point(c01), p11 = point(c11);
        s.AddTriangle(p00, p10, p11);
        s.AddTriangle(p00, p11, p01);
      }
  }
  return s;
}

// A plate 6 x 4 x 0.5 with a rib 0.5 thick and 1.5 high standing on it
// along x, from x = 1 to 5 at y = 2 to 2.5; edge length 0.5.
SurfaceArrays RibOnPlate() {
  std::vector<std::tuple<int, int, int>> cells;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 8; ++j) cells.emplace_back(i, j, 0);
  for (int i = 2; i < 10; ++i)
    for (int k = 1; k < 4; ++k) cells.emplace_back(i, 4, k);
  return Voxels(cells, 0.5);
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
    for (std::size_t i = 0; i + 2 < xyz.size(); i += 3)
      nodes.push_back(m.Node(xyz[i], xyz[i + 1], xyz[i + 2]));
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
  return OnOppositeFaces(a, b) && std::fabs(a->xyz[0] - b->xyz[0]) < 1e-12 &&
         std::fabs(a->xyz[1] - b->xyz[1]) < 1e-12;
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
    if (n->kind == kNodeSurface && InsideFace(n, 1.0)) {
      EXPECT_EQ(n->pairCount, 0);
    }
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

// The whole matching as the layering runs it, without the layer nodes:
// seeding, terminal pairs, the three class modes, the front and the
// completion passes. Returns the surface nodes left without a pair.
int MatchEverything(TetMesherModel* model) {
  for (;;) {
    model->matchingMode = 2;
    if (FindSeedPair(model) == 0) break;
    AgeNodePairs(model);
    PropagateMatching(model);
  }
  model->matchingMode = 1;
  FindTerminalEdgePairs(model);
  ResetPairDoneFlags(model);
  while (ExtendTerminalPairs(model) > 0) AgeNodePairs(model);
  for (int mode : {3, 4, 5}) MatchNodesInMode(model, mode);
  ResetPairDoneFlags(model);
  for (;;) {
    const int made = ExtendFrontPairs(model);
    AgeNodePairs(model);
    if (made <= 0) break;
  }
  MatchCrossSections(model);
  MatchFromTBase(model);
  MatchOverHills(model);
  MatchByNeighbours(model);
  MatchUnmatchedEdges(model);
  model->stage = 25;
  MatchEdgesByDirection(model);
  int unmatched = 0;
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    if (n->kind == kNodeSurface && n->pairCount == 0) ++unmatched;
  return unmatched;
}

TEST_F(NodeMatching, TheWholeMatchingPairsAPlateAndKeepsTheMeshValid) {
  struct Case {
    const char* name;
    SurfaceArrays surface;
    bool rimPaired;  // else every node of the rim faces stays unmatched
  } cases[] = {
      {"plate", Plate(), true},
      // Rim faces two elements wide: the rim's middle row is smooth, its
      // edge nodes are nearer to it than to the edge across; the brims are
      // paired by the layering, not by the matching.
      {"plate with a wide rim", Slab(6.0, 4.0, 1.0, 12, 8, 2), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MeshedModel plate(k.surface);
    ASSERT_TRUE(plate.ok);
    const int before = plate.m.model->nodeCount;
    int rimNodes = 0;
    for (const TetMesherNode* n = plate.m.model->nodes; n != nullptr; n = n->next)
      if (n->kind == kNodeSurface && !InsideFace(n, 1e-9)) ++rimNodes;
    EXPECT_EQ(MatchEverything(plate.m.model), k.rimPaired ? 0 : rimNodes);
    EXPECT_EQ(plate.m.Violations(), "");
    EXPECT_EQ(plate.m.SurfaceViolations(true), "");
    // Every face node away from the rim is paired with the node opposite.
    for (const TetMesherNode* n = plate.m.model->nodes; n != nullptr; n = n->next) {
      if (n->kind != kNodeSurface || !InsideFace(n, 1.0) || n->xyz[2] > 0.0) continue;
      ASSERT_GE(n->pairCount, 1);
      bool opposite = false;
      for (const TetMesherCell* c = n->partners; c != nullptr; c = c->next) {
        const TetMesherNode* p = static_cast<const TetMesherNode*>(c->item);
        opposite = opposite || (p->xyz[0] == n->xyz[0] && p->xyz[1] == n->xyz[1]);
      }
      EXPECT_TRUE(opposite) << n->xyz[0] << " " << n->xyz[1];
    }
    EXPECT_GE(plate.m.model->nodeCount, before);
  }
}

TEST_F(NodeMatching, TheFootLinesOfARibArePairedAcrossIt) {
  MeshedModel rib(RibOnPlate());
  ASSERT_TRUE(rib.ok);
  MatchEverything(rib.m.model);
  EXPECT_EQ(rib.m.Violations(), "");
  EXPECT_EQ(rib.m.SurfaceViolations(true), "");
  int foot = 0, across = 0;
  std::map<int, int> kinds;
  for (const TetMesherNode* n = rib.m.model->nodes; n != nullptr; n = n->next) {
    // The foot line y = 2, z = 0.5 between the rib's ends.
    if (n->kind != kNodeSurface || n->xyz[1] != 2.0 || n->xyz[2] != 0.5 || n->xyz[0] <= 1.0 ||
        n->xyz[0] >= 5.0)
      continue;
    ++foot;
    EXPECT_EQ(n->surfaceClass, kClassFeature);
    for (const TetMesherCell* c = n->partners; c != nullptr; c = c->next) {
      const TetMesherNode* p = static_cast<const TetMesherNode*>(c->item);
      if (p->xyz[0] == n->xyz[0] && p->xyz[1] == 2.5 && p->xyz[2] == 0.5) ++across;
    }
  }
  int footPairs = 0;
  for (const TetMesherNodePair* p = rib.m.model->pairs; p != nullptr; p = p->next) {
    ++kinds[p->kind];
    const TetMesherNode* a = p->nodeA;
    const TetMesherNode* b = p->nodeB;
    if (a->xyz[2] == 0.5 && b->xyz[2] == 0.5 && a->xyz[0] == b->xyz[0] &&
        std::fabs(a->xyz[1] - b->xyz[1]) == 0.5 && std::fmin(a->xyz[1], b->xyz[1]) == 2.0 &&
        a->xyz[0] > 1.0 && a->xyz[0] < 5.0) {
      ++footPairs;
      EXPECT_EQ(p->kind, kPairFeatures);
    }
  }
  std::string summary;
  for (const auto& k : kinds) summary += std::to_string(k.first) + ":" + std::to_string(k.second) + " ";
  EXPECT_EQ(foot, 7);
  EXPECT_EQ(across, foot) << summary;
  EXPECT_EQ(footPairs, foot);
}

TEST_F(NodeMatching, SearchesAcrossThePlateFindTheNodeOpposite) {
  MeshedModel plate(Plate());
  ASSERT_TRUE(plate.ok);
  TetMesherModel* model = plate.m.model;
  TetMesherNode* a = plate.At(3, 2, 0);
  TetMesherNode* above = plate.At(3, 2, 0.5);
  ASSERT_TRUE(a && above);
  // By ray from a smooth node: from the node above or two steps beside it.
  EXPECT_EQ(OppositeNodeByRay(model, a, above), above);
  EXPECT_EQ(OppositeNodeByRay(model, a, plate.At(4, 2, 0.5)), above);
  // A corner has no direction to look in.
  EXPECT_EQ(OppositeNodeByRay(model, plate.At(0, 0, 0), plate.At(0, 0.5, 0.5)), nullptr);
  // Through the tetrahedra: inwards the node above, outwards nothing.
  const double up[3] = {0, 0, 1}, down[3] = {0, 0, -1};
  EXPECT_EQ(OppositeNodeAlongRay(model, a, up), above);
  EXPECT_EQ(OppositeNodeAlongRay(model, a, down), nullptr);
  // The rim nodes above each other turn their faces' backs on each other.
  EXPECT_EQ(HasOppositeTriangle(plate.At(3, 0, 0.5), plate.At(3, 0, 0)), 1);
  EXPECT_EQ(HasOppositeTriangle(a, plate.At(3.5, 2, 0)), 0);
  EXPECT_EQ(WithinTwoSteps(a, above), 1);
  EXPECT_EQ(WithinTwoSteps(a, plate.At(5, 2, 0.5)), 0);
  EXPECT_EQ(MutuallyNearest(a, above), 1);
  EXPECT_EQ(MutuallyNearest(a, plate.At(4, 2, 0.5)), 0);
  // Nothing of the mesh changed.
  EXPECT_EQ(plate.m.Violations(), "");
}

TEST_F(NodeMatching, EachModeRunsItsOwnRules) {
  // One seed pair on the plate; the smooth-pair sweep grows it in modes 2,
  // 3 and 4; mode 5 extends only smooth-to-edge pairs, of which there are
  // none, and mode 1 has no propagation.
  struct Case {
    int mode;
    bool grows;
  } cases[] = {{1, false}, {2, true}, {3, true}, {4, true}, {5, false}};
  for (const Case& k : cases) {
    MeshedModel plate(Plate());
    ASSERT_TRUE(plate.ok);
    TetMesherModel* model = plate.m.model;
    ASSERT_EQ(FindSeedPair(model), 1);
    AgeNodePairs(model);
    model->matchingMode = k.mode;
    const int counted = PropagateMatching(model);
    EXPECT_EQ(model->pairCount > 1, k.grows) << k.mode;
    EXPECT_EQ(counted > 0, k.grows) << k.mode;
    EXPECT_EQ(model->pairs->next == nullptr ? 0 : 1, k.grows ? 1 : 0);
  }
}

TEST_F(NodeMatching, FacingTrianglesAreSettledOrPaired) {
  // t = (m, b, q) in z = 0 looking down, u = (o, c, r) in z = 1 looking up,
  // o above m and c above b; r above q unless shifted.
  enum Before { kNone, kQWithR, kQWithO };
  struct Case {
    double shift;  // of r along x
    Before before;
    int result;
    bool pairQR;  // q and r partners afterwards
    int uDone;
  } cases[] = {
      {0.0, kNone, 1, true, 1},
      {0.0, kQWithR, 1, true, 1},
      {0.0, kQWithO, 1, false, 0},
      {0.8, kNone, 0, false, 0},  // q to r 39 degrees off m to o
  };
  for (const Case& k : cases) {
    EditModel e;
    TetMesherSurface* s = e.model->surface;
    TetMesherNode* m = e.Node(0, 0, 0);
    TetMesherNode* b = e.Node(1, 0, 0);
    TetMesherNode* q = e.Node(0.5, 1, 0);
    TetMesherNode* o = e.Node(0, 0, 1);
    TetMesherNode* c = e.Node(1, 0, 1);
    TetMesherNode* r = e.Node(0.5 + k.shift, 1, 1);
    TetMesherTriangle* t = CreateSurfaceTriangle(s, m, q, b);
    TetMesherTriangle* u = CreateSurfaceTriangle(s, o, c, r);
    ASSERT_LT(t->normal[2], -0.99);
    ASSERT_GT(u->normal[2], 0.99);
    for (TetMesherNode* x : {m, b, q, o, c, r}) {
      x->kind = kNodeSurface;
      x->surfaceClass = kClassSmooth;
    }
    if (k.before == kQWithR) CreateNodePair(e.model, q, r);
    if (k.before == kQWithO) CreateNodePair(e.model, q, o);
    const int pairs = e.model->pairCount;
    EXPECT_EQ(MatchFacingTriangles(t, u, m, b, o, c), k.result) << k.shift << " " << k.before;
    EXPECT_EQ(ListContains(q->partners, r), k.pairQR);
    EXPECT_EQ(t->done, k.result);
    EXPECT_EQ(u->done, k.uDone);
    EXPECT_EQ(e.model->pairCount, pairs + (k.before == kNone && k.pairQR ? 1 : 0));
  }
}

// Deletes the pairs of the rib's foot line y = 2, z = 0.5 that the smooth
// seeding made through its neighbours.
void FreeFootLine(TetMesherModel* model) {
  for (TetMesherNodePair* p = model->pairs; p != nullptr;) {
    TetMesherNodePair* next = p->next;
    for (const TetMesherNode* n : {p->nodeA, p->nodeB})
      if (n->xyz[1] == 2.0 && n->xyz[2] == 0.5) {
        DeleteNodePair(model, p);
        break;
      }
    p = next;
  }
}

TEST_F(NodeMatching, ReentrantFootEdgesSeedAndMatchByDirection) {
  // After the smooth seeding the rib's foot nodes are free; their edges are
  // re-entrant.
  struct Case {
    double shape;  // shape ratio written into every triangle; 0 keeps them
    bool seeded;
  } cases[] = {{0.0, true}, {50.0, true}, {51.0, false}};
  for (const Case& k : cases) {
    MeshedModel rib(RibOnPlate());
    ASSERT_TRUE(rib.ok);
    TetMesherModel* model = rib.m.model;
    rib.SeedAndPropagate();
    FreeFootLine(model);
    if (k.shape > 0.0)
      for (TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next)
        t->shapeRatio = k.shape;
    model->nodeCursor = model->nodes;
    TetMesherNodePair* seed = FindUnmatchedEdgeSeed(model);
    EXPECT_EQ(seed != nullptr, k.seeded) << k.shape;
    if (seed == nullptr) {
      EXPECT_EQ(model->nodeCursor, model->nodes);
      continue;
    }
    EXPECT_EQ(seed->nodeA->surfaceClass, kClassFeature);
    EXPECT_EQ(seed->nodeA->xyz[2], 0.5);
    EXPECT_EQ(seed->nodeB->surfaceClass, kClassSmooth);
    EXPECT_EQ(model->nodeCursor, seed->nodeA->next);
    // The next search starts after the seed's node.
    TetMesherNodePair* next = FindUnmatchedEdgeSeed(model);
    if (next != nullptr) {
      EXPECT_NE(next->nodeA, seed->nodeA);
    }
  }
}

TEST_F(NodeMatching, UnmatchedFeatureLinesAreWalkedFromASeed) {
  // The free foot line of the rib gets a seed to the plate's bottom and the
  // walk along it pairs each of its nodes with the bottom node below.
  MeshedModel rib(RibOnPlate());
  ASSERT_TRUE(rib.ok);
  TetMesherModel* model = rib.m.model;
  rib.SeedAndPropagate();
  FreeFootLine(model);
  const int before = model->pairCount;
  gTexts.clear();
  const int made = MatchUnmatchedEdges(model);
  EXPECT_GT(made, 0);
  EXPECT_GE(model->pairCount, before + made);
  ASSERT_FALSE(gTexts.empty());
  EXPECT_EQ(gTexts.back(),
            "Extended node pairs on unmatched edges by matched neighbors: " + std::to_string(made) + "\n");
  for (double x = 1.5; x < 5.0; x += 0.5)
    EXPECT_TRUE(ListContains(rib.At(x, 2, 0.5)->partners, rib.At(x, 2, 0))) << x;
  EXPECT_EQ(rib.m.Violations(), "");
}

TEST_F(NodeMatching, MirroredStepsAcrossAWallArePaired) {
  // A plate 1 thick for x < 1.5 that narrows to 0.5 (z from 0.25 to 0.75)
  // beyond: the two re-entrant edges of the step face each other. Smooth
  // pairs across the thin part next to the step pair step nodes across the
  // wall (the faces' directions are compared in the order of the nodes'
  // triangle lists, so not every one of them); pairs far from the step do
  // nothing.
  std::vector<std::tuple<int, int, int>> cells;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = i < 6 ? 0 : 1; k < (i < 6 ? 4 : 3); ++k) cells.emplace_back(i, j, k);
  struct Case {
    double x;
    bool pairs;
  } cases[] = {{2.5, false}, {1.75, true}};
  for (const Case& k : cases) {
    MeshedModel step(Voxels(cells, 0.25));
    ASSERT_TRUE(step.ok);
    TetMesherModel* model = step.m.model;
    for (double y = 0.25; y < 2.0; y += 0.25)
      ASSERT_EQ(CreateNodePair(model, step.At(k.x, y, 0.25), step.At(k.x, y, 0.75))->kind, kPairSmooth);
    const int before = model->pairCount;
    const int made = MatchCrossSections(model);
    EXPECT_EQ(made > 0, k.pairs) << k.x;
    EXPECT_EQ(model->pairCount, before + made);
    int across = 0;
    for (const TetMesherNodePair* p = model->pairs; p != nullptr; p = p->next) {
      if (p->kind == kPairSmooth) continue;
      EXPECT_EQ(p->kind, kPairFeatures);
      EXPECT_EQ(p->nodeA->xyz[0], 1.5);
      EXPECT_EQ(p->nodeB->xyz[0], 1.5);
      EXPECT_EQ(p->nodeA->xyz[1], p->nodeB->xyz[1]);
      EXPECT_EQ(std::fabs(p->nodeA->xyz[2] - p->nodeB->xyz[2]), 0.5);
      ++across;
    }
    EXPECT_EQ(across, made);
    EXPECT_EQ(gTexts.empty(), !k.pairs);
  }
}

TEST_F(NodeMatching, FootNodesAreMatchedByDirectionAcrossAndBelow) {
  // With both triangles on its first feature edge a foot node is paired
  // across the rib (kind 4) and with the plate's bottom (kind 5); with one
  // of them gone it is passed over.
  for (bool intact : {true, false}) {
    MeshedModel rib(RibOnPlate());
    ASSERT_TRUE(rib.ok);
    TetMesherModel* model = rib.m.model;
    rib.SeedAndPropagate();
    FreeFootLine(model);
    TetMesherNode* n = rib.At(3, 2, 0.5);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->pairCount, 0);
    if (!intact) {
      TetMesherNode* r = static_cast<TetMesherNode*>(n->featureNeighbours->item);
      FreeSurfaceTriangle(model->surface, FindTriangleWithNodes(n, r));
    }
    model->stage = 25;
    gTexts.clear();
    const int made = MatchEdgesByDirection(model);
    EXPECT_GT(made, 0);
    ASSERT_FALSE(gTexts.empty());
    EXPECT_EQ(gTexts.back(), "Matched edges by direction: " + std::to_string(made) + "\n");
    int kinds[10] = {};
    for (const TetMesherNodePair* p = model->pairs; p != nullptr; p = p->next)
      if (p->nodeA == n) {
        ++kinds[p->kind];
        if (p->kind == kPairFeatures) {
          EXPECT_EQ(p->nodeB, rib.At(3, 2.5, 0.5));
        }
        if (p->kind == kPairSmoothFeature) {
          EXPECT_EQ(p->nodeB, rib.At(3, 2, 0));
        }
      }
    EXPECT_EQ(kinds[kPairFeatures], intact ? 1 : 0);
    EXPECT_EQ(kinds[kPairSmoothFeature], intact ? 1 : 0);
  }
}

TEST_F(NodeMatching, TerminalPairsExtendAlongTheRimFromOnePair) {
  MeshedModel plate(Plate());
  ASSERT_TRUE(plate.ok);
  TetMesherModel* model = plate.m.model;
  model->matchingMode = 1;
  TetMesherNode* a = plate.At(3, 0, 0);
  TetMesherNode* b = plate.At(3, 0, 0.5);
  TetMesherNodePair* first = CreateNodePair(model, a, b);
  first->kind = kPairSameTriangle;
  first->age = 1;
  ResetPairDoneFlags(model);
  int sweeps = 0, total = 0;
  for (int made = ExtendTerminalPairs(model); made > 0; made = ExtendTerminalPairs(model)) {
    AgeNodePairs(model);
    total += made;
    ++sweeps;
  }
  EXPECT_GT(sweeps, 1);  // one step along the line per sweep and side
  EXPECT_EQ(total, model->pairCount - 1);
  // Every node of the rim (the four corners of each face included) ends up
  // with the node above or below it, and with nothing else.
  int rimNodes = 0;
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->kind != kNodeSurface || InsideFace(n, 1e-9)) continue;
    ++rimNodes;
    ASSERT_EQ(n->pairCount, 1) << n->xyz[0] << " " << n->xyz[1] << " " << n->xyz[2];
    EXPECT_TRUE(Vertical(n, static_cast<const TetMesherNode*>(n->partners->item)));
  }
  EXPECT_EQ(model->pairCount, rimNodes / 2);
  for (const TetMesherNodePair* p = model->pairs; p != nullptr; p = p->next) {
    EXPECT_EQ(p->kind, kPairSameTriangle);
    EXPECT_EQ(p->age, 1);
  }
}

TEST_F(NodeMatching, TheFrontMovesOnFromPairsBesideAFoot) {
  // A smooth pair across the rib just above its foot pairs the foot nodes
  // next to it across the rib; one on the plate away from the rib has no
  // feature neighbour to offer.
  struct Case {
    double a[3], b[3];
    bool extends;
  } cases[] = {{{3, 1, 0}, {3, 1, 0.5}, false}, {{3, 2, 1}, {3, 2.5, 1}, true}};
  for (const Case& k : cases) {
    MeshedModel rib(RibOnPlate());
    ASSERT_TRUE(rib.ok);
    TetMesherModel* model = rib.m.model;
    model->matchingMode = 5;
    TetMesherNodePair* pair =
        CreateNodePair(model, rib.At(k.a[0], k.a[1], k.a[2]), rib.At(k.b[0], k.b[1], k.b[2]));
    ASSERT_EQ(pair->kind, kPairSmooth);
    EXPECT_EQ(ExtendFrontPairs(model), 0);  // age 2: not the front yet
    AgeNodePairs(model);
    const int made = ExtendFrontPairs(model);
    EXPECT_EQ(made > 0, k.extends) << k.a[2];
    EXPECT_EQ(model->pairCount, 1 + made);
    for (const TetMesherNodePair* p = model->pairs; p != pair; p = p->next) {
      EXPECT_EQ(p->kind, kPairFeatures);
      EXPECT_EQ(p->nodeA->xyz[2], 0.5);
      EXPECT_EQ(p->nodeB->xyz[2], 0.5);
      EXPECT_EQ(std::fabs(p->nodeA->xyz[1] - p->nodeB->xyz[1]), 0.5);
      EXPECT_EQ(p->nodeA->xyz[0], p->nodeB->xyz[0]);
    }
    AgeNodePairs(model);
    EXPECT_EQ(pair->age, 1);
    EXPECT_EQ(ExtendFrontPairs(model), 0);  // the new pairs are not smooth
  }
}

TEST_F(NodeMatching, ModeFourPairsTheFootLinesOfARib) {
  // Without any pair yet, the feature nodes of the rib's two foot lines
  // find each other across the rib; the rim's feature nodes find no
  // candidate that passes (the node across the end face is beside them).
  MeshedModel rib(RibOnPlate());
  ASSERT_TRUE(rib.ok);
  TetMesherModel* model = rib.m.model;
  model->matchingMode = 4;
  const int made = MatchNodesByKind(model);
  int foot = 0;
  for (const TetMesherNodePair* p = model->pairs; p != nullptr; p = p->next) {
    EXPECT_EQ(p->kind, kPairFeatures);
    EXPECT_EQ(p->nodeA->xyz[2], 0.5);
    EXPECT_EQ(p->nodeB->xyz[2], 0.5);
    EXPECT_EQ(p->nodeA->xyz[0], p->nodeB->xyz[0]);
    EXPECT_EQ(std::fabs(p->nodeA->xyz[1] - p->nodeB->xyz[1]), 0.5);
    ++foot;
  }
  EXPECT_EQ(foot, made);
  EXPECT_EQ(made, 7);  // one per node between the rib's ends
  // Each node pairs once in the mode: a second run adds nothing.
  EXPECT_EQ(MatchNodesByKind(model), 0);
}

TEST_F(NodeMatching, OtherShapesKeepAValidMeshAndSinglePairs) {
  // Thick and curved shapes: whatever the matching makes, the mesh stays
  // valid and no two nodes are paired twice or with themselves.
  struct Case {
    const char* name;
    SurfaceArrays surface;
  } cases[] = {{"cube", SubdividedCube(4)},
               {"L-bracket", LBracket()},
               {"cylinder", Cylinder(12)},
               {"torus", Torus(2.0, 0.4, 24, 8)},
               {"wide rim", Slab(6.0, 4.0, 1.0, 12, 8, 2)}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MeshedModel shape(k.surface);
    ASSERT_TRUE(shape.ok);
    MatchEverything(shape.m.model);
    EXPECT_EQ(shape.m.Violations(), "");
    EXPECT_EQ(shape.m.SurfaceViolations(true), "");
    std::set<std::pair<int, int>> seen;
    int pairs = 0;
    for (const TetMesherNodePair* p = shape.m.model->pairs; p != nullptr; p = p->next) {
      ++pairs;
      EXPECT_NE(p->nodeA, p->nodeB);
      EXPECT_NE(p->nodeA->triangles, nullptr);
      const std::pair<int, int> key = std::minmax(p->nodeA->id, p->nodeB->id);
      EXPECT_TRUE(seen.insert(key).second) << key.first << " " << key.second;
    }
    EXPECT_EQ(pairs, shape.m.model->pairCount);
  }
}

TEST_F(NodeMatching, OverAHillOnlyFromAFeatureNodeWithTwoPairs) {
  // On the rib model: q on the plate's bottom is paired with the foot node
  // r across the rib (kind 5), and r with the foot node s. From q the walk
  // down the bottom towards s ends at the free node under s, which is then
  // paired with s. With one or three pairs at r nothing is made.
  for (int rPairs : {1, 2, 3}) {
    MeshedModel rib(RibOnPlate());
    ASSERT_TRUE(rib.ok);
    TetMesherModel* model = rib.m.model;
    TetMesherNode* q = rib.At(3, 3, 0);
    TetMesherNode* r = rib.At(3, 2.5, 0.5);
    TetMesherNode* s = rib.At(3, 2, 0.5);
    TetMesherNode* under = rib.At(3, 2, 0);
    ASSERT_TRUE(q && r && s && under);
    ASSERT_EQ(CreateNodePair(model, q, r)->kind, kPairSmoothFeature);
    if (rPairs == 3) CreateNodePair(model, r, rib.At(3, 2.5, 1));
    if (rPairs >= 2) CreateNodePair(model, r, s);
    ASSERT_EQ(r->pairCount, rPairs);
    const int made = MatchOverHills(model);
    EXPECT_EQ(made, rPairs == 2 ? 1 : 0) << rPairs;
    EXPECT_EQ(ListContains(s->partners, under), rPairs == 2);
    EXPECT_EQ(gTexts.empty(), rPairs != 2);
    if (rPairs == 2) {
      EXPECT_EQ(gTexts.back(), "Extended matching over hills: 1\n");
    }
  }
}

TEST_F(NodeMatching, FromATBaseTheFootLinesArePairedAndWalked) {
  // Two neighbouring nodes of the plate's bottom under the rib, each paired
  // with the foot node above it: the two foot nodes are paired across the
  // rib, and the walk along the foot lines pairs the rest of them up to the
  // rib's ends, with the wall nodes beside each new pair.
  MeshedModel rib(RibOnPlate());
  ASSERT_TRUE(rib.ok);
  TetMesherModel* model = rib.m.model;
  CreateNodePair(model, rib.At(3, 2, 0), rib.At(3, 2, 0.5));
  CreateNodePair(model, rib.At(3, 2.5, 0), rib.At(3, 2.5, 0.5));
  const int made = MatchFromTBase(model);
  int foot = 0;
  for (double x = 1.5; x < 5.0; x += 0.5) {
    const TetMesherNode* a = rib.At(x, 2, 0.5);
    const TetMesherNode* b = rib.At(x, 2.5, 0.5);
    EXPECT_TRUE(ListContains(a->partners, b)) << x;
    ++foot;
  }
  EXPECT_EQ(foot, 7);
  EXPECT_GE(made, foot);
  EXPECT_EQ(model->pairCount, 2 + made);
  ASSERT_FALSE(gTexts.empty());
  EXPECT_EQ(gTexts.back(), "Extended matching from T base: " + std::to_string(made) + "\n");
  // The rib's ends are corners: the walk stops there.
  EXPECT_EQ(rib.At(1, 2, 0.5)->pairCount, 0);
  EXPECT_EQ(rib.At(5, 2, 0.5)->pairCount, 0);
  EXPECT_EQ(rib.m.Violations(), "");
}

TEST_F(NodeMatching, FeaturePairsExtendAlongTheFootLines) {
  // One pair across the rib's foot in mode 4; the edge-node rule walks both
  // foot lines in step and pairs them up to the rib's ends.
  MeshedModel rib(RibOnPlate());
  ASSERT_TRUE(rib.ok);
  TetMesherModel* model = rib.m.model;
  model->matchingMode = 4;
  ASSERT_EQ(CreateNodePair(model, rib.At(3, 2, 0.5), rib.At(3, 2.5, 0.5))->kind, kPairFeatures);
  ResetPairDoneFlags(model);
  int total = 0;
  for (int made = ExtendEdgeNodePairs(model); made > 0; made = ExtendEdgeNodePairs(model)) {
    AgeNodePairs(model);
    total += made;
  }
  EXPECT_GE(total, 6);
  for (double x = 1.5; x < 5.0; x += 0.5)
    EXPECT_TRUE(ListContains(rib.At(x, 2, 0.5)->partners, rib.At(x, 2.5, 0.5))) << x;
  for (const TetMesherNodePair* p = model->pairs; p != nullptr; p = p->next) {
    EXPECT_EQ(p->nodeA->xyz[2], 0.5);
    EXPECT_EQ(p->nodeB->xyz[2], 0.5);
    EXPECT_EQ(std::fabs(p->nodeA->xyz[1] - p->nodeB->xyz[1]), 0.5);
  }
}

TEST_F(NodeMatching, CornerPairsPairTheFeatureNodesBesideThem) {
  // The corners above each other at the end of a rim two elements wide:
  // the feature nodes next to them along the plate's edges are paired
  // across the rim.
  MeshedModel plate(Slab(6.0, 4.0, 1.0, 12, 8, 2));
  ASSERT_TRUE(plate.ok);
  TetMesherModel* model = plate.m.model;
  model->matchingMode = 3;
  ASSERT_EQ(CreateNodePair(model, plate.At(0, 0, 0), plate.At(0, 0, 1))->kind, kPairCorners);
  ResetPairDoneFlags(model);
  int total = 0;
  for (int made = SplitEdgesForMatching(model); made > 0; made = SplitEdgesForMatching(model)) total += made;
  EXPECT_GE(total, 1);
  EXPECT_EQ(model->pairCount, 1 + total);
  for (const TetMesherNodePair* p = model->pairs; p->next != nullptr; p = p->next) {
    EXPECT_EQ(p->kind, kPairFeatures);
    EXPECT_EQ(p->nodeA->xyz[0], p->nodeB->xyz[0]);
    EXPECT_EQ(p->nodeA->xyz[1], p->nodeB->xyz[1]);
    EXPECT_EQ(std::fabs(p->nodeA->xyz[2] - p->nodeB->xyz[2]), 1.0);
    EXPECT_LE(
        Distance(p->nodeA->xyz, plate.At(0, 0, 0)->xyz) + Distance(p->nodeB->xyz, plate.At(0, 0, 1)->xyz),
        1.0);
  }
  EXPECT_EQ(plate.m.Violations(), "");
}

TEST_F(NodeMatching, SmoothEdgePairsReachAcrossByRay) {
  // A smooth node of the bottom paired with the top rim node beside it
  // (kind 5); in mode 5 its free smooth neighbours on the bottom look up
  // along their normals and are paired with the node above.
  MeshedModel plate(Plate());
  ASSERT_TRUE(plate.ok);
  TetMesherModel* model = plate.m.model;
  model->matchingMode = 5;
  TetMesherNode* p = plate.At(3, 0.5, 0);
  ASSERT_EQ(CreateNodePair(model, p, plate.At(3, 0, 0.5))->kind, kPairSmoothFeature);
  const int made = ExtendSmoothEdgePairs(model);
  EXPECT_GT(made, 0);
  EXPECT_EQ(model->pairCount, 1 + made);
  for (const TetMesherNodePair* q = model->pairs; q->next != nullptr; q = q->next) {
    EXPECT_TRUE(Vertical(q->nodeA, q->nodeB));
    EXPECT_EQ(q->nodeA->xyz[2], 0.0);
    EXPECT_EQ(NodesShareTriangle(p, q->nodeA), 1);  // one of its neighbours
  }
  // Everything reachable is paired now.
  EXPECT_EQ(ExtendSmoothEdgePairs(model), 0);
}

TEST_F(NodeMatching, AgeingAndDoneFlags) {
  EditModel e;
  TetMesherNode* n[4] = {e.Node(0, 0, 0), e.Node(1, 0, 0), e.Node(0, 1, 0), e.Node(0, 0, 1)};
  CreateSurfaceTriangle(e.model->surface, n[0], n[1], n[2]);
  CreateSurfaceTriangle(e.model->surface, n[3], n[2], n[1]);
  struct Case {
    int ageBefore, ageAfter;
  } ages[] = {{2, 0}, {0, 1}, {1, 1}};
  std::vector<TetMesherNodePair*> pairs;
  for (const Case& k : ages) {
    TetMesherNodePair* p = CreateNodePair(e.model, n[0], n[3]);
    p->age = k.ageBefore;
    p->done = 1;
    pairs.push_back(p);
  }
  TetMesherNodePair* alongEdge = CreateNodePair(e.model, n[1], n[2]);
  ASSERT_EQ(alongEdge->kind, kPairSameTriangle);
  alongEdge->age = 1;
  AgeNodePairs(e.model);
  for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(pairs[i]->age, ages[i].ageAfter) << i;
  ResetPairDoneFlags(e.model);
  for (const TetMesherNodePair* p : pairs) EXPECT_EQ(p->done, 0);
  EXPECT_EQ(alongEdge->done, 1);
}

TEST_F(NodeMatching, SimilarSizesAndModeFits) {
  EditModel e;
  auto fan = [&](double x, double h) {
    TetMesherNode* c = e.Node(x, 0, 0);
    CreateSurfaceTriangle(e.model->surface, c, e.Node(x + h, 0, 0), e.Node(x, h, 0));
    return c;
  };
  TetMesherNode* small = fan(0, 0.1);
  EXPECT_TRUE(SimilarLocalSize(small, fan(10, 1.0)));
  EXPECT_FALSE(SimilarLocalSize(small, fan(20, 1.01)));
  EXPECT_FALSE(SimilarLocalSize(fan(30, 1.01), small));
  struct Case {
    int mode, candidateClass, fits;
  } cases[] = {{3, kClassCorner, 1}, {3, kClassFeature, 0}, {4, kClassFeature, 1}, {4, kClassCorner, 0},
               {5, kClassCorner, 1}, {5, kClassFeature, 1}, {5, kClassSmooth, 0},  {2, kClassSmooth, 0}};
  for (const Case& k : cases) {
    e.model->matchingMode = k.mode;
    small->surfaceClass = k.candidateClass;
    EXPECT_EQ(NodeFitsMatchMode(small, nullptr), k.fits) << k.mode << " " << k.candidateClass;
  }
}

// The pairs as text: kinds and members' coordinates, in list order.
using Point = std::array<double, 3>;

// Whether a and b are partners, in either order.
bool Paired(const TetMesherNode* a, const TetMesherNode* b) {
  return a != nullptr && b != nullptr && ListContains(a->partners, b);
}

TEST_F(NodeMatching, CandidatePairsByTheClassesOfTheirMembers) {
  // On the rib: its walls y = 2 and 2.5 are smooth, its foot lines
  // (z = 0.5) feature lines, the plate's box corners corners. a and b are
  // the pair beside the candidates, one step back along x.
  MeshedModel rib(RibOnPlate());
  ASSERT_TRUE(rib.ok);
  struct Case {
    const char* name;
    Point x, y, a, b;
    bool partnerFirst;  // x gets a partner before the call
    int kind;           // of the pair made; 0 for none
  } cases[] = {
      {"smooth across the rib", {3, 2, 1}, {3, 2.5, 1}, {2.5, 2, 1}, {2.5, 2.5, 1}, false, kPairSmooth},
      {"smooth already paired", {3, 2, 1}, {3, 2.5, 1}, {2.5, 2, 1}, {2.5, 2.5, 1}, true, 0},
      {"smooth on one wall", {3, 2, 1}, {3, 2, 1.5}, {2.5, 2, 1}, {2.5, 2.5, 1}, false, 0},
      {"smooth 63 degrees off the normal", {3, 2, 1}, {4, 2.5, 1}, {2.5, 2, 1}, {2.5, 2.5, 1}, false, 0},
      {"feature across the foot", {3, 2, 0.5}, {3, 2.5, 0.5}, {2.5, 2, 0.5}, {2.5, 2.5, 0.5}, false,
       kPairFeatures},
      {"feature with a nearer neighbour facing", {3, 2, 0.5}, {3.5, 2.5, 0.5}, {2.5, 2, 0.5},
       {2.5, 2.5, 0.5}, false, 0},
      {"smooth with a corner", {0.5, 0.5, 0}, {0, 0, 0}, {1, 0.5, 0}, {1, 0.5, 0.5}, false, 0},
  };
  TetMesherModel* model = rib.m.model;
  for (const Case& k : cases) {
    TetMesherNode* x = rib.At(k.x[0], k.x[1], k.x[2]);
    TetMesherNode* y = rib.At(k.y[0], k.y[1], k.y[2]);
    TetMesherNode* a = rib.At(k.a[0], k.a[1], k.a[2]);
    TetMesherNode* b = rib.At(k.b[0], k.b[1], k.b[2]);
    ASSERT_TRUE(x != nullptr && y != nullptr && a != nullptr && b != nullptr) << k.name;
    TetMesherNodePair* before = k.partnerFirst ? CreateNodePair(model, x, b) : nullptr;
    const int count = model->pairCount;
    TetMesherNodePair* made = PairCandidateNodes(x, y, a, b);
    EXPECT_EQ(made == nullptr ? 0 : made->kind, k.kind) << k.name;
    EXPECT_EQ(Paired(x, y), k.kind != 0) << k.name;
    EXPECT_EQ(model->pairCount, count + (k.kind != 0 ? 1 : 0)) << k.name;
    if (made != nullptr) DeleteNodePair(model, made);
    if (before != nullptr) DeleteNodePair(model, before);
    ASSERT_EQ(model->pairCount, 0) << k.name;
  }
}

TEST_F(NodeMatching, ASmoothNodeIsPairedAcrossAFeatureNodeByItsNearestNeighbour) {
  // F is a foot node of the rib (y = 2, z = 0.5). The pair made joins F, or
  // the node that faces it, with the smooth node nearest to it.
  MeshedModel rib(RibOnPlate());
  ASSERT_TRUE(rib.ok);
  const Point f = {3, 2, 0.5};
  struct Case {
    const char* name;
    Point s;
    bool smoothFirst;  // S passed first
    bool made;
    Point first, second;  // the pair made
  } cases[] = {
      // Straight up the wall from F: along F's own face, nothing.
      {"along the wall above F", {3, 2, 1}, true, false, {}, {}},
      // Under F: S itself is nearest to F.
      {"under F", {3, 2, 0}, true, true, {3, 2, 0}, {3, 2, 0.5}},
      {"under F, F first", {3, 2, 0}, false, true, {3, 2, 0}, {3, 2, 0.5}},
      // Beside the node under F: that node is nearer to F and is paired.
      {"beside the node under F", {3, 1.5, 0}, true, true, {3, 2, 0}, {3, 2, 0.5}},
      // On the far wall: its foot node is nearest to F, and the two foot
      // nodes face each other across the rib.
      {"on the far wall", {3, 2.5, 1}, true, true, {3, 2.5, 0.5}, {3, 2, 0.5}},
  };
  TetMesherModel* model = rib.m.model;
  TetMesherNode* F = rib.At(f[0], f[1], f[2]);
  TetMesherNode* a = rib.At(2.5, 2, 0.5);
  TetMesherNode* b = rib.At(2.5, 2.5, 0.5);
  ASSERT_TRUE(F != nullptr && a != nullptr && b != nullptr);
  ASSERT_EQ(F->surfaceClass, kClassFeature);
  for (const Case& k : cases) {
    TetMesherNode* S = rib.At(k.s[0], k.s[1], k.s[2]);
    ASSERT_NE(S, nullptr) << k.name;
    ASSERT_EQ(S->surfaceClass, kClassSmooth) << k.name;
    TetMesherNodePair* made = k.smoothFirst ? PairAcrossFeatureNode(S, F, a, b) : PairAcrossFeatureNode(F, S, a, b);
    EXPECT_EQ(made != nullptr, k.made) << k.name;
    if (made == nullptr) {
      EXPECT_EQ(model->pairCount, 0) << k.name;
      continue;
    }
    EXPECT_TRUE(Paired(rib.At(k.first[0], k.first[1], k.first[2]), rib.At(k.second[0], k.second[1], k.second[2])))
        << k.name;
    EXPECT_EQ(model->pairCount, 1) << k.name;
    DeleteNodePair(model, made);
  }
}

TEST_F(NodeMatching, AMixedPairUnderAFootPairsTheNodesAroundIt) {
  // One pair of kind 5 from the plate's bottom face (Q) up to the rib's foot
  // node R above it. Q's unmatched bottom neighbours are paired by the rule
  // that fits each: those under R's feature neighbours with the foot node a
  // walk along the line reaches; the one under the rib's far foot with R
  // itself (no feature neighbour of R is nearer to it, and it lies square to
  // the line); the smooth one in front with the smooth node above it, the
  // neighbour of R most in line with the pair's direction.
  MeshedModel rib(RibOnPlate());
  ASSERT_TRUE(rib.ok);
  TetMesherModel* model = rib.m.model;
  TetMesherNodePair* seed = CreateNodePair(model, rib.At(3, 2, 0), rib.At(3, 2, 0.5));
  ASSERT_NE(seed, nullptr);
  ASSERT_EQ(seed->kind, kPairSmoothFeature);
  struct Made {
    Point a, b;
    int kind;
  } expected[] = {
      {{2.5, 2, 0}, {2.5, 2, 0.5}, kPairSmoothFeature},
      {{3.5, 2, 0}, {3.5, 2, 0.5}, kPairSmoothFeature},
      {{3, 2.5, 0}, {3, 2, 0.5}, kPairSmoothFeature},
      {{3, 1.5, 0}, {3, 1.5, 0.5}, kPairSmooth},
  };
  EXPECT_EQ(ExtendMixedPairs(model), 4);
  EXPECT_EQ(model->pairCount, 5);
  for (const Made& e : expected) {
    const TetMesherNode* x = rib.At(e.a[0], e.a[1], e.a[2]);
    const TetMesherNode* y = rib.At(e.b[0], e.b[1], e.b[2]);
    ASSERT_TRUE(Paired(x, y)) << e.a[0] << " " << e.a[1];
    EXPECT_EQ(x->firstPair->kind, e.kind) << e.a[0] << " " << e.a[1];
  }
  // Pairs of other kinds are not extended.
  MeshedModel other(RibOnPlate());
  ASSERT_TRUE(other.ok);
  ASSERT_EQ(CreateNodePair(other.m.model, other.At(3, 2, 0), other.At(3, 2, 1))->kind, kPairSmooth);
  EXPECT_EQ(ExtendMixedPairs(other.m.model), 0);
  EXPECT_EQ(other.m.model->pairCount, 1);
}

TEST_F(NodeMatching, SwappingTurnsASurfaceDiagonalToTheNodeFacingAcross) {
  // t is a bottom triangle of the plate on the edge m-b, u the top triangle
  // on the edge o-c above it. With the node p2 across t's diagonal paired
  // with u's third node, the diagonal is flipped so that m-b's triangle on
  // that side ends at p2; without that partner nothing changes.
  for (bool partner : {true, false}) {
    MeshedModel plate(Plate());
    ASSERT_TRUE(plate.ok);
    TetMesherModel* model = plate.m.model;
    TetMesherNode* m = plate.At(2, 2, 0);
    TetMesherNode* b = plate.At(2.5, 2, 0);
    TetMesherNode* o = plate.At(2, 2, 0.5);
    TetMesherNode* c = plate.At(2.5, 2, 0.5);
    ASSERT_TRUE(m != nullptr && b != nullptr && o != nullptr && c != nullptr);
    TetMesherSurfaceEdge* mb = FindSurfaceEdge(model->surface, m, b);
    TetMesherSurfaceEdge* oc = FindSurfaceEdge(model->surface, o, c);
    ASSERT_TRUE(mb != nullptr && oc != nullptr);
    // The triangles on the +y side of both edges.
    auto side = [](TetMesherSurfaceEdge* e, TetMesherNode* x, TetMesherNode* y) {
      for (TetMesherTriangle* t : {e->triangle1, e->triangle2})
        if (t != nullptr && ThirdNode(t, x, y)->xyz[1] > 2.0) return t;
      return static_cast<TetMesherTriangle*>(nullptr);
    };
    TetMesherTriangle* t = side(mb, m, b);
    TetMesherTriangle* u = side(oc, o, c);
    ASSERT_TRUE(t != nullptr && u != nullptr);
    TetMesherNode* p = ThirdNode(t, m, b);
    TetMesherNode* q = ThirdNode(u, o, c);
    // r, the end of m-b nearer to p, and the node across t's edge facing r.
    TetMesherNode* r = Distance(p->xyz, m->xyz) <= Distance(p->xyz, b->xyz) ? m : b;
    TetMesherNode* s = r == m ? b : m;
    TetMesherTriangle* across = t->neighbours[TriangleNodeIndex(t, r)];
    ASSERT_NE(across, nullptr);
    TetMesherNode* p2 = ThirdNode(across, s, p);
    ASSERT_NE(p2, nullptr);
    ASSERT_NE(p2, q);
    if (partner) CreateNodePair(model, q, p2);
    const int tetras = model->tetraCount;
    EXPECT_EQ(SwapToMatchTriangles(model, t, u, m, b, o, c), partner ? 1 : 0);
    EXPECT_EQ(plate.m.Violations(), "");
    EXPECT_EQ(plate.m.SurfaceViolations(true), "");
    EXPECT_EQ(NodesShareTriangle(s, p) == 0, partner);
    EXPECT_EQ(NodesShareTriangle(r, p2) != 0, partner);
    if (!partner) {
      EXPECT_EQ(model->tetraCount, tetras);
    }
  }
}

std::string MatchingDigest(const SurfaceArrays& s) {
  MeshedModel m(s);
  MatchEverything(m.m.model);
  char line[200];
  std::string text;
  for (const TetMesherNodePair* p = m.m.model->pairs; p != nullptr; p = p->next) {
    std::snprintf(line, sizeof line, "%d %.17g %.17g %.17g %.17g %.17g %.17g\n", p->kind, p->nodeA->xyz[0],
                  p->nodeA->xyz[1], p->nodeA->xyz[2], p->nodeB->xyz[0], p->nodeB->xyz[1], p->nodeB->xyz[2]);
    text += line;
  }
  return text + ModelDigest(m.m.model);
}

TEST_F(NodeMatching, MatchingIsTheSameInAndAcrossProcesses) {
  const std::string first = MatchingDigest(RibOnPlate());
  ASSERT_GT(first.size(), 1000u);
  EXPECT_EQ(MatchingDigest(RibOnPlate()), first);
  EXPECT_EQ(InChildProcess([] { return MatchingDigest(RibOnPlate()); }), first);
}

}  // namespace
