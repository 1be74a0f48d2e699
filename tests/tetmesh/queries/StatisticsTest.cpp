// Surface edge statistics, the final mesh report with its defect checks, the
// depth numbering and the aspect statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/recovery/MeshAttempt.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/edits/TetraSwaps.h"
#include "tetmesh/queries/TetraShape.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

std::vector<std::string> gTexts;
void Collect(const char* text, void*) { gTexts.push_back(text); }

class Statistics : public testing::Test {
 protected:
  void SetUp() override {
    FillTetMesherParams(&params, 1.0);
    params.messageCallback = Collect;
    gTexts.clear();
    stats = PoolNew<TetMesherStats>(&TetMesherPool::Heap());
    Use(SurfaceArrays());
  }
  void TearDown() override {
    if (check)
      for (const std::string& v : CheckModel(model)) ADD_FAILURE() << v;
    model->stats = nullptr;
    TetMesherFreeModel(model);
    ReleaseStatsArrays(stats);
    TetMesherPool::Release(stats);
  }
  void Use(const SurfaceArrays& s) {
    if (model != nullptr) TetMesherFreeModel(model);
    model = TetMesherBuildModel(static_cast<int>(s.xyz.size()), s.xyz.data(),
                                static_cast<int>(s.triangles.size()), s.triangles.data(), &params);
    model->stats = stats;
  }
  // Three tetrahedra around the axis between two apexes: the axis is an
  // interior edge joining two surface nodes.
  std::vector<TetMesherNode*> ThreeAroundAxis() {
    std::vector<TetMesherNode*> n = {AddNode(model, 0, 0, 1, 100), AddNode(model, 0, 0, -1, 101)};
    for (int k = 0; k < 3; ++k)
      n.push_back(AddNode(model, std::cos(2.0944 * k), std::sin(2.0944 * k), 0, 102 + k));
    for (int k = 0; k < 3; ++k) AddTetra(model, n[0], n[1], n[2 + k], n[2 + (k + 1) % 3]);
    return n;
  }
  TetMesherParams params;
  TetMesherStats* stats = nullptr;
  TetMesherModel* model = nullptr;
  bool check = true;
};

}  // namespace

