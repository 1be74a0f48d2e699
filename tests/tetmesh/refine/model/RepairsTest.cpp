// The cavity repairs of the quality pass: the tetra helpers on hand-built
// tetrahedra, the early end of the shared-edge re-meshing, the clearance of
// the crossing-edge split, and the flip of a flat cap at the top layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tests/tetmesh/refine/model/QualityFixtures.h"
#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmQualityPass.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

MTmNode* At(const MTmModel& model, double x, double y, double z) {
  for (MTmNode* n : model.nodes)
    if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
  return nullptr;
}

// The node at slot s, by position.
std::vector<double> P(const MTmTetra* t, int s) {
  return {t->nodes[s]->position[0], t->nodes[s]->position[1], t->nodes[s]->position[2]};
}

TEST(Repairs, TetraHelpers) {
  // A sliver: edge AB below edge CD, crossing it; the faces through AB (those
  // opposite C and D) are the flattest pair, those through CD the second.
  const double z = 0.05;
  MTmModel model;
  ReadTetraArrays(model, {-1, 0, 0, 1, 0, 0, 0, -2, z, 0, 2, z}, {0, 1, 2, 3});
  const MTmTetra* t = *model.tetras.begin();
  int slots[4];
  double dot = 0.0;
  ASSERT_TRUE(t->IsSliver(slots, dot));
  EXPECT_NEAR(dot, std::cos(2.0 * std::atan(z / 2.0)), 1e-12);
  const std::set<std::vector<double>> flatPairNodes = {P(t, slots[0]), P(t, slots[1])};
  EXPECT_EQ(flatPairNodes, (std::set<std::vector<double>>{{0, -2, z}, {0, 2, z}}));
  EXPECT_LT(slots[0], slots[1]);
  EXPECT_LT(slots[2], slots[3]);
  EXPECT_GT(Dot(t->faceNormals[slots[2]], t->faceNormals[slots[3]]), 0.7);

  // A flat cap: one flat pair only, so no sliver; its apex is the node
  // nearest its opposite face, with the foot at the base's centre.
  MTmModel cap;
  const double s3 = 0.5 * std::sqrt(3.0);
  ReadTetraArrays(cap, {1, 0, 0, -0.5, s3, 0, -0.5, -s3, 0, 0, 0, 0.01}, {0, 1, 2, 3});
  const MTmTetra* c = *cap.tetras.begin();
  EXPECT_FALSE(c->IsSliver(slots, dot));
  int slot = -1;
  double foot[3];
  EXPECT_NEAR(c->ShortestHeight(slot, foot), 0.01, 1e-15);
  EXPECT_EQ(P(c, slot), (std::vector<double>{0, 0, 0.01}));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(foot[i], 0.0, 1e-15);

  // A regular-ish tetra is no sliver.
  MTmModel round;
  ReadTetraArrays(round, {1, 1, 1, 1, -1, -1, -1, 1, -1, -1, -1, 1}, {0, 1, 2, 3});
  EXPECT_FALSE((*round.tetras.begin())->IsSliver(slots, dot));

  // The node over the base edge y = 0: that edge is the nearest.
  MTmModel near;
  ReadTetraArrays(near, {0, 0, 0, 2, 0, 0, 0, 2, 0, 1, 0.1, 0.3}, {0, 1, 2, 3});
  const MTmTetra* n = *near.tetras.begin();
  const int k = n->NodeIndex(At(near, 1, 0.1, 0.3));
  int edge[2];
  double distance = 0.0;
  n->NearestOppositeEdge(k, edge, distance, foot);
  EXPECT_NEAR(distance, std::sqrt(0.1 * 0.1 + 0.3 * 0.3), 1e-15);
  EXPECT_EQ((std::set<std::vector<double>>{P(n, edge[0]), P(n, edge[1])}),
            (std::set<std::vector<double>>{{0, 0, 0}, {2, 0, 0}}));
  EXPECT_NEAR(foot[0], 1.0, 1e-15);
  EXPECT_NEAR(foot[1], 0.0, 1e-15);
  EXPECT_NEAR(foot[2], 0.0, 1e-15);
}

