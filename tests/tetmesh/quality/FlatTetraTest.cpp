// Removal of flat tetrahedra at the surface and the refinement near inlets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/quality/FlatTetras.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// Faults of the surface against the hull of the live tetrahedra: a hull face
// without a triangle, a triangle that is no hull face, a triangle that does
// not face away from its tetrahedron.
std::string HullFaults(const TetMesherModel* model) {
  // The hull comes from the neighbour links of the tetrahedra and the other set from the surface
  // triangles, so an edit that updates only one of the two shows up. An empty result means they
  // agree.
  std::set<std::array<int, 3>> hull;
  std::string out;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    for (int k = 0; k < 4; ++k) {
      if (t->neighbours[k] != nullptr) continue;
      TetMesherNode* f[3];
      TetMesherTetraFaceNodes(t, k, f);
      std::array<int, 3> key = {f[0]->id, f[1]->id, f[2]->id};
      // Sorted ids make the key independent of corner order, so the facing of a triangle has to be
      // tested separately below.
      std::sort(key.begin(), key.end());
      hull.insert(key);
    }
  std::set<std::array<int, 3>> seen;
  for (const TetMesherTriangle* tr = model->surface->triangles; tr != nullptr; tr = tr->next) {
    std::array<int, 3> key = {tr->nodes[0]->id, tr->nodes[1]->id, tr->nodes[2]->id};
    std::sort(key.begin(), key.end());
    seen.insert(key);
    if (hull.count(key) == 0) {
      out += "triangle off the hull; ";
      continue;
    }
    // A tetrahedron that holds the triangle is listed at each of its corners, so the list of the
    // first corner is enough.
    for (const TetMesherCell* c = tr->nodes[0]->tetras; c != nullptr; c = c->next) {
      const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
      const TetMesherNode* d = nullptr;
      int shared = 0;
      for (const TetMesherNode* n : t->nodes)
        if (n == tr->nodes[0] || n == tr->nodes[1] || n == tr->nodes[2]) ++shared;
        else d = n;
      // A positive volume means that d lies behind the triangle. Zero is reported too, so a
      // completely flat tetrahedron at the hull fails here.
      if (shared == 3 && TetraSignedVolume(tr->nodes[0]->xyz, tr->nodes[1]->xyz, tr->nodes[2]->xyz, d->xyz) <= 0.0)
        out += "triangle facing inwards; ";
    }
  }
  if (seen != hull) out += "hull face without triangle; ";
  return out;
}

TEST(FlatTetras, NothingMarkedMeansNoMessageAndStatesUntouched) {
  MessageCapture capture;
  EditModel m;
  m.params.verbose = 1;
  m.RandomDelaunay(30, 4);
  int k = 0;
  // Tetrahedra 0, 3, 6 and so on get state 5, so the pass meets non-zero states that must not
  // count as marks at either stage.
  for (TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next) t->state = (k++ % 3 == 0) ? 5 : 0;
  const std::string before = m.Digest();
  for (int stage : {32, 34}) {
    m.model->stage = stage;
    RemoveFlatTetras(m.model);
  }
  EXPECT_EQ(m.Digest(), before);
  EXPECT_TRUE(CapturedMessages().empty());
}

