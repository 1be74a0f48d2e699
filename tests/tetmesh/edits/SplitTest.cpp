// Edge and face splits: the tetrahedra around an edge or a face cut at a
// node, the measures that judge a split point, and the removal of a flat
// tetrahedron by splitting two of its opposite edges.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/edits/TetraSplits.h"
#include "tetmesh/edits/TetraSwaps.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// The edge c1-c2 on the z axis held by five tetrahedra around a regular
// pentagon in the plane z = 0.
struct FiveShell {
  FiveShell() {
    c1 = m.Node(0, 0, -1);
    c2 = m.Node(0, 0, 1);
    for (int i = 0; i < 5; ++i) {
      const double a = 2 * M_PI * i / 5;
      ring.push_back(m.Node(std::cos(a), std::sin(a), 0));
    }
    // The index wraps with % 5, so the last tetrahedron joins ring 4 to ring 0 and the fan closes.
    // That makes c1-c2 an inner edge, with all five tetrahedra holding both of its ends.
    for (int i = 0; i < 5; ++i) m.Tetra(c1, c2, ring[i], ring[(i + 1) % 5]);
  }
  EditModel m;
  TetMesherNode *c1, *c2;
  std::vector<TetMesherNode*> ring;
};

// Walks the model's whole tetrahedron list and counts those that hold every given node, in
// whatever order they store them. An empty node list would count every tetrahedron.
int TetrasWith(const EditModel& m, std::vector<const TetMesherNode*> nodes) {
  int count = 0;
  for (const TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next) {
    bool all = true;
    for (const TetMesherNode* n : nodes) all = all && TetraHasNode(t, n);
    count += all;
  }
  return count;
}

TEST(Splits, EdgeOfFiveTetrasBecomesTenPairedAcrossTheRingFaces) {
  FiveShell s;
  const double volume = s.m.Volume();
  // Off the middle but still on the edge, so the lower and upper halves differ in size while their
  // volumes still add up to the old total.
  TetMesherNode* mid = s.m.Node(0, 0, 0.1);
  const int lastTetra = s.m.model->lastTetraId;
  ASSERT_EQ(SplitEdge(s.m.model, s.c1, s.c2, mid), 1);
  EXPECT_EQ(s.m.model->tetraCount, 10);
  // The count grows by only five, but the ids advance by ten: each of the ten halves gets a fresh
  // id and none keeps the id of a tetrahedron it replaces.
  EXPECT_EQ(s.m.model->lastTetraId, lastTetra + 10);
  EXPECT_EQ(TetrasWith(s.m, {s.c1, s.c2}), 0);
  for (int i = 0; i < 5; ++i) {
    const TetMesherNode* p = s.ring[i];
    const TetMesherNode* q = s.ring[(i + 1) % 5];
    const TetMesherTetra* low = s.m.FindTetra(s.c1, mid, p, q);
    const TetMesherTetra* high = s.m.FindTetra(s.c2, mid, p, q);
    ASSERT_NE(low, nullptr);
    ASSERT_NE(high, nullptr);
    // The two halves of one old tetrahedron share the face (mid, p, q), so high must stand among
    // low's neighbours. The slot is left open, since it depends on low's node order.
    bool linked = false;
    for (const TetMesherTetra* nb : low->neighbours) linked = linked || nb == high;
    EXPECT_TRUE(linked) << i;
  }
  EXPECT_EQ(s.m.Violations(), "");
  EXPECT_LT(Relative(s.m.Volume(), volume), 1e-12);
  EXPECT_EQ(SplitEdge(s.m.model, s.c1, s.c2, mid), 0);  // the edge is gone
}