// Mode 2 ends the whole sweep at the first node whose flattest tetra's
// second face pair is not flat enough: with such a node first, nothing
// changes; without it (its layer set to 0) later nodes are re-meshed.
TEST(Repairs, SharedEdgeRemeshEndsAtTheFirstFailingNode) {
  int shown = 0;
  for (double c : {0.9659258, 0.95, 0.9, 0.866}) {
    QualityFixture f = DisturbedBlock();
    MTmModel& model = *f.model;
    model.ResetTetraKinds();
    // Nodes that would pass are excluded until the first eligible one fails.
    MTmNode* blocker = nullptr;
    std::vector<MTmNode*> excluded;
    for (MTmNode* p : model.nodes) {
      if (p->layerIndex <= 0 || p->tetras.empty()) continue;
      double v = 0.0;
      int a = -1, b = -1;
      MTmTetra* t = p->FindWorstTetra(v, a, b);
      if (!t || v < c) continue;
      int l = -1, m = -1;
      for (int s = 0; s < 4; ++s)
        if (s != a && s != b) (l < 0 ? l : m) = s;
      if (Dot(t->faceNormals[l], t->faceNormals[m]) <= c) {
        blocker = p;
        break;
      }
      excluded.push_back(p);
    }
    if (!blocker) continue;
    for (MTmNode* p : excluded) p->layerIndex = 0;
    MTmQualityPass pass(&model);
    const std::string before = DumpModel(model);
    EXPECT_EQ(pass.RemeshFlatEdgeShells(2, c), 0) << c;
    EXPECT_EQ(DumpModel(model), before) << c;
    blocker->layerIndex = 0;
    const int count = pass.RemeshFlatEdgeShells(2, c);
    if (count > 0) {
      ++shown;
      EXPECT_TRUE(ModelIsValid(model, f.expect));
    }
  }
  EXPECT_GT(shown, 0);
}

// Whether some node lies within 1e-12 of the point.
bool HasNodeNear(const MTmModel& model, double x, double y, double z) {
  for (const MTmNode* n : model.nodes)
    if (std::fabs(n->position[0] - x) < 1e-12 && std::fabs(n->position[1] - y) < 1e-12 &&
        std::fabs(n->position[2] - z) < 1e-12)
      return true;
  return false;
}