TEST(FlatTetras, TwoCoplanarSurfaceFacesGetTheOtherDiagonal) {
  EditModel m;
  m.model->stage = 32;
  TetMesherNode* P3 = m.Node(0, 0, 0);
  TetMesherNode* P4 = m.Node(1, 1, 0);
  // S-P2 passes 0.004 above P3-P4 where the two cross at (0.5, 0.5), so T is a sliver between
  // them. The two tetrahedra with apex cover its upper faces, which leaves the two faces at P3-P4
  // on the hull.
  TetMesherNode* S = m.Node(1, 0, 0.004);
  TetMesherNode* P2 = m.Node(0, 1, 0.004);
  TetMesherNode* apex = m.Node(0.5, 0.5, 1);
  TetMesherTetra* T = m.Tetra(S, P2, P3, P4);
  m.Tetra(S, P2, P4, apex);
  m.Tetra(S, P2, P3, apex);
  ASSERT_EQ(RebuildSurfaceFromTetras(m.model), 1);
  // The surface runs over the diagonal S-P2: the mesh's P3-P4 is an inner
  // edge, and T's two hull faces have no triangles yet.
  FreeSurfaceTriangle(m.model->surface, FindTriangleWithEdge(P3, P4, S));
  FreeSurfaceTriangle(m.model->surface, FindTriangleWithEdge(P3, P4, P2));
  ASSERT_EQ(NodesShareTriangle(P3, P4), 0);
  const double volume = m.Volume();
  EXPECT_EQ(CollapseFlatTetra(m.model, T), 1);
  EXPECT_EQ(m.model->tetraCount, 2);
  EXPECT_EQ(NodesShareTriangle(P3, P4), 0);
  EXPECT_NE(FindTriangleWithEdge(S, P2, P3), nullptr);
  EXPECT_NE(FindTriangleWithEdge(S, P2, P4), nullptr);
  EXPECT_EQ(HullFaults(m.model), "");
  EXPECT_EQ(m.Violations(), "");
  // The volume of T is lost: its opposite edges S-P2 and P3-P4 are both sqrt(2) long, at right
  // angles and 0.004 apart, which gives 2 * 0.004 / 6, about 0.0013.
  EXPECT_LT(m.Volume(), volume);
  // Folded: the second pair no longer lies flat, and nothing changes.
  EditModel n;
  n.model->stage = 32;
  TetMesherNode* q3 = n.Node(0, 0, 0);
  TetMesherNode* q4 = n.Node(1, 1, 0);
  // Raising the diagonal from 0.004 to 0.2 increases the bend between the two faces that meet at
  // it from about 0.65 to about 32 degrees.
  TetMesherNode* s = n.Node(1, 0, 0.2);
  TetMesherNode* q2 = n.Node(0, 1, 0.2);
  TetMesherNode* top = n.Node(0.5, 0.5, 1);
  TetMesherTetra* U = n.Tetra(s, q2, q3, q4);
  n.Tetra(s, q2, q4, top);
  n.Tetra(s, q2, q3, top);
  RebuildSurfaceFromTetras(n.model);
  FreeSurfaceTriangle(n.model->surface, FindTriangleWithEdge(q3, q4, s));
  FreeSurfaceTriangle(n.model->surface, FindTriangleWithEdge(q3, q4, q2));
  const std::string before = n.Digest();
  EXPECT_EQ(CollapseFlatTetra(n.model, U), 0);
  EXPECT_EQ(n.Digest(), before);
}

TEST(FlatTetras, ThreeSurfaceFacesAroundANodeCollapseToTheInnerFace) {
  EditModel m;
  m.model->stage = 32;
  TetMesherNode* q1 = m.Node(0, 0, 0);
  TetMesherNode* q2 = m.Node(1, 0, 0);
  TetMesherNode* q3 = m.Node(0, 1, 0);
  // P lies 0.002 below q1-q2-q3, so the three faces of T at P are on the hull and the fourth is
  // shared with the other tetrahedron.
  TetMesherNode* P = m.Node(0.3, 0.3, -0.002);
  TetMesherNode* apex = m.Node(0.3, 0.3, 1);
  TetMesherTetra* T = m.Tetra(q1, q2, q3, P);
  m.Tetra(q1, q2, q3, apex);
  ASSERT_EQ(RebuildSurfaceFromTetras(m.model), 1);
  EXPECT_EQ(CollapseFlatTetra(m.model, T), 1);
  EXPECT_EQ(m.model->tetraCount, 1);
  // T was the only tetrahedron at P. The node loses its triangles but keeps its surface kind.
  EXPECT_EQ(P->triangles, nullptr);
  EXPECT_EQ(P->kind, kNodeSurface);
  // There were six triangles, three at P and three at apex. Those at P give way to one on the
  // inner face: 6 - 3 + 1 = 4.
  EXPECT_EQ(m.model->surface->triangleCount, 4);
  EXPECT_EQ(HullFaults(m.model), "");
  EXPECT_EQ(m.Violations(), "");
}