TEST_F(Statistics, BoundaryEdgeStats) {
  params.verbose = 1;
  Use(SubdividedCube(1));
  EXPECT_EQ(ComputeBoundaryEdgeStats(model->surface), 1);
  // 12 cube edges and 6 face diagonals, each shared edge once.
  const double mean = (12.0 + 6.0 * std::sqrt(2.0)) / 18.0;
  const TetMesherSurface* s = model->surface;
  EXPECT_NEAR(s->meanEdgeLength, mean, 1e-15);
  EXPECT_NEAR(s->minEdgeLength, 1.0, 1e-15);
  EXPECT_NEAR(s->maxEdgeLength, std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(s->tolerance, mean * 1e-10, 1e-24);
  EXPECT_NEAR(s->mergeDistance, mean * 1e-5, 1e-19);
  EXPECT_EQ(s->angleTolerance, 1e-6);
  EXPECT_EQ(s->flatAngle, 0.001);
  ASSERT_EQ(gTexts.size(), 1u);
  EXPECT_EQ(gTexts[0].rfind("Max/Avg/Min boundary edge length (m): ", 0), 0u);

  // One lone triangle: no linked neighbour, the mean runs over its edges.
  params.verbose = 0;
  SurfaceArrays one;
  one.AddPoint(0, 0, 0);
  one.AddPoint(2, 0, 0);
  one.AddPoint(0, 2, 0);
  one.AddTriangle(0, 1, 2);
  Use(one);
  ComputeBoundaryEdgeStats(model->surface);
  EXPECT_NEAR(model->surface->meanEdgeLength, (4.0 + 2.0 * std::sqrt(2.0)) / 3.0, 1e-15);
  EXPECT_NEAR(model->surface->maxEdgeLength, 2.0 * std::sqrt(2.0), 1e-15);
  EXPECT_TRUE(std::isfinite(model->surface->tolerance));
  EXPECT_GT(model->surface->tolerance, 0.0);
  // No triangle at all: zeros.
  Use(SurfaceArrays());
  ComputeBoundaryEdgeStats(model->surface);
  for (double v : {model->surface->meanEdgeLength, model->surface->minEdgeLength,
                   model->surface->maxEdgeLength, model->surface->tolerance, model->surface->mergeDistance})
    EXPECT_EQ(v, 0.0);
}

TEST_F(Statistics, NodeFans) {
  // Closed manifold: no split fan anywhere.
  Use(SubdividedCube(2));
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) EXPECT_EQ(IsNodeFanSplit(n), 0) << n->id;
  EXPECT_EQ(FindNonManifoldNodes(model), 0);
  EXPECT_EQ(stats->nonManifoldNodes, 0);

  // Open border: a node on the rim of an open box.
  Use(OpenBox(2));
  int border = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    if (std::fabs(n->xyz[2] - 1.0) < 1e-12) {
      EXPECT_EQ(IsNodeFanSplit(n), 0) << n->id;
      ++border;
    }
  EXPECT_GT(border, 0);

  // Two tetrahedral surfaces touching at one node.
  SurfaceArrays cones;
  const int apex = cones.AddPoint(0, 0, 0);
  int a[3], b[3];
  for (int k = 0; k < 3; ++k) a[k] = cones.AddPoint(std::cos(2.0944 * k), std::sin(2.0944 * k), 1);
  for (int k = 0; k < 3; ++k) b[k] = cones.AddPoint(std::cos(2.0944 * k), std::sin(2.0944 * k), -1);
  for (int k = 0; k < 3; ++k) {
    cones.AddTriangle(apex, a[(k + 1) % 3], a[k]);
    cones.AddTriangle(apex, b[k], b[(k + 1) % 3]);
  }
  cones.AddTriangle(a[0], a[1], a[2]);
  cones.AddTriangle(b[0], b[2], b[1]);
  Use(cones);
  TetMesherNode* touching = nullptr;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    const bool isApex = std::fabs(n->xyz[2]) < 1e-12;
    EXPECT_EQ(IsNodeFanSplit(n), isApex ? 1 : 0) << n->id;
    if (isApex) touching = n;
  }
  ASSERT_NE(touching, nullptr);
  EXPECT_EQ(FindNonManifoldNodes(model), 1);
  EXPECT_EQ(stats->nonManifoldNodes, 1);
  EXPECT_EQ(stats->defectFound, 1);
  ASSERT_NE(stats->reportIds, nullptr);
  EXPECT_EQ(stats->reportIds[0], touching->id);
  EXPECT_EQ(stats->reportValues[0], 0.0);

  // Links that cycle between two triangles away from the first one: the walk
  // stops after one step per triangle.
  Use(SubdividedCube(2));
  TetMesherNode* n = model->nodes;
  while (n != nullptr && n->triangles == nullptr) n = n->next;
  ASSERT_NE(n, nullptr);
  std::vector<TetMesherTriangle*> fan;
  for (TetMesherCell* c = n->triangles; c != nullptr; c = c->next)
    fan.push_back(static_cast<TetMesherTriangle*>(c->item));
  ASSERT_GE(fan.size(), 4u);
  TetMesherTriangle* saved[2][3];
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 3; ++k) saved[t][k] = fan[2 + t]->neighbours[k];
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 3; ++k)
      if (fan[2 + t]->nodes[k] != n) fan[2 + t]->neighbours[k] = fan[3 - t];
  EXPECT_EQ(IsNodeFanSplit(n), 1);
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 3; ++k) fan[2 + t]->neighbours[k] = saved[t][k];
  EXPECT_EQ(IsNodeFanSplit(n), 0);
}

