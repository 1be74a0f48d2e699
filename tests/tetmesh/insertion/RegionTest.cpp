// Regions of tetrahedra: boundaries, the node and position tests, the refill,
// and the recovery of surface nodes that insertion left out, which refills
// or splits the tetrahedra that hold them.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/recovery/MeshAttempt.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

std::set<std::pair<int, int>> EdgeSet(const TetMesherRegion* r) {
  std::set<std::pair<int, int>> out;
  for (const TetMesherCell* c = r->edges; c != nullptr; c = c->next) {
    const TetMesherEdgeKey* e = static_cast<const TetMesherEdgeKey*>(c->item);
    out.insert({std::min(e->a->id, e->b->id), std::max(e->a->id, e->b->id)});
  }
  return out;
}

struct SingleTetra : public testing::Test {
  void SetUp() override {
    a = m.Node(0, 0, 0);
    b = m.Node(1, 0, 0);
    c = m.Node(0, 1, 0);
    d = m.Node(0, 0, 1);
    t = m.Tetra(a, b, c, d);
  }
  TetMesherRegion* Region() {
    TetMesherRegion* r = CreateRegion(m.model);
    AddTetraToRegion(r, t);
    ComputeRegionBoundary(r);
    return r;
  }
  EditModel m;
  TetMesherNode *a, *b, *c, *d;
  TetMesherTetra* t;
};

TEST_F(SingleTetra, BoundaryHasFourFacesFourNodesSixEdgesEachOnce) {
  TetMesherRegion* r = Region();
  EXPECT_EQ(ListLength(r->faces), 4);
  EXPECT_EQ(ListLength(r->nodes), 4);
  EXPECT_EQ(ListLength(r->edges), 6);
  EXPECT_EQ(EdgeSet(r).size(), 6u);
  for (const TetMesherCell* f = r->faces; f != nullptr; f = f->next) {
    const TetMesherCavityFace* face = static_cast<const TetMesherCavityFace*>(f->item);
    EXPECT_EQ(face->inside, t);
    EXPECT_EQ(face->outside, nullptr);
    // Outward order: the fourth node lies behind the face.
    const TetMesherNode* apex = nullptr;
    for (TetMesherNode* n : t->nodes)
      if (n != face->nodes[0] && n != face->nodes[1] && n != face->nodes[2]) apex = n;
    EXPECT_GT(TetraSignedVolume(face->nodes[0]->xyz, face->nodes[1]->xyz, face->nodes[2]->xyz, apex->xyz), 0);
  }
  FreeRegion(r);
}

TEST_F(SingleTetra, AddingTwiceOrADeletedTetraKeepsTheCount) {
  TetMesherRegion* r = CreateRegion(m.model);
  AddTetraToRegion(r, t);
  AddTetraToRegion(r, t);
  EXPECT_EQ(r->tetraCount, 1);
  TetMesherTetra* other = m.Tetra(b, a, c, m.Node(0, 0, -1));
  TetMesherDeleteTetra(m.model, other);
  AddTetraToRegion(r, other);
  EXPECT_EQ(r->tetraCount, 1);
  EXPECT_EQ(ListLength(r->tetras), 1);
  FreeRegion(r);
}

TEST_F(SingleTetra, NodeTestFailsWhenEveryFaceIsSkippedButStage36SkipsNothing) {
  TetMesherRegion* empty = CreateRegion(m.model);
  EXPECT_EQ(RegionAcceptsNode(empty, a), 0);
  EXPECT_EQ(empty->worstRatio, 1e37);
  FreeRegion(empty);

  TetMesherRegion* r = Region();
  r->centre = a;  // b's three faces and the face opposite b (which holds a) are all skipped
  EXPECT_EQ(RegionAcceptsNode(r, b), 0);
  EXPECT_EQ(r->worstRatio, 1e37);

  // d sees only the face opposite itself, which it accepts; at stage 36 it must
  // also be joined to its own three faces, which refuse it.
  r->centre = nullptr;
  EXPECT_EQ(RegionAcceptsNode(r, d), 1);
  EXPECT_DOUBLE_EQ(r->worstRatio, t->aspectRatio);
  m.model->stage = 36;
  EXPECT_EQ(RegionAcceptsNode(r, d), 0);
  EXPECT_EQ(r->worstRatio, 1e37);
  FreeRegion(r);
}