TEST(Splits, FaceSplitMakesThreeOnTheHullAndSixInside) {
  for (bool inner : {false, true}) {
    EditModel m;
    TetMesherNode* a = m.Node(0, 0, 0);
    TetMesherNode* b = m.Node(1, 0, 0);
    TetMesherNode* c = m.Node(0, 1, 0);
    TetMesherTetra* t = m.Tetra(a, b, c, m.Node(0.3, 0.3, 1));
    if (inner) m.Tetra(a, b, c, m.Node(0.3, 0.3, -1));
    const double volume = m.Volume();
    // Faces are named by the index of the node opposite them, so k is found by looking for the one
    // node of t that is not a, b or c.
    int k = 0;
    while (t->nodes[k] == a || t->nodes[k] == b || t->nodes[k] == c) ++k;
    TetMesherNode* x = m.Node(0.3, 0.3, 0);
    // The refusals, a null node and an index beyond 3, are tried before the real split because
    // that one replaces the tetrahedra on the face, after which t and k no longer describe it.
    EXPECT_EQ(SplitFace(m.model, t, k, nullptr), 0);
    EXPECT_EQ(SplitFace(m.model, t, 4, x), 0);
    ASSERT_EQ(SplitFace(m.model, t, k, x), 1);
    // Each tetrahedron on the face gives way to three, one for each side of the triangle: 1
    // becomes 3 on the hull, 2 become 6 inside. As x has the same count, every tetrahedron left
    // touches it.
    EXPECT_EQ(m.model->tetraCount, inner ? 6 : 3);
    EXPECT_EQ(m.TetraCountAt(x), inner ? 6 : 3);
    EXPECT_EQ(m.Violations(), "");
    EXPECT_LT(Relative(m.Volume(), volume), 1e-12);
  }
}

TEST(Splits, FaceRecordSplitNeedsExactlyOneApex) {
  EditModel m;
  TetMesherNode* a = m.Node(0, 0, 0);
  TetMesherNode* b = m.Node(1, 0, 0);
  TetMesherNode* c = m.Node(0, 1, 0);
  TetMesherNode* top = m.Node(0.3, 0.3, 1);
  TetMesherTetra* t = m.Tetra(a, b, c, top);
  m.Tetra(a, b, c, m.Node(0.3, 0.3, -1));
  TetMesherNode* x = m.Node(0.3, 0.3, 0);
  const std::string before = m.Digest();
  TetMesherCavityFace wrong{};
  wrong.nodes[0] = a;
  wrong.nodes[1] = b;
  wrong.nodes[2] = m.Node(5, 5, 5);  // two of t's nodes are off this face
  wrong.inside = t;
  EXPECT_EQ(SplitFaceWithNeighbour(m.model, &wrong, x), 0);
  // The node at (5, 5, 5) was made after the digest was taken, so this comparison relies on the
  // digest ignoring nodes that no tetrahedron uses.
  EXPECT_EQ(m.Digest(), before);
  int k = 0;
  while (t->nodes[k] != top) ++k;
  TetMesherCavityFace* face = MakeCavityFace(t, k);
  const double volume = m.Volume();
  EXPECT_EQ(SplitFaceWithNeighbour(m.model, face, x), 1);
  // The split does not take over the face record, so the caller gives it back to the pool.
  TetMesherPool::Release(face);
  EXPECT_EQ(m.model->tetraCount, 6);
  EXPECT_EQ(m.Violations(), "");
  EXPECT_LT(Relative(m.Volume(), volume), 1e-12);
}