// A sliver whose edge AB (from x = -0.5 to 0.5) passes 0.02 below edge CD
// (at x = 0.3), with a tetra on its face ACD: split by two joined nodes at
// the crossing unless the crossing point on AB lies within 0.14 x size of B
// (0.2 away).
TEST(Repairs, CrossingSliverEdgesClearance) {
  struct Case {
    double size;
    int splits;
  };
  const Case cases[] = {{0.1, 1}, {1.4, 1}, {1.5, 0}, {20.0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    MTmParameters parameters;
    parameters.Size = c.size;
    MTmModel model;
    model.parameters = &parameters;
    const double z = 0.02;
    ReadTetraArrays(model, {-0.5, 0, 0, 0.5, 0, 0, 0.3, -1, z, 0.3, 1, z, -0.75, 0, 1}, {0, 1, 2, 3, 0, 2, 3, 4});
    for (MTmNode* n : model.nodes) n->layerIndex = 1;
    ModelExpectation expect;
    double volume = 0.0;
    for (const MTmTetra* t : model.tetras) volume += t->volume;
    expect.volume = volume;
    expect.volumeTolerance = 1e-12;
    ASSERT_TRUE(ModelIsValid(model, expect));
    const std::string before = DumpModel(model);
    MTmQualityPass pass(&model);
    EXPECT_EQ(pass.SplitCrossingSliverEdges(0.9659258), c.splits);
    if (c.splits == 0) {
      EXPECT_EQ(DumpModel(model), before);
    } else {
      EXPECT_TRUE(HasNodeNear(model, 0.3, 0, z));
      EXPECT_TRUE(HasNodeNear(model, 0.3, 0, 0));
      // The neighbour's two halves and the sliver's four pieces.
      EXPECT_EQ(model.tetras.size(), 2u + 4u);
    }
    EXPECT_TRUE(ModelIsValid(model, expect));
  }
}

// One node of the disturbed block scanned at a time (every other interior
// node given layer 0): when its flat tetra's edge shell is re-meshed, the
// new tetrahedra all hold the star's centre, which is no node of the flat
// tetra.
TEST(Repairs, RemeshCentreIsNoNodeOfTheFlatTetra) {
  int remeshed = 0;
  for (int skip = 0; skip < 40 && remeshed < 5; ++skip) {
    QualityFixture f = DisturbedBlock();
    MTmModel& model = *f.model;
    model.ResetTetraKinds();
    // The skip-th node whose flattest tetra is flat enough.
    MTmNode* p = nullptr;
    const MTmTetra* flat = nullptr;
    int seen = 0;
    for (MTmNode* n : model.nodes) {
      if (n->layerIndex <= 0 || n->tetras.empty()) continue;
      double v = 0.0;
      int a = -1, b = -1;
      const MTmTetra* t = n->FindWorstTetra(v, a, b);
      if (!t || v < 0.9659258) continue;
      if (seen++ == skip) {
        p = n;
        flat = t;
        break;
      }
    }
    if (!p) break;
    std::set<int> flatNodes;
    for (const MTmNode* n : flat->nodes) flatNodes.insert(n->id);
    for (MTmNode* n : model.nodes)
      if (n != p && n->layerIndex > 0) n->layerIndex = 0;
    const int lastTetra = (*model.tetras.rbegin())->id;
    MTmQualityPass pass(&model);
    if (pass.RemeshFlatEdgeShells(1, 0.9659258) != 1) continue;
    ++remeshed;
    std::map<int, int> held;
    int added = 0;
    for (const MTmTetra* t : model.tetras) {
      if (t->id <= lastTetra) continue;
      ++added;
      for (const MTmNode* n : t->nodes) ++held[n->id];
    }
    bool outside = false;
    for (const auto& h : held) outside = outside || (h.second == added && flatNodes.count(h.first) == 0);
    EXPECT_TRUE(outside) << "node " << p->id;
    EXPECT_TRUE(ModelIsValid(model, f.expect));
  }
  EXPECT_GT(remeshed, 0);
}

// The boundary faces of the model as sorted node-id triples.
std::set<std::vector<int>> BoundaryTriples(const MTmModel& model) {
  std::set<std::vector<int>> out;
  for (const MTmTetra* t : model.tetras)
    for (int k = 0; k < 4; ++k) {
      if (t->neighbours[k]) continue;
      std::vector<int> ids;
      for (int i = 0; i < 3; ++i) ids.push_back(t->nodes[MTmTetra::kFaceNodes[k][i]]->id);
      std::sort(ids.begin(), ids.end());
      out.insert(ids);
    }
  return out;
}

// A flat shell under the boundary edge g-e: the top faces (g, e, v) and
// (g, e, z) are the given angle apart, the interior node p lies just under
// the edge's middle and b closes the solid below. Re-meshing the shell of
// g-e exchanges the top diagonal for v-z only within 2 degrees.
TEST(Repairs, BoundaryDiagonalSwapWithinTwoDegrees) {
  struct Case {
    double degrees;
    bool swapped;
  };
  const Case cases[] = {{1.5, true}, {2.5, false}, {5.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    const double d = std::tan(0.5 * c.degrees * M_PI / 180.0);
    MTmParameters parameters;
    parameters.Size = 1.0;
    MTmModel model;
    model.parameters = &parameters;
    // g, e, v, z, p, b
    ReadTetraArrays(model, {-1, 0, 0, 1, 0, 0, 0, 1, d, 0, -1, d, 0, 0, -0.02, 0, 0, -1},
                    {0, 1, 2, 4, 0, 1, 4, 3, 0, 2, 4, 5, 1, 2, 4, 5, 0, 4, 3, 5, 1, 4, 3, 5});
    DescribeBoundaryAndLayers(model);
    MTmNode* g = At(model, -1, 0, 0);
    MTmNode* e = At(model, 1, 0, 0);
    MTmNode* v = At(model, 0, 1, d);
    MTmNode* z = At(model, 0, -1, d);
    MTmNode* p = At(model, 0, 0, -0.02);
    ASSERT_EQ(p->layerIndex, 1);
    ModelExpectation expect;
    expect.volume = -1.0;
    ASSERT_TRUE(ModelIsValid(model, expect));
    MTmBoundary boundary;
    model.boundary = &boundary;
    model.CollectSurfaceTriangles();
    ASSERT_TRUE(g->SharesTriangle(e));
    std::vector<int> ge_v = {g->id, e->id, v->id}, ge_z = {g->id, e->id, z->id};
    std::vector<int> vz_g = {g->id, v->id, z->id}, vz_e = {e->id, v->id, z->id};
    for (auto* f : {&ge_v, &ge_z, &vz_g, &vz_e}) std::sort(f->begin(), f->end());
    MTmQualityPass pass(&model);
    const int count = pass.RemeshFlatEdgeShells(1, 0.9659258);
    const auto top = BoundaryTriples(model);
    if (c.swapped) {
      EXPECT_EQ(count, 1);
      EXPECT_TRUE(top.count(vz_g) && top.count(vz_e));
      EXPECT_FALSE(top.count(ge_v) || top.count(ge_z));
      for (const MTmTetra* t : model.tetras) EXPECT_FALSE(t->NodeIndex(g) >= 0 && t->NodeIndex(e) >= 0);
    } else {
      EXPECT_TRUE(top.count(ge_v) && top.count(ge_z));
      EXPECT_FALSE(top.count(vz_g) || top.count(vz_e));
    }
    model.boundary = nullptr;
    boundary.Clear();
    EXPECT_TRUE(ModelIsValid(model, expect));
  }
}

// On the disturbed block: the per-node repairs change the mesh, keep it
// valid, never move a boundary node, and give every node they add a layer
// of 1 or more.
TEST(Repairs, RepairNodeTetrasOnTheDisturbedBlock) {
  QualityFixture f = DisturbedBlock();
  MTmModel& model = *f.model;
  model.UpdateQualityStats();
  std::vector<std::array<double, 4>> boundary;
  for (const MTmNode* n : model.nodes)
    if (!n->faces.empty()) boundary.push_back({double(n->id), n->position[0], n->position[1], n->position[2]});
  const int lastId = (*model.nodes.rbegin())->id;
  const double worst = model.worstQuality;
  MTmQualityPass pass(&model);
  EXPECT_GT(pass.RepairNodeTetras(0.9659258), 0);
  EXPECT_TRUE(ModelIsValid(model, f.expect));
  size_t at = 0;
  for (const MTmNode* n : model.nodes) {
    if (at < boundary.size() && n->id == int(boundary[at][0])) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(n->position[i], boundary[at][1 + i]) << n->id;
      ++at;
    }
    if (n->id > lastId && !n->tetras.empty()) {
      EXPECT_GE(n->layerIndex, 1) << n->id;
    }
  }
  EXPECT_EQ(at, boundary.size());
  model.UpdateQualityStats();
  EXPECT_LT(model.worstQuality, worst);
}

// A layer node p just under the ridge g-e of a roof (top faces g-e-v and
// g-e-z), with b closing the solid below: the two flat tetrahedra over the
// roof faces have p nearest their top face, and the ridge, a surface edge,
// nearest p. With a small step size p is pushed off the ridge once for each
// of them (a move does not end the work on p); with a large one p is merged
// into the ridge's first node at the first of them, which ends the work.
TEST(Repairs, RepairNodeTetrasPushesOrMerges) {
  struct Case {
    double spacing;
    int count;
    bool merged;
  };
  const Case cases[] = {{1.0, 2, false}, {10.0, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spacing);
    MTmParameters parameters;
    parameters.Size = 1.0;
    MTmModel model;
    model.parameters = &parameters;
    // g, e, v, z, p, b
    ReadTetraArrays(model, {-1, 0, 0, 1, 0, 0, 0, 1, -0.3, 0, -1, -0.3, 0, 0, -0.05, 0, 0, -2},
                    {0, 1, 2, 4, 0, 1, 4, 3, 0, 2, 4, 5, 1, 2, 4, 5, 0, 4, 3, 5, 1, 4, 3, 5});
    DescribeBoundaryAndLayers(model);
    MTmNode* p = At(model, 0, 0, -0.05);
    ASSERT_EQ(p->layerIndex, 1);
    p->spacing = c.spacing;
    ModelExpectation expect;
    double volume = 0.0;
    for (const MTmTetra* t : model.tetras) volume += t->volume;
    expect.volume = volume;
    expect.volumeTolerance = 1e-12;
    MTmBoundary boundary;
    model.boundary = &boundary;
    model.CollectSurfaceTriangles();
    model.UpdateQualityStats();
    MTmQualityPass pass(&model);
    EXPECT_EQ(pass.RepairNodeTetras(0.9659258), c.count);
    if (c.merged) {
      EXPECT_TRUE(p->tetras.empty());
      EXPECT_EQ(p->kind, 8);
    } else {
      // Two pushes, each doubling the distance to the ridge.
      EXPECT_FALSE(p->tetras.empty());
      EXPECT_NEAR(p->position[2], -0.2, 1e-12);
    }
    model.boundary = nullptr;
    boundary.Clear();
    EXPECT_TRUE(ModelIsValid(model, expect));
  }
}

// Two layer nodes 0.05 x sqrt(3) apart at the centre of a 2 x 2 x 2 block
// make needle-like tetrahedra: with a step size large enough the nearer node
// collapses into the other, which lands on a quarter point between their old
// places; one operation for the pair.
TEST(Repairs, RepairNodeTetrasCollapsesCloseNodes) {
  MTmParameters parameters;
  parameters.Size = 1.0;
  MTmModel model;
  model.parameters = &parameters;
  AddCubes(model, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}});
  DescribeBoundaryAndLayers(model);
  MTmNode* c = At(model, 1, 1, 1);
  MTmNode* far = At(model, 2, 2, 2);
  MTmNode* q = model.AddNodeOnSegment(c, far->position, 0.05);
  model.SplitEdge(c, far, q);
  q->layerIndex = 1;
  for (MTmNode* n : {c, q}) n->spacing = 1.0;
  ModelExpectation expect;
  expect.volume = 8.0;
  expect.volumeTolerance = 1e-12 * 8.0;
  ASSERT_TRUE(ModelIsValid(model, expect));
  const double a[3] = {c->position[0], c->position[1], c->position[2]};
  const double b[3] = {q->position[0], q->position[1], q->position[2]};
  model.UpdateQualityStats();
  MTmQualityPass pass(&model);
  EXPECT_EQ(pass.RepairNodeTetras(0.9659258), 1);
  ASSERT_NE(c->tetras.empty(), q->tetras.empty());
  const MTmNode* kept = c->tetras.empty() ? q : c;
  const double* from = c->tetras.empty() ? a : b;
  const double* to = c->tetras.empty() ? b : a;
  bool quarter = false;
  for (int k = 1; k <= 3; ++k) {
    bool all = true;
    for (int i = 0; i < 3; ++i) all = all && std::fabs(kept->position[i] - (from[i] + (to[i] - from[i]) * k / 4.0)) < 1e-12;
    quarter = quarter || all;
  }
  EXPECT_TRUE(quarter);
  EXPECT_TRUE(ModelIsValid(model, expect));
}