TEST_F(SingleTetra, EdgeFilterSkipsFacesHoldingBothEndsWhenThereIsNoCentre) {
  TetMesherRegion* r = Region();
  TetMesherNode* e = m.Node(0.2, 0.2, 0.2);
  EXPECT_EQ(RegionAcceptsNode(r, e), 1);
  const double all = r->worstRatio;
  TetMesherEdgeKey key{a, b};
  r->edge = &key;  // skips the faces opposite c and d
  EXPECT_EQ(RegionAcceptsNode(r, e), 1);
  TetMesherNode* f0[3] = {b, d, c};  // the face opposite a
  TetMesherNode* f1[3] = {a, c, d};  // the face opposite b
  const double expect = std::max(TetraAspectRatio(f0[0]->xyz, f0[1]->xyz, f0[2]->xyz, e->xyz),
                                 TetraAspectRatio(f1[0]->xyz, f1[1]->xyz, f1[2]->xyz, e->xyz));
  EXPECT_NEAR(r->worstRatio, expect, 1e-12 * expect);
  EXPECT_LE(r->worstRatio, all);
  FreeRegion(r);
}

TEST_F(SingleTetra, FillSkipsFacesOfTheCentreExceptAtStage36) {
  struct Case {
    int stage;
    bool centre;
    int tetras;
  } cases[] = {{5, false, 4}, {5, true, 1}, {36, true, 4}};
  for (const Case& k : cases) {
    EditModel local;
    TetMesherNode* p = local.Node(0, 0, 0);
    TetMesherNode* q = local.Node(1, 0, 0);
    TetMesherNode* s = local.Node(0, 1, 0);
    TetMesherNode* u = local.Node(0, 0, 1);
    local.Tetra(p, q, s, u);
    const double volume = local.Volume();
    TetMesherNode* mid = local.Node(0.25, 0.25, 0.25);
    local.model->stage = k.stage;
    TetMesherRegion* r = RegionOfNodeBall(p);
    if (k.centre) r->centre = p;
    EXPECT_EQ(FillRegionFromNode(local.model, r, mid), 1);
    FreeRegion(r);
    EXPECT_EQ(local.model->tetraCount, k.tetras) << k.stage << " " << k.centre;
    EXPECT_EQ(local.Violations(), "");
    if (k.tetras == 4) {
      EXPECT_LT(Relative(local.Volume(), volume), 1e-12);
    }
  }
}

TEST_F(SingleTetra, PointTestStopsAtTheBoundAndRefusesPointsNearAFacePlane) {
  m.params.skipPointAspectLimit = 1;
  TetMesherRegion* r = Region();
  ComputeRegionFaceNormals(r);
  ASSERT_EQ(r->normalsReady, 1);
  // Close to the face opposite a, which comes last in the face list: its
  // tetrahedron is the flattest, the first face's is not.
  const double p[3] = {0.33, 0.33, 0.33};
  const TetMesherCavityFace* first = static_cast<const TetMesherCavityFace*>(r->faces->item);
  const double firstRatio =
      TetraAspectRatio(first->nodes[0]->xyz, first->nodes[1]->xyz, first->nodes[2]->xyz, p);
  r->bound = 0.0;
  ASSERT_EQ(RegionAcceptsPoint(r, nullptr, p), 1);
  const double worst = r->worstRatio;
  ASSERT_GT(worst, firstRatio);
  r->bound = firstRatio * 0.5;
  ASSERT_EQ(RegionAcceptsPoint(r, nullptr, p), 1);
  EXPECT_DOUBLE_EQ(r->worstRatio, firstRatio);

  // Inside, but within the merge distance of the plane of the face opposite d.
  r->bound = 0.0;
  const double h = m.model->surface->mergeDistance;
  const double near[3] = {0.2, 0.2, 0.5 * h};
  const double clear[3] = {0.2, 0.2, 2.0 * h};
  EXPECT_EQ(RegionAcceptsPoint(r, nullptr, near), 0);
  EXPECT_DOUBLE_EQ(r->worstRatio, firstRatio);  // a refusal leaves it
  EXPECT_EQ(RegionAcceptsPoint(r, nullptr, clear), 1);
  // Without the normals the insertion test judges: outside points fail too.
  const double outside[3] = {0.6, 0.6, 0.6};
  EXPECT_EQ(RegionAcceptsPoint(r, nullptr, outside), 0);
  r->normalsReady = 0;
  EXPECT_EQ(RegionAcceptsPoint(r, nullptr, outside), 0);
  EXPECT_EQ(RegionAcceptsPoint(r, nullptr, clear), 1);
  // A surface node's own faces are skipped: d joined to the face opposite
  // it only.
  TetMesherNode* on = d;
  on->depth = 0;
  EXPECT_EQ(RegionAcceptsPoint(r, on, d->xyz), 1);
  EXPECT_DOUBLE_EQ(r->worstRatio, t->aspectRatio);
  FreeRegion(r);
}