TEST(FlatTetras, ACapOverASurfaceFaceSplitsThatTriangle) {
  EditModel m;
  m.model->stage = 32;
  m.model->surface->flatAngle = 0.05;
  TetMesherNode* a = m.Node(0, 0, 0);
  TetMesherNode* b = m.Node(1, 0, 0);
  TetMesherNode* c = m.Node(0, 1, 0);
  // P sits just above the inside of a-b-c, so T has a single hull face. Without T the surface runs
  // over P, and three triangles tilted by about 0.007 radians replace a-b-c.
  TetMesherNode* P = m.Node(0.3, 0.3, 0.002);
  TetMesherNode* d = m.Node(0.3, 0.3, 1);
  TetMesherTetra* T = m.Tetra(a, b, c, P);
  m.Tetra(a, b, P, d);
  m.Tetra(b, c, P, d);
  m.Tetra(c, a, P, d);
  ASSERT_EQ(RebuildSurfaceFromTetras(m.model), 1);
  ASSERT_EQ(HullFaults(m.model), "");
  EXPECT_EQ(CollapseFlatTetra(m.model, T), 1);
  EXPECT_EQ(m.model->tetraCount, 3);
  EXPECT_EQ(HullFaults(m.model), "");
  EXPECT_EQ(m.Violations(), "");
}

TEST(InletRegions, WithoutInletNodesOnlyTheHeaderGoesOut) {
  MessageCapture capture;
  EditModel m;
  m.params.verbose = 0;
  m.RandomDelaunay(20, 2);
  // Cleared first so that the last loop proves the call sets the flag even without inlets. The
  // digest stays equal although the flag changes, so it cannot replace that loop.
  for (TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next) t->inMatchedRegion = 0;
  const std::string before = m.Digest();
  RefineInletRegions(m.model);
  EXPECT_EQ(CapturedMessages(), (std::vector<std::string>{"Refine inlet regions...\n"}));
  EXPECT_EQ(m.Digest(), before);
  for (const TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next) EXPECT_EQ(t->inMatchedRegion, 1);
}

TEST(InletRegions, InletNodesGetANodeTowardsTheirDeeperNeighbour) {
  MessageCapture capture;
  EditModel m;
  m.params.verbose = 0;
  m.CubeMesh(30, 5, 9);
  RefreshSurfaceAndSizes(m.model);
  int inlets = 0;
  for (TetMesherNode* n = m.model->nodes; n != nullptr && inlets < 4; n = n->next)
    if (n->depth == 0 && n->xyz[2] == 0.0 && n->tetras != nullptr) {
      // This value is what makes a node an inlet here; the last loop finds the nodes again by it.
      n->sizeLock = 2;
      ++inlets;
    }
  ASSERT_EQ(inlets, 4);
  const double volume = m.Volume();
  const int stage = m.model->stage;
  const int nodes = m.model->nodeCount;
  RefineInletRegions(m.model);
  ASSERT_EQ(CapturedMessages().size(), 2u);
  EXPECT_EQ(CapturedMessages()[0], "Refine inlet regions...\n");
  const int inserted = m.model->nodeCount - nodes;
  EXPECT_GT(inserted, 0);
  EXPECT_EQ(CapturedMessages()[1], "Inserted internal nodes near inlets: " + std::to_string(inserted) + "\n");
  EXPECT_EQ(m.model->stage, stage);
  EXPECT_EQ(m.Violations(), "");
  // New nodes only subdivide the inside of the cube, so the volume may differ by rounding alone.
  EXPECT_NEAR(m.Volume(), volume, 1e-9 * volume);
  for (const TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next)
    if (n->sizeLock == 2) {
      EXPECT_NE(n->opposite, nullptr);
    }
}

}  // namespace