// A flat cap t over the face it shares with o, its apex p in the top layers:
// the pair becomes the three tetrahedra around the edge from p to o's far
// node, unless t is locked or o's layer stamp is below the half layer count.
TEST(Repairs, FlipLayerTopPairs) {
  struct Case {
    const char* name;
    int lock;
    int stamp;
    int flips;
  };
  const Case cases[] = {{"flip", 0, 3, 1}, {"locked", 2, 3, 0}, {"low stamp", 0, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MTmParameters parameters;
    MTmModel model;
    model.parameters = &parameters;
    const double s3 = 0.5 * std::sqrt(3.0);
    // Base nodes 0-2, cap apex 3 just above, far apex 4 below.
    ReadTetraArrays(model, {1, 0, 0, -0.5, s3, 0, -0.5, -s3, 0, 0, 0, 0.02, 0, 0, -1}, {0, 1, 2, 3, 0, 2, 1, 4});
    MTmNode* p = At(model, 0, 0, 0.02);
    MTmNode* s = At(model, 0, 0, -1);
    p->layerIndex = 3;
    for (MTmNode* n : model.nodes)
      if (n != p) n->layerIndex = 1;
    MTmTetra* t = *p->tetras.begin();
    MTmTetra* o = *s->tetras.begin();
    t->lockState = c.lock;
    o->layerStamp = c.stamp;
    model.meanQuality = 1.0;
    ModelExpectation expect;
    expect.volume = t->volume + o->volume;
    expect.volumeTolerance = 1e-12;
    const std::string before = DumpModel(model);
    MTmQualityPass pass(&model);
    ASSERT_EQ(pass.halfLayers, 3);
    EXPECT_EQ(pass.FlipLayerTopPairs(), c.flips);
    if (c.flips == 0) {
      EXPECT_EQ(DumpModel(model), before);
    } else {
      EXPECT_EQ(model.tetras.size(), 3u);
      for (const MTmTetra* x : model.tetras) {
        EXPECT_GE(x->NodeIndex(p), 0);
        EXPECT_GE(x->NodeIndex(s), 0);
      }
    }
    EXPECT_TRUE(ModelIsValid(model, expect));
  }
}

}  // namespace