TEST(Regions, FiveTetraCubeBoundaryIsTheCubeSurface) {
  EditModel m;
  FiveTetraCube(m.model);
  TetMesherCell* list = nullptr;
  for (TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next)
    list = PushCell(m.model->pool, t, list);
  TetMesherRegion* r = RegionOfTetraList(m.model, list);
  FreeCells(list);
  EXPECT_EQ(r->tetraCount, 5);
  EXPECT_EQ(ListLength(r->faces), 12);
  EXPECT_EQ(ListLength(r->nodes), 8);
  EXPECT_EQ(EdgeSet(r).size(), 18u);  // 12 cube edges and a diagonal per side
  EXPECT_EQ(ListLength(r->edges), 18);
  FreeRegion(r);
}

TEST(Regions, BallAndShellRegionsListTheirFacesAndRing) {
  EditModel m;
  m.RandomDelaunay(60, 7);
  TetMesherNode* inner = nullptr;
  for (TetMesherNode* n = m.model->nodes; n != nullptr && inner == nullptr; n = n->next)
    if (m.IsInterior(n)) inner = n;
  ASSERT_NE(inner, nullptr);
  const int ball = m.TetraCountAt(inner);

  TetMesherRegion* r = NodeBallRegion(inner);
  EXPECT_EQ(r->tetraCount, ball);
  EXPECT_EQ(ListLength(r->faces), ball);
  double worst = 0;
  for (const TetMesherCell* c = inner->tetras; c != nullptr; c = c->next)
    worst = std::max(worst, static_cast<TetMesherTetra*>(c->item)->aspectRatio);
  EXPECT_EQ(r->worstRatio, worst);
  // A closed ball: its boundary is a triangulated sphere, V - E + F = 2 with
  // E = 3F / 2.
  EXPECT_EQ(ListLength(r->nodes), 2 + ball / 2);
  FreeRegionShallow(r);

  TetMesherNode* lonely = m.Node(0.5, 0.5, 0.5);
  r = NodeBallRegion(lonely);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->faces, nullptr);
  EXPECT_EQ(r->worstRatio, 0.0);
  FreeRegionShallow(r);

  // An interior edge: its ring has as many nodes as its shell has tetrahedra.
  const TetMesherTetra* t = static_cast<const TetMesherTetra*>(inner->tetras->item);
  TetMesherNode* other = t->nodes[0] != inner ? t->nodes[0] : t->nodes[1];
  for (int noRing : {0, 1}) {
    r = EdgeShellRegion(inner, other, noRing);
    int shell = 0;
    for (const TetMesherCell* c = inner->tetras; c != nullptr; c = c->next)
      shell += TetraHasNode(static_cast<TetMesherTetra*>(c->item), other);
    EXPECT_EQ(r->tetraCount, shell);
    EXPECT_EQ(ListLength(r->faces), 2 * shell);
    EXPECT_EQ(ListLength(r->nodes), noRing ? 0 : (m.IsInterior(other) ? shell : ListLength(r->nodes)));
    std::set<const void*> distinct;
    for (const TetMesherCell* c = r->nodes; c != nullptr; c = c->next) distinct.insert(c->item);
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(ListLength(r->nodes)));
    EXPECT_EQ(distinct.count(inner) + distinct.count(other), 0u);
    FreeRegionShallow(r);
  }
  EXPECT_EQ(m.Violations(), "");
}