TEST(Splits, EdgeSplitPointMustStayClearOfEveryFacePlane) {
  FiveShell s;
  const double h = s.m.model->surface->mergeDistance;
  // The centre of the outer face (c2, ring 0, ring 1) and points just inside it.
  double centre[3], inward[3];
  for (int i = 0; i < 3; ++i) centre[i] = (s.c2->xyz[i] + s.ring[0]->xyz[i] + s.ring[1]->xyz[i]) / 3;
  const double len = std::sqrt(centre[0] * centre[0] + centre[1] * centre[1]);
  const double n[3] = {centre[0] / len, centre[1] / len, 0};
  // Depths are in units of the merge distance. Half of it is refused and twice it accepted, which
  // puts the limit somewhere between the two.
  struct Case {
    double depth;
    int result;
  } cases[] = {{0.0, 0}, {0.5, 0}, {2.0, 1}, {1e4, 1}};
  for (const Case& k : cases) {
    // The face's normal is not horizontal: measure the depth along it.
    double fn[3];
    UnitTriangleNormal(s.c2->xyz, s.ring[0]->xyz, s.ring[1]->xyz, fn);
    // Cosine of the angle between the face normal and the horizontal direction n. Dividing by it
    // turns a depth along the normal into a horizontal step: here it is about 0.777, so a depth of
    // 2h needs a step of about 2.57h.
    const double along = std::fabs(fn[0] * n[0] + fn[1] * n[1] + fn[2] * n[2]);
    for (int i = 0; i < 3; ++i) inward[i] = centre[i] - n[i] * k.depth * h / along;
    // No accepted ratio can be negative, so a value left unwritten fails the check below.
    double worst = -1;
    EXPECT_EQ(EdgeSplitWorstRatio(s.m.model, s.c1, s.c2, inward, &worst), k.result) << k.depth;
    if (k.result == 1) {
      EXPECT_GT(worst, 1.0);
    }
  }
  double worst = -1;
  const double mid[3] = {0, 0, 0};
  ASSERT_EQ(EdgeSplitWorstRatio(s.m.model, s.c1, s.c2, mid, &worst), 1);
  // The expected value is the largest ratio among the ten tetrahedra the split would make, each
  // joining mid to one end of the edge and two successive ring nodes.
  double expect = 0;
  for (int i = 0; i < 5; ++i)
    for (const TetMesherNode* end : {s.c1, s.c2})
      expect = std::max(expect, TetraAspectRatio(mid, end->xyz, s.ring[i]->xyz, s.ring[(i + 1) % 5]->xyz));
  EXPECT_NEAR(worst, expect, 1e-12 * expect);
  // Splitting c1-ring 0 at the origin: it lies in the plane of the face
  // (c1, c2, ring 1) that a new tetrahedron would join it to.
  EXPECT_EQ(EdgeSplitWorstRatio(s.m.model, s.c1, s.ring[0], mid, &worst), 0);
  EXPECT_EQ(EdgeSplitWorstRatio(s.m.model, s.ring[0], s.ring[2], mid, &worst), 0);  // no such edge
}

// A flat tetrahedron: the square (+-1, 0, 0), (0, +-1, 0) with the second
// diagonal lifted by e, optionally capped above at height top and below at
// depth bottom (0: no cap), so that its two diagonals are inner edges or
// hull edges.
struct Sliver {
  Sliver(double top, double bottom) {
    const double e = 0.05;
    t = m.Node(-1, 0, 0);
    u = m.Node(1, 0, 0);
    v = m.Node(0, -1, e);
    w = m.Node(0, 1, e);
    T = m.Tetra(t, u, v, w);
    if (top > 0) {
      // The cap height is measured from the lifted diagonal v-w. The two cap tetrahedra close the
      // ring around v-w together with T, which turns it into an inner edge; the lower cap does the
      // same for t-u.
      TetMesherNode* p = m.Node(0.1, 0.05, e + top);
      m.Tetra(p, v, w, t);
      m.Tetra(p, v, w, u);
    }
    if (bottom > 0) {
      TetMesherNode* q = m.Node(-0.05, 0.1, -bottom);
      m.Tetra(q, t, u, v);
      m.Tetra(q, t, u, w);
    }
    // Must follow the caps, because the surface is derived from the tetrahedra present at this
    // moment.
    RebuildSurfaceFromTetras(m.model);
    m.model->stage = 43;
  }
  EditModel m;
  TetMesherNode *t, *u, *v, *w;
  TetMesherTetra* T;
};