TEST_F(Statistics, InvertedPairs) {
  std::vector<TetMesherNode*> n = FiveTetraCube(model);
  stats->invertedPairs = 5;
  EXPECT_EQ(FindInvertedPairs(model), 0);
  EXPECT_EQ(stats->invertedPairs, 0);
  EXPECT_EQ(stats->defectFound, 0);
  // Corner 4 pushed through the face (0, 5, 6) of the inner tetrahedron.
  const double old[3] = {n[4]->xyz[0], n[4]->xyz[1], n[4]->xyz[2]};
  n[4]->xyz[0] = 0.8;
  n[4]->xyz[1] = 0.2;
  n[4]->xyz[2] = 0.2;
  EXPECT_EQ(FindInvertedPairs(model), 1);
  EXPECT_EQ(stats->defectFound, 1);
  // Exactly on that face's plane (the middle of its edge 5-6): a zero side
  // counts as inverted.
  stats->defectFound = 0;
  for (int k = 0; k < 3; ++k) n[4]->xyz[k] = 0.5 * (n[5]->xyz[k] + n[6]->xyz[k]);
  EXPECT_EQ(FindInvertedPairs(model), 1);
  EXPECT_EQ(stats->defectFound, 1);
  for (int k = 0; k < 3; ++k) n[4]->xyz[k] = old[k];
}

TEST_F(Statistics, EdgeLengthRatio) {
  params.verbose = 1;
  FiveTetraCube(model);
  RefreshSurfaceAndSizes(model);
  EXPECT_EQ(model->maxDepth, 0);
  gTexts.clear();
  EXPECT_EQ(ComputeEdgeLengthRatio(model), 0);
  EXPECT_EQ(stats->edgeLengthRatio, 1.0);
  EXPECT_TRUE(gTexts.empty());

  // Four interior nodes of small size around long edges.
  std::vector<TetMesherNode*> m = {AddNode(model, 5, 5, 5, 20), AddNode(model, 6, 5, 5, 21),
                                   AddNode(model, 5, 6, 5, 22), AddNode(model, 5, 5, 6, 23)};
  AddTetra(model, m[0], m[1], m[2], m[3]);
  for (TetMesherNode* x : m) {
    x->depth = 1;
    x->size = 0.1;
  }
  m[0]->size = 0.2;
  EXPECT_EQ(ComputeEdgeLengthRatio(model), 4);
  EXPECT_NEAR(stats->edgeLengthRatio, std::sqrt(2.0) / 0.1, 1e-12);
  EXPECT_EQ(gTexts, (std::vector<std::string>{"Maximum edge length ratio (internal/surface): 14.1.\n"}));
  params.verbose = 0;
  gTexts.clear();
  params.edgeRatioLimit = 100;
  EXPECT_EQ(ComputeEdgeLengthRatio(model), 0);
  EXPECT_TRUE(gTexts.empty());
}

// Equally far neighbours: the farthest is the first met searching the ball
// in its collected order (here b for n and for c), whether the neighbours
// come from one walk over the tetrahedra or, with node ids that cannot index
// a table, from each node's ball.
TEST_F(Statistics, EdgeLengthRatioTies) {
  TetMesherNode* n = AddNode(model, 0, 0, 0, 200);
  TetMesherNode* a = AddNode(model, 1, 0, 0, 201);
  TetMesherNode* b = AddNode(model, 0, 1, 0, 202);
  TetMesherNode* c = AddNode(model, 0, 0, 0.5, 203);
  AddTetra(model, n, a, b, c);
  const double sizes[4] = {0.1, 0.5, 0.25, 0.1};
  TetMesherNode* const nodes[4] = {n, a, b, c};
  for (int k = 0; k < 4; ++k) {
    nodes[k]->depth = 1;
    nodes[k]->size = sizes[k];
  }
  params.edgeRatioLimit = 3;
  for (const bool distinctIds : {true, false}) {
    SCOPED_TRACE(distinctIds ? "walk" : "balls");
    if (!distinctIds) c->id = n->id;
    // Over the limit: n (1 / 0.25) and c (sqrt(1.25) / 0.25); a and b reach
    // sqrt(2) / 0.5.
    EXPECT_EQ(ComputeEdgeLengthRatio(model), 2);
    EXPECT_EQ(stats->edgeLengthRatio, std::sqrt(1.25) / 0.25);
  }
  c->id = 203;
}