// Every sliver of the sphere's Delaunay tetrahedra refined at its edges in
// turn, in the order of the node repairs, with every tetra locked as the
// interior pass leaves them: nothing has cleared the zero-volume tetrahedra,
// and the cavities cannot grow past them into locked tetrahedra. A
// refinement keeps the model valid with no overlapping neighbours; a refusal
// leaves it bit for bit as it was once the edge's shell is freed.
TEST(Repairs, EdgeRefinementsAmongZeroVolumeTetras) {
  QualityFixture f = DelaunayFixture("sphere");
  MTmModel& model = *f.model;
  ModelExpectation expect = f.expect;
  expect.volume = -1.0;
  MTmBoundary boundary;
  model.boundary = &boundary;
  model.CollectSurfaceTriangles();
  model.UpdateQualityStats();
  model.ResetNodeStates();
  for (MTmTetra* t : model.tetras) t->lockState = 2;
  model.ResetTetraKinds();
  std::vector<int> slivers;
  for (const MTmTetra* t : model.tetras) {
    int slots[4];
    double dot = 0.0;
    if (t->IsSliver(slots, dot)) slivers.push_back(t->id);
  }
  int refined = 0, refused = 0;
  for (const int id : slivers) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      const bool swapped = attempt % 2 == 1;
      const bool relax = attempt >= 2;
      MTmTetra* o = nullptr;
      for (MTmTetra* t : model.tetras)
        if (t->id == id) o = t;
      int slots[4];
      double dot = 0.0;
      if (!o || !o->IsSliver(slots, dot)) break;
      // The refinement frees the shell of its edge first, whatever it does.
      const int q = swapped ? slots[2] : slots[0];
      const int r = swapped ? slots[3] : slots[1];
      o->nodes[q]->UnlockTetras(o->nodes[r]);
      const std::string before = DumpModel(model);
      const bool done = swapped ? model.RefineTetraEdge(o, slots[2], slots[3], slots[0], slots[1], relax)
                                : model.RefineTetraEdge(o, slots[0], slots[1], slots[2], slots[3], relax);
      if (done) {
        ++refined;
        ASSERT_TRUE(ModelIsValid(model, expect)) << "sliver " << id;
        ASSERT_EQ(OverlappingNeighbours(model), std::vector<std::string>()) << "sliver " << id;
        break;
      }
      ++refused;
      ASSERT_EQ(DumpModel(model), before) << "sliver " << id;
    }
  }
  std::printf("[ repairs  ] sphere slivers %zu: refined %d, refused %d\n", slivers.size(), refined, refused);
  EXPECT_GT(refined, 0);
  EXPECT_GT(refused, 0);
  model.boundary = nullptr;
  boundary.Clear();
}
