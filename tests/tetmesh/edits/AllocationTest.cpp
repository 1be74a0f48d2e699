// Running out of memory: every edit allocates what it will register before
// it changes anything, so an allocation that fails on the way in gives 0
// with the mesh exactly as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tetmesh/edits/MeshEdits.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/edits/SurfaceEdits.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/edits/TetraSplits.h"
#include "tetmesh/edits/TetraSwaps.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// The first interior node of the mesh and one of its interior neighbours.
struct Target {
  TetMesherNode* node = nullptr;
  TetMesherNode* other = nullptr;
  TetMesherTetra* tetra = nullptr;
  int face = -1;  // a face of tetra with a neighbour
};

Target FindTarget(const EditModel& m) {
  Target t;
  // The loop ends at the first match, so the target depends only on the list order, which the
  // fixed seeds repeat on each rebuild.
  for (TetMesherNode* n = m.model->nodes; n != nullptr && t.node == nullptr; n = n->next)
    if (n->triangles == nullptr && m.IsInterior(n)) t.node = n;
  // Without an interior node the pointers stay null and face stays -1.
  if (t.node == nullptr) return t;
  t.tetra = static_cast<TetMesherTetra*>(t.node->tetras->item);
  // There is no break, so the last corner other than the node wins.
  for (TetMesherNode* x : t.tetra->nodes)
    if (x != t.node) t.other = x;
  // Just one k can match, the slot that holds the node; face stays -1 if there is no neighbour
  // across that face.
  for (int k = 0; k < 4; ++k)
    if (t.tetra->neighbours[k] != nullptr && t.tetra->nodes[k] == t.node) t.face = k;
  return t;
}

enum Fixture { kRandom, kCube, kCaps, kThreeShell };

// Two flat caps on one triangle (whose swap is wanted at every stage), or
// three tetrahedra around the edge of nodes 1 and 2.
void Build(EditModel& m, Fixture f) {
  if (f == kRandom) m.RandomDelaunay(40, 13);
  if (f == kCube) m.CubeMesh(20, 4, 13);
  if (f == kCaps) {
    TetMesherNode* a = m.Node(0, 0, 0);
    TetMesherNode* b = m.Node(1, 0, 0);
    TetMesherNode* c = m.Node(0, 1, 0);
    // Both caps use the triangle a, b, c, with their fourth nodes only 0.05 above and below its
    // plane.
    m.Tetra(a, b, c, m.Node(0.3, 0.3, 0.05));
    m.Tetra(a, b, c, m.Node(0.3, 0.3, -0.05));
  }
  if (f == kThreeShell) {
    TetMesherNode* c1 = m.Node(0, 0, -1);
    TetMesherNode* c2 = m.Node(0, 0, 1);
    TetMesherNode* p0 = m.Node(1, 0, 0);
    TetMesherNode* p1 = m.Node(-0.5, 0.9, 0);
    TetMesherNode* p2 = m.Node(-0.5, -0.9, 0);
    // Each tetrahedron holds the edge c1-c2 and two consecutive ring nodes; the last one goes back
    // to p0 and closes the ring.
    m.Tetra(c1, c2, p0, p1);
    m.Tetra(c1, c2, p1, p2);
    m.Tetra(c1, c2, p2, p0);
  }
}

struct Edit {
  const char* name;
  Fixture fixture;
  // Gives 1 when the edit went through; other results count as a refusal in the loop below.
  std::function<int(EditModel&, const Target&)> run;
};