TEST_F(Statistics, ReportOnMeshedBoxes) {
  struct Case {
    const char* name;
    int verbose, angles, zeroVolume, axis;
    std::vector<std::string> firstTexts;
  };
  const std::vector<Case> cases = {
      {"quiet", 0, 0, 0, 0, {}},
      {"verbose", 1, 0, 0, 0, {"Min Volume = 1.666667e-01\n"}},
      {"zero volume", 1, 0, 1, 0, {"Zero Volume Elements =     1\n"}},
      {"angle statistics only", 0, 1, 0, 0, {}},
      {"interior surface edge", 0, 0, 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    params.verbose = c.verbose;
    params.angleStatistics = c.angles;
    Use(SurfaceArrays());
    ReleaseStatsArrays(stats);
    *stats = TetMesherStats{};
    stats->maxInterfacialAngle = stats->minInterfacialAngle = -5;
    FiveTetraCube(model);
    if (c.axis) ThreeAroundAxis();
    if (c.zeroVolume) {
      TetMesherTetra* flat = AddTetra(model, AddNode(model, 9, 9, 9, 50), AddNode(model, 10, 9, 9, 51),
                                      AddNode(model, 9, 10, 9, 52), AddNode(model, 10, 10, 9, 53));
      ASSERT_NE(flat, nullptr);
    }
    gTexts.clear();
    EXPECT_EQ(ReportMeshStatistics(model), 1);
    double sum = 0;
    for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
      sum += std::fabs(
          TetraSignedVolume(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz));
    EXPECT_EQ(stats->totalVolume, sum);
    EXPECT_NEAR(stats->totalVolume, c.axis ? 1.0 + std::sqrt(3.0) / 2.0 : 1.0, 1e-4);
    EXPECT_EQ(model->meshValid, CheckSurfaceEdges(model) == 0 ? 1 : 0);
    EXPECT_EQ(model->meshValid, c.axis ? 0 : 1);
    EXPECT_EQ(stats->defectFound, c.zeroVolume);
    if (c.verbose == 0) {
      EXPECT_TRUE(gTexts.empty());
      EXPECT_EQ(stats->maxInterfacialAngle, -5);
    } else {
      ASSERT_GE(gTexts.size(), 2u);
      EXPECT_EQ(gTexts[0], c.firstTexts[0]);
      EXPECT_EQ(gTexts.back().rfind("Min/Max interfacial angle: ", 0), 0u);
      EXPECT_GT(stats->maxInterfacialAngle, stats->minInterfacialAngle);
    }
    if (c.angles) {
      EXPECT_EQ(stats->edgeLengthRatio, 1.0);
    }
  }
  check = false;  // the zero-volume case leaves a flat tetrahedron
}

TEST_F(Statistics, DepthsAndSizes) {
  // A tetrahedron split at an inner node: the corners are on the surface.
  std::vector<TetMesherNode*> c = {AddNode(model, 0, 0, 0, 1), AddNode(model, 3, 0, 0, 2),
                                   AddNode(model, 0, 3, 0, 3), AddNode(model, 0, 0, 3, 4)};
  TetMesherNode* inner = AddNode(model, 0.7, 0.7, 0.7, 5);
  for (int k = 0; k < 4; ++k) {
    TetMesherNode* q[4] = {c[0], c[1], c[2], c[3]};
    q[k] = inner;
    AddTetra(model, q[0], q[1], q[2], q[3]);
  }
  TetMesherNode* lone = AddNode(model, 10, 10, 10, 6);
  RebuildSurfaceFromTetras(model);
  for (int k = 0; k < 4; ++k) c[k]->size = k + 1.0;
  c[3]->size = -1;  // not counted
  NumberDepths(model);
  for (TetMesherNode* x : c) EXPECT_EQ(x->depth, 0);
  EXPECT_EQ(inner->depth, 1);
  EXPECT_EQ(lone->depth, -1);
  EXPECT_EQ(model->maxDepth, 1);
  AverageDepthSizes(model);
  EXPECT_DOUBLE_EQ(inner->size, 2.0);
  // Class 11 nodes are not numbered.
  inner->surfaceClass = 11;
  NumberDepths(model);
  EXPECT_EQ(inner->depth, -1);
  EXPECT_EQ(model->maxDepth, 0);
  // The lone node belongs to nothing and is the only one freed.
  const int before = model->nodeCount;
  RemoveOrphanNodes(model);
  EXPECT_EQ(model->nodeCount, before - 1);
  for (TetMesherNode* x = model->nodes; x != nullptr; x = x->next) EXPECT_NE(x->id, 6);
}

TEST_F(Statistics, AspectStatistics) {
  FiveTetraCube(model);
  double expectedSum = 0, expectedWorst = 0;
  int k = 0;
  TetMesherTetra* special = nullptr;
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next, ++k) {
    if (k == 1) {
      special = t;
      t->state = kTetraSpecial;
      t->aspectRatio = 5000;
      continue;
    }
    const double r = TetraAspectRatio(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz);
    if (k == 2) t->aspectRatio = -1;  // recomputed
    expectedSum += r;
    expectedWorst = std::max(expectedWorst, r);
  }
  EXPECT_EQ(UpdateAspectStatistics(model), 1);
  EXPECT_DOUBLE_EQ(model->worstAspectRatio, expectedWorst);
  EXPECT_DOUBLE_EQ(model->meanAspectRatio, expectedSum / 5);
  special->state = 0;
}

