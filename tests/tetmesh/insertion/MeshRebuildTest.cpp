// The rebuild of the mesh from a compact copy and the treatment of long
// interior edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/MesherChecker.h"
#include "tetmesh/insertion/MeshRebuild.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

std::vector<double> gProgress;
void RecordProgress(double percent, void*) { gProgress.push_back(percent); }

// The tetrahedra as sorted node-id quadruples, sorted.
std::vector<std::array<int, 4>> Quads(const TetMesherModel* model) {
  std::vector<std::array<int, 4>> out;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
    std::array<int, 4> q = {t->nodes[0]->id, t->nodes[1]->id, t->nodes[2]->id, t->nodes[3]->id};
    std::sort(q.begin(), q.end());
    out.push_back(q);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::map<int, std::array<double, 3>> Positions(const TetMesherModel* model) {
  std::map<int, std::array<double, 3>> out;
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) out[n->id] = {n->xyz[0], n->xyz[1], n->xyz[2]};
  return out;
}

bool SamePositionBits(const std::map<int, std::array<double, 3>>& a, const std::map<int, std::array<double, 3>>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [id, xyz] : a) {
    auto it = b.find(id);
    if (it == b.end() || std::memcmp(xyz.data(), it->second.data(), sizeof(double) * 3) != 0) return false;
  }
  return true;
}

TEST(MeshRebuild, RecreatesEveryTetraWithFreshRecordsAndExactPositions) {
  EditModel m;
  m.CubeMesh(20, 4, 7);
  TetMesherModel* model = m.model;
  ASSERT_GT(model->surface->triangleCount, 0);
  // A node far from the surface centroid, in a tetrahedron of its own, whose
  // position single precision could not hold.
  TetMesherNode* far = m.Node(1e6 + 0.1, 0, 0);
  m.Tetra(far, m.Node(1e6 + 1, 0, 0), m.Node(1e6, 1, 0), m.Node(1e6, 0, 1));
  const auto quads = Quads(model);
  const auto positions = Positions(model);
  const double volume = m.Volume();
  const int count = model->tetraCount;
  const int lastId = model->lastTetraId;
  gProgress.clear();
  TetMesherGlobalSlots().progress = RecordProgress;
  model->stage = 41;
  const int result = RebuildTetraMesh(model);
  TetMesherGlobalSlots().progress = nullptr;
  ASSERT_EQ(result, 1);
  EXPECT_EQ(model->stage, 42);
  EXPECT_EQ(gProgress, (std::vector<double>{60.0, 70.0}));
  EXPECT_EQ(m.Violations(), "");
  EXPECT_EQ(model->tetraCount, count);
  EXPECT_EQ(Quads(model), quads);
  EXPECT_TRUE(SamePositionBits(Positions(model), positions));
  EXPECT_EQ(far->xyz[0], 1e6 + 0.1);
  EXPECT_NEAR(m.Volume(), volume, 1e-12 * volume);
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
    EXPECT_GT(t->id, lastId);
    EXPECT_EQ(t->inMatchedRegion, 1);
  }
  EXPECT_EQ(model->surface->triangles, nullptr);
  EXPECT_EQ(model->surface->triangleCount, 0);
  EXPECT_EQ(model->pairs, nullptr);
  EXPECT_EQ(model->bins, nullptr);
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    EXPECT_EQ(n->triangles, nullptr);
    EXPECT_EQ(n->firstPair, nullptr);
    EXPECT_EQ(n->partners, nullptr);
  }
}

// For every tetrahedron, the tetrahedron across each face, keyed by the
// node opposite that face; tetrahedra as sorted node ids ({-1, ...} for no
// neighbour), the ids coming through idOf.
template <class IdOf>
std::map<std::array<int, 4>, std::map<int, std::array<int, 4>>> Links(const TetMesherModel* model, IdOf idOf) {
  auto quad = [&](const TetMesherTetra* t) {
    std::array<int, 4> q = {-1, -1, -1, -1};
    if (t == nullptr) return q;
    for (int k = 0; k < 4; ++k) q[k] = idOf(t->nodes[k]);
    std::sort(q.begin(), q.end());
    return q;
  };
  std::map<std::array<int, 4>, std::map<int, std::array<int, 4>>> out;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    for (int k = 0; k < 4; ++k) out[quad(t)][idOf(t->nodes[k])] = quad(t->neighbours[k]);
  return out;
}