TEST(Regions, RefillOfABallFromItsCentreKeepsTheVolume) {
  EditModel m;
  m.RandomDelaunay(80, 11);
  const double volume = m.Volume();
  int refilled = 0;
  for (TetMesherNode* n = m.model->nodes; n != nullptr && refilled < 10; n = n->next) {
    if (!m.IsInterior(n)) continue;
    const int ball = m.TetraCountAt(n);
    TetMesherRegion* r = RegionOfNodeBall(n);
    ASSERT_EQ(RegionStarShapedFrom(r, n), 1);
    ASSERT_EQ(RegionAcceptsNode(r, n), 1);
    EXPECT_EQ(FillRegionFromNode(m.model, r, n), 1);
    FreeRegion(r);
    EXPECT_EQ(m.TetraCountAt(n), ball);
    EXPECT_EQ(m.Violations(), "");
    EXPECT_LT(Relative(m.Volume(), volume), 1e-12);
    ++refilled;
  }
  EXPECT_EQ(refilled, 10);
}

TEST(Regions, StarTestRefusesANodeOutsideTheRegion) {
  EditModel m;
  m.RandomDelaunay(40, 3);
  TetMesherNode* inner = nullptr;
  for (TetMesherNode* n = m.model->nodes; n != nullptr && inner == nullptr; n = n->next)
    if (m.IsInterior(n)) inner = n;
  TetMesherRegion* r = RegionOfNodeBall(inner);
  EXPECT_EQ(RegionStarShapedFrom(r, nullptr), 0);
  EXPECT_EQ(RegionStarShapedFrom(r, m.model->boxCorners[0]), 0);
  EXPECT_EQ(RegionAcceptsNode(r, m.model->boxCorners[0]), 0);
  FreeRegion(r);
}

TEST(Regions, FailedAllocationLeavesTheFillUndone) {
  EditModel m;
  m.RandomDelaunay(30, 5);
  TetMesherNode* inner = nullptr;
  for (TetMesherNode* n = m.model->nodes; n != nullptr && inner == nullptr; n = n->next)
    if (m.IsInterior(n)) inner = n;
  TetMesherRegion* r = RegionOfNodeBall(inner);
  const std::string before = m.Digest();
  const long live = m.model->pool->LiveRecords();
  m.model->pool->FailAllocation(2);  // the second new tetrahedron
  EXPECT_EQ(FillRegionFromNode(m.model, r, inner), 0);
  EXPECT_EQ(m.Digest(), before);
  EXPECT_EQ(m.model->pool->LiveRecords(), live);
  m.model->pool->FailAllocation(0);
  FreeRegion(r);
  m.model->pool->FailAllocation(1);
  EXPECT_EQ(CreateRegion(m.model), nullptr);
  m.model->pool->FailAllocation(1);
  EXPECT_EQ(RegionOfNodeBall(inner), nullptr);
  m.model->pool->FailAllocation(0);
}

// A surface node that insertion left out, on an edge, on a face or inside a
// tetrahedron of the five-tetrahedron cube: the recovery splits or refills.
TEST(Regions, RecoveryOfMissingNodesSplitsOrRefillsTheHolder) {
  struct Case {
    const char* where;
    double xyz[3];
    int added;  // tetrahedra gained
  } cases[] = {
      {"cube edge", {0.5, 1.0, 0.0}, 1},            // edge 0-1 of one tetrahedron
      {"side diagonal", {0.5, 1.0, 0.5}, 3},        // the diagonal 0-5 of three
      {"hull face", {0.0, 0.7, 0.5}, 2},            // face (0, 4, 6)
      {"inner face", {1. / 3, 2. / 3, 2. / 3}, 4},  // face (0, 5, 6) between two
      {"inside", {0.2, 0.8, 0.6}, 3},
      {"centre", {0.5, 0.5, 0.5}, 3},  // inside the middle tetrahedron
  };
  for (const Case& k : cases) {
    EditModel m;
    m.model->surface->mergeDistance = 1e-6;
    std::vector<TetMesherNode*> n = FiveTetraCube(m.model);
    m.model->lastNodeId = 7;
    const double volume = m.Volume();
    TetMesherNode* x = m.Node(k.xyz[0], k.xyz[1], k.xyz[2]);
    CreateSurfaceTriangle(m.model->surface, x, n[0], n[2]);
    EXPECT_EQ(RecoverMissingNodes(m.model), 1) << k.where;
    EXPECT_NE(x->tetras, nullptr) << k.where;
    EXPECT_EQ(m.model->tetraCount, 5 + k.added) << k.where;
    EXPECT_EQ(m.Violations(), "") << k.where;
    EXPECT_LT(Relative(m.Volume(), volume), 1e-12) << k.where;
  }
}

}  // namespace