// Depths against a breadth-first search written out here: through the
// edges of the tetrahedra from the surface nodes that are not one-sided,
// class 11 nodes never numbered; also when two nodes share an id (the
// numbering then walks the node balls).
TEST(DepthNumbering, MatchesBreadthFirstSearchOverTetraEdges) {
  for (bool sharedId : {false, true}) {
    EditModel m;
    m.CubeMesh(400, 4, 11);
    TetMesherModel* model = m.model;
    int k = 0;
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next, ++k) {
      if (n->triangles == nullptr && k % 23 == 0) n->surfaceClass = 11;
      if (n->triangles != nullptr && k % 5 == 0) n->surfaceClass = 1;
    }
    if (sharedId) model->nodes->next->id = model->nodes->id;
    std::map<const TetMesherNode*, int> expected;
    std::vector<const TetMesherNode*> level;
    for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
      const bool seed = n->triangles != nullptr && n->surfaceClass != 1 && n->surfaceClass != 11;
      expected[n] = seed ? 0 : -1;
      if (seed) level.push_back(n);
    }
    int deepest = 0;
    for (int i = 1; !level.empty(); ++i) {
      std::vector<const TetMesherNode*> next;
      for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
        bool touches = false;
        for (const TetMesherNode* n : t->nodes) touches = touches || expected[n] == i - 1;
        if (!touches) continue;
        for (const TetMesherNode* n : t->nodes)
          if (expected[n] == -1 && n->surfaceClass != 11) {
            expected[n] = i;
            next.push_back(n);
          }
      }
      if (!next.empty()) deepest = i;
      level.swap(next);
    }
    ASSERT_GE(deepest, 3);
    NumberDepths(model);
    EXPECT_EQ(model->maxDepth, deepest) << sharedId;
    int wrong = 0;
    for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) wrong += n->depth != expected[n];
    EXPECT_EQ(wrong, 0) << sharedId;
  }
}