TEST(MeshRebuild, LinksFacesAsAddingTheTetrahedraOneByOneDoes) {
  // A meshed cube; the same with every other tetrahedron holding its nodes
  // in negative order (the rebuild turns those, so a face's place in the
  // four numbers is not its slot); and a face that three tetrahedra share
  // (which one it links to depends on the order of addition).
  enum Case { kCube, kCubeNegativeOrder, kSharedFace };
  for (Case variant : {kCube, kCubeNegativeOrder, kSharedFace}) {
    const bool sharedFace = variant == kSharedFace;
    EditModel m;
    if (sharedFace) {
      TetMesherNode* a = m.Node(0, 0, 0);
      TetMesherNode* b = m.Node(1, 0, 0);
      TetMesherNode* c = m.Node(0, 1, 0);
      TetMesherNode* d = m.Node(0.2, 0.2, 1);
      m.Tetra(a, b, c, d);
      m.Tetra(a, b, c, m.Node(0.3, 0.2, -1));
      m.Tetra(a, b, c, m.Node(0.2, 0.3, 2));
      m.Tetra(a, b, d, m.Node(0.5, -1, 0.5));
    } else {
      m.CubeMesh(12, 3, 5);
    }
    if (variant == kCubeNegativeOrder) {
      bool flip = true;
      for (TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next, flip = !flip)
        if (flip) {
          std::swap(t->nodes[0], t->nodes[1]);
          std::swap(t->neighbours[0], t->neighbours[1]);
        }
    }
    // The expected links: the tetrahedra added one at a time, in the order
    // the rebuild takes them (the list order), to a model of the same nodes.
    EditModel expected;
    std::map<const TetMesherNode*, TetMesherNode*> copy;
    std::map<const TetMesherNode*, int> idOfCopy;
    for (const TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next) {
      copy[n] = expected.Node(n->xyz[0], n->xyz[1], n->xyz[2]);
      idOfCopy[copy[n]] = n->id;
    }
    for (const TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next)
      expected.Tetra(copy[t->nodes[0]], copy[t->nodes[1]], copy[t->nodes[2]], copy[t->nodes[3]]);
    m.model->stage = 41;
    ASSERT_EQ(RebuildTetraMesh(m.model), 1);
    EXPECT_EQ(Links(m.model, [](const TetMesherNode* n) { return n->id; }),
              Links(expected.model, [&](const TetMesherNode* n) { return idOfCopy.at(n); }))
        << variant;
  }
}

TEST(MeshRebuild, FailingAllocationStopsWithZeroAndLeaksNothing) {
  const long before = TetMesherPool::LiveBlocks();
  for (long failAt : {1L, 5L, 40L}) {
    {
      EditModel m;
      m.RandomDelaunay(30, 3);
      const int count = m.model->tetraCount;
      ASSERT_GT(count, 40);
      m.model->pool->FailAllocation(failAt);
      EXPECT_EQ(RebuildTetraMesh(m.model), 0) << failAt;
      EXPECT_LT(m.model->tetraCount, count);
      EXPECT_EQ(m.Violations().find("inverted"), std::string::npos);
    }
    EXPECT_EQ(TetMesherPool::LiveBlocks(), before) << failAt;
  }
}

TEST(LongEdges, LongMeansBeyondTheLimitAtBothEnds) {
  EditModel m;
  TetMesherNode* x = m.Node(0, 0, 0);
  TetMesherNode* p = m.Node(3, 0, 0);
  x->size = 1.0;
  p->size = 2.0;
  struct Case {
    double limit;
    bool longEdge;
  } cases[] = {{1.4, true}, {1.5, false}, {2.9, false}, {0.5, true}};
  for (const Case& k : cases) EXPECT_EQ(IsLongEdge(x, p, k.limit), k.longEdge) << k.limit;
}