// Each round builds the same mesh afresh and makes a later allocation fail, so the failure moves
// step by step through the edit until nothing in its way is refused. The rounds before that must
// leave the mesh, its edge count and its edge records as they were.
TEST(Allocation, AFailureOnTheWayInLeavesTheMeshUnchanged) {
  const Edit edits[] = {
      {"fill", kRandom,
       [](EditModel& m, const Target& t) {
         TetMesherRegion* r = RegionOfNodeBall(t.node);
         // Building the region allocates too, so a failure there is reported as a refused edit.
         if (r == nullptr) return 0;
         const int done = FillRegionFromNode(m.model, r, t.node);
         // The region belongs to this lambda and is freed whether or not the filling worked.
         FreeRegion(r);
         return done;
       }},
      {"two-to-three swap", kCaps,
       [](EditModel& m, const Target&) {
         // The two caps are the only tetrahedra of this fixture, so the first two in the list are
         // the pair that shares the face.
         return SwapFace23(m.model, m.model->tetras, m.model->tetras->next);
       }},
      {"edge split", kRandom,
       [](EditModel& m, const Target& t) {
         double p[3];
         for (int i = 0; i < 3; ++i) p[i] = (t.node->xyz[i] + t.other->xyz[i]) / 2;
         TetMesherNode* n = TetMesherCreateNode(m.model, p, ++m.model->lastNodeId);
         // A refused node allocation gives 0 just like a refused split, so the loop can treat both
         // alike.
         return n == nullptr ? 0 : SplitEdge(m.model, t.node, t.other, n);
       }},
      {"face split", kRandom,
       [](EditModel& m, const Target& t) {
         TetMesherNode* f[3];
         TetMesherTetraFaceNodes(t.tetra, t.face, f);
         double p[3];
         for (int i = 0; i < 3; ++i) p[i] = (f[0]->xyz[i] + f[1]->xyz[i] + f[2]->xyz[i]) / 3;
         TetMesherNode* n = TetMesherCreateNode(m.model, p, ++m.model->lastNodeId);
         return n == nullptr ? 0 : SplitFace(m.model, t.tetra, t.face, n);
       }},
      {"edge removal", kThreeShell,
       [](EditModel& m, const Target&) {
         // Build makes c1, c2, p0, p1, p2, so the list runs p2, p1, p0, c2, c1: three steps from
         // the head reach c2, and its next is c1.
         TetMesherNode* c2 = m.model->nodes->next->next->next;  // the nodes run newest first
         return RemoveEdgeByBestNode(m.model, c2->next, c2);
       }},
      {"interior merge", kRandom,
       [](EditModel& m, const Target& t) { return MergeInternalNode(m.model, t.node); }},
      {"node on a surface edge", kCube,
       [](EditModel& m, const Target&) {
         const TetMesherTriangle* tri = m.model->surface->triangles;
         double p[3];
         for (int i = 0; i < 3; ++i) p[i] = (tri->nodes[0]->xyz[i] + tri->nodes[1]->xyz[i]) / 2;
         // The insertion returns the new node, turned here into the 1 or 0 that the other edits
         // give.
         return InsertNodeOnEdge(m.model, tri->nodes[0], tri->nodes[1], p) != nullptr ? 1 : 0;
       }},
      {"surface flip", kCube,
       [](EditModel& m, const Target&) {
         const TetMesherTriangle* tri = m.model->surface->triangles;
         return FlipSurfaceEdge(m.model->surface, tri->nodes[0], tri->nodes[1]);
       }},
      {"surface triangle split", kCube,
       [](EditModel& m, const Target&) {
         TetMesherTriangle* tri = m.model->surface->triangles;
         double p[3];
         for (int i = 0; i < 3; ++i)
           p[i] = (tri->nodes[0]->xyz[i] + tri->nodes[1]->xyz[i] + tri->nodes[2]->xyz[i]) / 3;
         TetMesherNode* n = TetMesherCreateNode(m.model, p, ++m.model->lastNodeId);
         return n == nullptr ? 0 : SplitSurfaceTriangle(m.model->surface, tri, n);
       }},
  };
  for (const Edit& e : edits) {
    // Fail the n-th allocation for n = 1, 2, ... until the edit goes through.
    int refusals = 0;
    bool through = false;
    // The bound of 200 only ends the loop for an edit that never succeeds; such an edit fails the
    // last check below.
    for (long n = 1; n < 200 && !through; ++n) {
      EditModel m;
      Build(m, e.fixture);
      // The hand-made fixtures have edits that ignore the target, so an empty one will do.
      const Target t = e.fixture == kRandom || e.fixture == kCube ? FindTarget(m) : Target{};
      const std::string before = m.Digest();
      const std::string edgesBefore = m.EdgeRecordViolations();
      const int edgeCount = m.model->surface->edgeCount;
      // Set after Build and the digests, so that the refusal strikes the edit and not the making
      // of the fixture.
      m.model->pool->FailAllocation(n);
      const int done = e.run(m, t);
      // Switched off before the checks, which should not run into a refusal themselves.
      m.model->pool->FailAllocation(0);
      through = done == 1;
      if (through) {
        // A finished edit is meant to change the mesh, so only its validity is checked, not the
        // digest.
        EXPECT_EQ(m.Violations(), "") << e.name;
        break;
      }
      ++refusals;
      EXPECT_EQ(m.Digest(), before) << e.name << ", allocation " << n;
      EXPECT_EQ(m.Violations(), "") << e.name << ", allocation " << n;
      EXPECT_EQ(m.model->surface->edgeCount, edgeCount) << e.name;
      EXPECT_EQ(m.EdgeRecordViolations(), edgesBefore) << e.name;
    }
    // Shows that failures really reached the edit: one that first goes through at n = 4 has 3
    // refusals, while one that succeeds at n = 1 was never put to the test.
    EXPECT_GT(refusals, 0) << e.name;
    EXPECT_TRUE(through) << e.name << " never went through";
  }
}

}  // namespace