// The numbering and the averaging in one against the two steps on a twin
// model, bit for bit, with sizes spread over six orders of magnitude so that
// the order of the sums shows: with every node's own list in the order of
// the tetra list, and with the lists of every interior node or of every
// seventh one reordered (a tetrahedron's node replaced and put back moves it
// to the head of the node's list).
TEST(DepthNumbering, NumberingWithAveragingMatchesTheTwoSteps) {
  for (const int every : {0, 1, 7}) {
    const bool reordered = every > 0;
    SCOPED_TRACE(reordered ? "one interior list in " + std::to_string(every) + " reordered"
                           : std::string("lists in tetra list order"));
    EditModel steps, joint;
    for (EditModel* m : {&steps, &joint}) {
      m->CubeMesh(400, 4, 7);
      TetMesherModel* model = m->model;
      int k = 0;
      for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next, ++k)
        n->size = std::pow(10.0, (k * 37 % 61) / 10.0 - 3.0) * (1.0 + 1e-3 * k);
      if (!reordered) continue;
      // The chosen interior nodes' last tetrahedron goes to the head of
      // their lists.
      int moved = 0, interior = 0;
      for (TetMesherNode* x = model->nodes; x != nullptr; x = x->next) {
        if (x->triangles != nullptr || x->tetras == nullptr || x->tetras->next == nullptr) continue;
        if (interior++ % every != 0) continue;
        const TetMesherCell* last = x->tetras;
        while (last->next != nullptr) last = last->next;
        TetMesherTetra* t = static_cast<TetMesherTetra*>(last->item);
        TetMesherNode* far = model->nodes;
        while (std::find(std::begin(t->nodes), std::end(t->nodes), far) != std::end(t->nodes)) far = far->next;
        ASSERT_EQ(ReplaceTetraNode(model, t, x, far), 1);
        ASSERT_EQ(ReplaceTetraNode(model, t, far, x), 1);
        ASSERT_EQ(x->tetras->item, t);
        ++moved;
      }
      ASSERT_GT(moved * every, 100);
    }
    NumberDepths(steps.model);
    AverageDepthSizes(steps.model);
    NumberDepthsAndAverageSizes(joint.model);
    EXPECT_EQ(joint.model->maxDepth, steps.model->maxDepth);
    ASSERT_GE(steps.model->maxDepth, 2);
    int nodes = 0, wrongDepth = 0, wrongSize = 0, averaged = 0;
    for (const TetMesherNode *a = steps.model->nodes, *b = joint.model->nodes; a != nullptr && b != nullptr;
         a = a->next, b = b->next, ++nodes) {
      wrongDepth += a->depth != b->depth;
      wrongSize += std::memcmp(&a->size, &b->size, sizeof a->size) != 0;
      averaged += a->depth >= 1;
    }
    EXPECT_GT(averaged, 100);
    EXPECT_EQ(wrongDepth, 0);
    EXPECT_EQ(wrongSize, 0);
  }
}

// The report's smallest and largest dihedral angle against every
// tetrahedron's range measured on its own, bit for bit, on a mesh of random
// points with a wide spread of angles.
TEST(InterfacialAngles, MatchTheRangesOfEveryTetrahedron) {
  EditModel m;
  m.CubeMesh(400, 4, 7);
  m.params.verbose = 1;
  m.params.messageCallback = Collect;
  TetMesherModel* model = m.model;
  TetMesherStats* stats = PoolNew<TetMesherStats>(&TetMesherPool::Heap());
  model->stats = stats;
  double lo = 3.14159265358979323846, hi = 0.0;
  int counted = 0;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
    if (t->state == kTetraDeleted || t->state == kTetraSpecial) continue;
    int i = 0, j = 0;
    double a = 0.0, b = 0.0;
    TetraDihedralRange(t, &i, &j, &a, &b, 0);
    lo = std::min(lo, a);
    hi = std::max(hi, b);
    ++counted;
  }
  ASSERT_GT(counted, 1000);
  EXPECT_EQ(ReportMeshStatistics(model), 1);
  EXPECT_EQ(stats->minInterfacialAngle, lo);
  EXPECT_EQ(stats->maxInterfacialAngle, hi);
  EXPECT_LT(lo, 0.2);
  EXPECT_GT(hi, 2.8);
  model->stats = nullptr;
  ReleaseStatsArrays(stats);
  TetMesherPool::Release(stats);
}