TEST(LongEdges, SameDepthEdgesAreSplitAndOthersLeftToTheSwap) {
  for (bool sameDepth : {true, false}) {
    EditModel m;
    std::vector<TetMesherNode*> inner = m.RandomDelaunay(40, 11);
    int depth = 1;
    for (TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next) {
      n->size = 0.05;
      n->depth = sameDepth ? 1 : depth++;
    }
    const double volume = m.Volume();
    const int nodes = m.model->nodeCount;
    const int lastId = m.model->lastNodeId;
    const int split = SplitLongInternalEdges(m.model);
    EXPECT_EQ(m.Violations(), "");
    EXPECT_NEAR(m.Volume(), volume, 1e-9 * volume);
    if (!sameDepth) {
      EXPECT_EQ(split, 0);
      EXPECT_EQ(m.model->nodeCount, nodes);
      continue;
    }
    EXPECT_GT(split, 0);
    int made = 0;
    for (const TetMesherNode* n = m.model->nodes; n != nullptr && n->id > lastId; n = n->next) {
      if (n->kind != kNodeMesh || n->tetras == nullptr) continue;
      ++made;
      EXPECT_EQ(n->depth, 1);
      EXPECT_DOUBLE_EQ(n->size, 0.05);
    }
    EXPECT_EQ(made, split);
  }
}

// A shell of six tetrahedra around the edge x-p on the z axis (half length
// h), its ring a regular hexagon of radius 1 in z = 0 with depths 2 and 4 in
// turn; x at depth 1, p at depth 3. Each ring node's longest link to the
// ring nodes of the other depth is 2.
struct Shell {
  explicit Shell(double h) {
    x = m.Node(0, 0, -h);
    p = m.Node(0, 0, h);
    x->depth = 1;
    p->depth = 3;
    for (int k = 0; k < 6; ++k) {
      const double a = k * M_PI / 3.0;
      ring[k] = m.Node(std::cos(a), std::sin(a), 0);
      ring[k]->depth = k % 2 == 0 ? 2 : 4;
    }
    for (int k = 0; k < 6; ++k) m.Tetra(x, p, ring[k], ring[(k + 1) % 6]);
    for (TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next) n->size = 1.0;
  }
  bool EdgeExists() const {
    for (const TetMesherCell* c = x->tetras; c != nullptr; c = c->next)
      if (TetraHasNode(static_cast<const TetMesherTetra*>(c->item), p)) return true;
    return false;
  }
  EditModel m;
  TetMesherNode *x, *p, *ring[6];
};

TEST(LongEdges, SwapNeedsTheBestRingLinkBelowFourFifthsOfTheEdge) {
  struct Case {
    double h;
    int swapped;
  } cases[] = {{1.5, 1}, {1.3, 1}, {1.2, 0}, {1.0, 0}};
  for (const Case& k : cases) {
    Shell s(k.h);
    const double volume = s.m.Volume();
    const std::string before = s.m.Digest();
    EXPECT_EQ(SwapLongEdge(s.m.model, s.x, s.p), k.swapped) << k.h;
    EXPECT_EQ(s.m.Violations(), "");
    EXPECT_NEAR(s.m.Volume(), volume, 1e-12) << k.h;
    if (k.swapped == 0) {
      EXPECT_EQ(s.m.Digest(), before) << k.h;
      EXPECT_TRUE(s.EdgeExists());
    } else {
      EXPECT_FALSE(s.EdgeExists()) << k.h;
    }
  }
}

TEST(LongEdges, TheDriverSwapsEdgesWhoseEndsDifferInDepth) {
  Shell s(1.5);
  s.m.params.edgeRatioLimit = 2.0;
  EXPECT_EQ(SwapLongInternalEdges(s.m.model), 1);
  EXPECT_FALSE(s.EdgeExists());
  EXPECT_EQ(s.m.Violations(), "");
  // The same edge with both ends at one depth is split instead.
  Shell t(1.5);
  t.m.params.edgeRatioLimit = 2.0;
  t.p->depth = 1;
  EXPECT_EQ(SwapLongInternalEdges(t.m.model), 1);
  EXPECT_FALSE(t.EdgeExists());
  EXPECT_EQ(t.m.model->nodeCount, 9);
  EXPECT_EQ(t.m.Violations(), "");
}

}  // namespace