TEST(Splits, FlatTetraSplitNeverMakesATetraNearTheOldRatio) {
  enum Path { kRefused, kRemoval, kSplit };  // kSplit: a new node was made and used
  struct Case {
    const char* name;
    double top, bottom;
    Path path;
  } cases[] = {
      {"both diagonals inner", 1.0, 1.0, kRemoval},
      {"both inner, every option too flat", 0.01, 0.01, kRefused},
      {"one on the surface", 1.0, 0.0, kRemoval},
      {"one on the surface, low cap", 0.05, 0.0, kSplit},
      {"both on the surface", 0.0, 0.0, kRefused},
  };
  for (const Case& k : cases) {
    Sliver s(k.top, k.bottom);
    const double F = s.T->aspectRatio;
    ASSERT_GT(F, 10.0);
    // A value far from F, so that finding F there after the call proves the call itself set it,
    // even when it refuses the split.
    s.m.params.insertionAspectLimit = 1e6;
    const int lastTetra = s.m.model->lastTetraId;
    const int lastNode = s.m.model->lastNodeId;
    const std::string before = s.m.Digest();
    int i[4] = {};
    for (int j = 0; j < 4; ++j) {
      const TetMesherNode* n = s.T->nodes[j];
      // Inverts the node order: i[0] to i[3] become the positions of t, u, v and w in T. If T
      // stores v, t, w, u, then i is {1, 3, 0, 2}, and the call receives t-u and v-w as the
      // opposite edges.
      i[n == s.t ? 0 : n == s.u ? 1 : n == s.v ? 2 : 3] = j;
    }
    const int result = SplitOppositeEdges(s.m.model, s.T, i[0], i[1], i[2], i[3]);
    EXPECT_EQ(s.m.params.insertionAspectLimit, F) << k.name;
    EXPECT_EQ(s.m.Violations(), "") << k.name;
    for (const TetMesherTetra* q = s.m.model->tetras; q != nullptr; q = q->next)
      if (q->id > lastTetra) {
        EXPECT_LT(q->aspectRatio, 0.95 * F) << k.name;
      }
    Path path = kRefused;
    // Both successful ways return 1; only a split makes a node, so a higher last node id tells
    // them apart.
    if (result == 1) path = s.m.model->lastNodeId > lastNode ? kSplit : kRemoval;
    if (result == 1 && path == kRemoval) {
      bool kept = false;  // one of the two diagonals is gone
      for (const TetMesherCell* c = s.t->tetras; c != nullptr; c = c->next)
        kept = kept || TetraHasNode(static_cast<const TetMesherTetra*>(c->item), s.u);
      bool other = false;
      for (const TetMesherCell* c = s.v->tetras; c != nullptr; c = c->next)
        other = other || TetraHasNode(static_cast<const TetMesherTetra*>(c->item), s.w);
      EXPECT_FALSE(kept && other) << k.name;
    }
    EXPECT_EQ(path, k.path) << k.name;
    if (result == 0) {
      // The aspect limit has changed by now even on refusal, so the digest speaks for the mesh and
      // not for that parameter.
      EXPECT_EQ(s.m.Digest(), before) << k.name;
    }
  }
}

TEST(Splits, FailedAllocationLeavesSplitsUndone) {
  FiveShell s;
  // A point on the edge that could be split there, so the zeros below come from the failed
  // allocation. A refused split leaves mid unconnected, and the second round can use it again.
  TetMesherNode* mid = s.m.Node(0, 0, 0);
  const std::string before = s.m.Digest();
  for (long n : {1L, 7L}) {
    s.m.model->pool->FailAllocation(n);
    EXPECT_EQ(SplitEdge(s.m.model, s.c1, s.c2, mid), 0);
    EXPECT_EQ(s.m.Digest(), before);
  }
  s.m.model->pool->FailAllocation(0);
}

TEST(Splits, EdgeTetrasAndTheSurfaceEdgeAreSplitTogether) {
  EditModel m;
  m.CubeMesh(10, 5, 17);
  const TetMesherTriangle* T = m.model->surface->triangles;
  TetMesherNode* a = T->nodes[0];
  TetMesherNode* b = T->nodes[1];
  const double volume = m.Volume();
  // Collected before the split, while a-b still exists. The list stays the caller's, and its
  // length is needed afterwards for the expected count.
  TetMesherCell* shell = EdgeShellTetras(a, b);
  const int count = ListLength(shell);
  const int tetras = m.model->tetraCount;
  const int triangles = m.model->surface->triangleCount;
  TetMesherNode* n =
      m.Node((a->xyz[0] + b->xyz[0]) / 2, (a->xyz[1] + b->xyz[1]) / 2, (a->xyz[2] + b->xyz[2]) / 2);
  ASSERT_EQ(SplitEdgeTetras(m.model, shell, a, b, n), 1);
  FreeCells(shell);
  // Every tetrahedron around the edge is cut in two, so the total grows by the size of the shell;
  // a shell of four would become eight. On the surface the two triangles at the edge become four.
  EXPECT_EQ(m.model->tetraCount, tetras + count);
  EXPECT_EQ(m.model->surface->triangleCount, triangles + 2);
  EXPECT_EQ(m.Violations(), "");
  EXPECT_EQ(m.SurfaceViolations(true), "");
  EXPECT_EQ(m.EdgeRecordViolations(), "");
  EXPECT_LT(Relative(m.Volume(), volume), 1e-12);
}

}  // namespace