// A refresh after a refresh of the same mesh reuses the depths and redoes
// only the sizes that can have changed: its depths and sizes, bit for bit,
// against the full steps on a twin model after the same edit. The edits
// reach the reuse (surface nodes moved, a node without tetrahedra taken
// out, a size written in between) and each condition that rules it out (a
// start of the numbering changed, tetrahedra replaced by a face swap or
// deleted, a tetrahedron's node replaced and put back, which reorders the
// node's own list).
TEST(DepthNumbering, RepeatedRefreshMatchesTheFullSteps) {
  enum Edit { kMoveSurface, kRemoveLoneNode, kOverwriteSize, kExcludeNode, kFaceSwap, kDeleteBall, kReplaceBack };
  const std::vector<std::pair<const char*, Edit>> cases = {
      {"surface nodes moved", kMoveSurface},   {"lone node taken out", kRemoveLoneNode},
      {"size overwritten", kOverwriteSize},    {"node excluded", kExcludeNode},
      {"face swapped", kFaceSwap},             {"ball deleted", kDeleteBall},
      {"node replaced and put back", kReplaceBack}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EditModel full, reuse;
    full.CubeMesh(300, 4, 5);
    reuse.CubeMesh(300, 4, 5);
    auto edit = [&c](TetMesherModel* model) {
      int k = 0;
      for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next, ++k) {
        if (c.second == kMoveSurface && n->triangles != nullptr && k % 3 == 0)
          for (double& x : n->xyz) x += 1e-3 * ((k % 7) - 3);
        if (c.second == kOverwriteSize && n->depth == 2 && k % 5 == 0) n->size *= 1.5;
        if (c.second == kExcludeNode && n->depth == 1 && k % 11 == 0) n->surfaceClass = 11;
      }
      if (c.second == kFaceSwap) {
        // A swap whose new edge joins interior nodes one depth apart: the
        // deeper one gains a neighbour to average.
        bool swapped = false;
        for (TetMesherTetra* t = model->tetras; t != nullptr && !swapped; t = t->next)
          for (int k = 0; k < 4 && !swapped; ++k) {
            TetMesherTetra* u = t->neighbours[k];
            if (u == nullptr) continue;
            int j = 0;
            while (j < 4 && u->neighbours[j] != t) ++j;
            if (j == 4) continue;
            const int a = t->nodes[k]->depth, b = u->nodes[j]->depth;
            TetMesherNode* face[3];
            double crossing[3];
            if (a >= 1 && b >= 1 && std::abs(a - b) == 1 && FaceSwapAllowed(model, t, u, face, crossing) == 1)
              swapped = SwapFace23(model, t, u) == 1;
          }
        ASSERT_TRUE(swapped);
      }
      if (c.second == kRemoveLoneNode) RemoveOrphanNodes(model);
      if (c.second == kDeleteBall || c.second == kReplaceBack) {
        // An interior node of depth 2 with at least three tetrahedra.
        TetMesherNode* x = model->nodes;
        auto count = [](const TetMesherNode* n) {
          int k = 0;
          for (const TetMesherCell* cell = n->tetras; cell != nullptr; cell = cell->next) ++k;
          return k;
        };
        while (x != nullptr && !(x->depth == 2 && count(x) >= 3)) x = x->next;
        ASSERT_NE(x, nullptr);
        std::vector<TetMesherTetra*> ball;
        for (const TetMesherCell* cell = x->tetras; cell != nullptr; cell = cell->next)
          ball.push_back(static_cast<TetMesherTetra*>(cell->item));
        if (c.second == kDeleteBall) {
          for (TetMesherTetra* t : ball) TetMesherDeleteTetra(model, t);
        } else {
          // The last of its list goes to the head of it.
          TetMesherNode* far = model->nodes;
          const TetMesherTetra* last = ball.back();
          while (std::find(std::begin(last->nodes), std::end(last->nodes), far) != std::end(last->nodes))
            far = far->next;
          ASSERT_EQ(ReplaceTetraNode(model, ball.back(), x, far), 1);
          ASSERT_EQ(ReplaceTetraNode(model, ball.back(), far, x), 1);
          ASSERT_EQ(x->tetras->item, ball.back());
        }
      }
    };
    for (EditModel* m : {&full, &reuse})
      if (c.second == kRemoveLoneNode) AddNode(m->model, 7, 7, 7, m->model->lastNodeId + 1);
    RefreshSurfaceAndSizes(full.model);
    RefreshSurfaceAndSizes(reuse.model);
    edit(full.model);
    edit(reuse.model);
    // The full steps on one twin, the refresh on the other.
    FreeSurfaceTriangles(full.model->surface);
    RebuildSurfaceFromTetras(full.model);
    full.model->surface->linked = 1;
    ComputeNodeSizes(full.model->surface);
    NumberDepths(full.model);
    AverageDepthSizes(full.model);
    RefreshSurfaceAndSizes(reuse.model);
    EXPECT_EQ(reuse.model->maxDepth, full.model->maxDepth);
    ASSERT_GE(full.model->maxDepth, 2);
    int nodes = 0, wrongDepth = 0, wrongSize = 0;
    for (const TetMesherNode *a = full.model->nodes, *b = reuse.model->nodes; a != nullptr || b != nullptr;
         a = a->next, b = b->next, ++nodes) {
      ASSERT_TRUE(a != nullptr && b != nullptr);
      wrongDepth += a->depth != b->depth;
      wrongSize += std::memcmp(&a->size, &b->size, sizeof a->size) != 0;
    }
    EXPECT_GT(nodes, 300);
    EXPECT_EQ(wrongDepth, 0);
    EXPECT_EQ(wrongSize, 0);
  }
}

// The edge length ratio from the walk over the tetrahedra against each
// interior node's farthest ball neighbour found on its own, on a mesh of
// random points: the same count over the limit and the same largest ratio,
// bit for bit.
TEST(EdgeLengthRatioWalk, MatchesTheFarthestBallNeighbours) {
  EditModel m;
  m.CubeMesh(400, 4, 9);
  TetMesherModel* model = m.model;
  TetMesherStats* stats = PoolNew<TetMesherStats>(&TetMesherPool::Heap());
  model->stats = stats;
  RefreshSurfaceAndSizes(model);
  // Sizes a tenth of those of the coarse surface: ratios well above 1.
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) n->size *= 0.1;
  m.params.edgeRatioLimit = 4.0;
  double best = 1.0, largest = 0.0;
  int over = 0, interior = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->depth <= 0 || n->triangles != nullptr || n->surfaceClass == 11 || !(n->size > 0.0)) continue;
    ++interior;
    double d = 0.0;
    const TetMesherNode* q = FarthestNeighbour(n, &d);
    if (q == nullptr || q->triangles != nullptr || q->surfaceClass == 11) continue;
    const double e = d / std::max(q->size, n->size);
    over += e > m.params.edgeRatioLimit;
    best = std::max(best, e);
    largest = std::max(largest, e);
  }
  ASSERT_GT(interior, 300);
  ASSERT_GT(over, 10);
  EXPECT_GT(largest, 1.0);
  EXPECT_EQ(ComputeEdgeLengthRatio(model), over);
  EXPECT_EQ(stats->edgeLengthRatio, best);
  // The neighbours handed over for the long-edge treatment: every candidate
  // (surface nodes with a depth too) in list order, each one found the
  // ball's own farthest neighbour at the same distance, bit for bit.
  FarthestNeighbours kept;
  EXPECT_EQ(ComputeEdgeLengthRatio(model, &kept), over);
  EXPECT_EQ(stats->edgeLengthRatio, best);
  std::vector<TetMesherNode*> candidates;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    if (n->depth > 0 && n->surfaceClass != 11 && n->size > 0.0) candidates.push_back(n);
  EXPECT_EQ(kept.nodes, candidates);
  ASSERT_EQ(kept.farthest.size(), candidates.size());
  ASSERT_EQ(kept.far.size(), candidates.size());
  int found = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (kept.farthest[i] == nullptr) continue;
    ++found;
    double d = 0.0;
    EXPECT_EQ(kept.farthest[i], FarthestNeighbour(candidates[i], &d)) << i;
    EXPECT_EQ(std::memcmp(&kept.far[i], &d, sizeof d), 0) << i;
  }
  EXPECT_GT(found, interior / 2);
  model->stats = nullptr;
  ReleaseStatsArrays(stats);
  TetMesherPool::Release(stats);
}
