// Face swaps, edge removal and node merges: each changes the mesh completely
// (volume kept, checker green) or leaves it exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/edits/TetraSwaps.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// Edges are not looked up as records: a and b count as joined when some tetrahedron in a's own
// cell list also holds b. An empty list gives false, so a node that has lost all its tetrahedra
// has no edges. Only a is dereferenced here, so a must not be null.
bool EdgeExists(const TetMesherNode* a, const TetMesherNode* b) {
  for (const TetMesherCell* c = a->tetras; c != nullptr; c = c->next)
    if (TetraHasNode(static_cast<const TetMesherTetra*>(c->item), b)) return true;
  return false;
}

// Two tetrahedra on the triangle (0,0,0), (1,0,0), (0,1,0), with apexes r
// above and s below.
struct TwoTetras {
  // Both tetrahedra take the face nodes in the same order although the apexes lie on opposite
  // sides of z = 0, so the two calls pass opposite orientations. The model holds nothing else,
  // which lets the tests compare whole-model counts and volumes.
  explicit TwoTetras(const double r[3], const double s[3]) {
    f0 = m.Node(0, 0, 0);
    f1 = m.Node(1, 0, 0);
    f2 = m.Node(0, 1, 0);
    top = m.Node(r[0], r[1], r[2]);
    bottom = m.Node(s[0], s[1], s[2]);
    A = m.Tetra(f0, f1, f2, top);
    B = m.Tetra(f0, f1, f2, bottom);
  }
  EditModel m;
  TetMesherNode *f0, *f1, *f2, *top, *bottom;
  TetMesherTetra *A, *B;
};

// A swap trades the shared face for the edge between the apexes. In the first two cases that edge
// meets the face plane at (0.3, 0.3), inside the triangle because 0.3 + 0.3 < 1. In the third it
// passes at (1, 1), outside, so three tetrahedra around it could not fill the same space and the
// swap is refused at each stage.
TEST(FaceSwap, QualityMattersFromStage24On) {
  struct Case {
    const char* name;
    double r[3], s[3];
    bool early;  // swapped before stage 24
    bool late;   // swapped from stage 24 on
  } cases[] = {
      {"flat caps", {0.3, 0.3, 0.05}, {0.3, 0.3, -0.05}, true, true},
      {"tall pair", {0.3, 0.3, 3.0}, {0.3, 0.3, -3.0}, true, false},
      {"apexes beside the face", {1.0, 1.0, 0.5}, {1.0, 1.0, -0.5}, false, false},
  };
  for (const Case& k : cases) {
    // Stage 24 itself must already follow the later rule; 5 and 40 stand for either side of it.
    for (int stage : {5, 24, 40}) {
      TwoTetras f(k.r, k.s);
      f.m.model->stage = stage;
      const double volume = f.m.Volume();
      // A larger aspect ratio is worse, so the minimum is the better of the two old tetrahedra. It
      // has to be read before the swap, which replaces A and B. From stage 24 on, the worst new
      // tetrahedron may reach at most 0.8 of it: with old ratios 5 and 6 the limit would be 4.
      const double better = std::min(f.A->aspectRatio, f.B->aspectRatio);
      const std::string before = f.m.Digest();
      const bool expect = stage < 24 ? k.early : k.late;
      EXPECT_EQ(SwapFace23(f.m.model, f.A, f.B), expect ? 1 : 0) << k.name << " stage " << stage;
      EXPECT_EQ(f.m.Violations(), "") << k.name;
      if (!expect) {
        EXPECT_EQ(f.m.Digest(), before) << k.name;
        continue;
      }
      EXPECT_EQ(f.m.model->tetraCount, 3);
      EXPECT_LT(Relative(f.m.Volume(), volume), 1e-12) << k.name;
      EXPECT_TRUE(NodesLinked(f.top, f.bottom));
      double worst = 0;
      for (const TetMesherTetra* t = f.m.model->tetras; t != nullptr; t = t->next) {
        // The model held just the pair, so the whole list is now the three new tetrahedra, and
        // each must contain the new edge from top to bottom.
        EXPECT_TRUE(TetraHasNode(t, f.top) && TetraHasNode(t, f.bottom));
        worst = std::max(worst, t->aspectRatio);
      }
      if (stage >= 24) {
        EXPECT_LE(worst, 0.8 * better) << k.name;
      }
      // This case gets here only at stage 5, since the later stages expect a refusal and have left
      // the loop body. It shows that the early swap went through even though its result breaks the
      // later limit.
      if (std::string(k.name) == "tall pair") {
        EXPECT_GT(worst, 0.8 * better);
      }
    }
  }
}

TEST(FaceSwap, NonNeighboursAreRefused) {
  EditModel m;
  std::vector<TetMesherNode*> n;
  // The bits of i give the corner: bit 0 is x, bit 1 is y and bit 2 is z, doubled. Node 5 (binary
  // 101) is (1, 0, 2). The two tetrahedra below split the eight corners between them and so share
  // no node at all.
  for (int i = 0; i < 8; ++i) n.push_back(m.Node(i & 1, (i >> 1) & 1, 2.0 * ((i >> 2) & 1)));
  TetMesherTetra* a = m.Tetra(n[0], n[1], n[2], n[4]);
  TetMesherTetra* b = m.Tetra(n[3], n[5], n[6], n[7]);
  const std::string before = m.Digest();
  EXPECT_EQ(SwapFace23(m.model, a, b), 0);
  EXPECT_EQ(SwapFaceOrRemoveEdge(m.model, a, b), 0);
  EXPECT_EQ(m.Digest(), before);
}

// The apex segment passes 1e-5 from the edge f0-f1 of the shared face: the
// swap is followed by the removal of that edge from the ring node g.
TEST(FaceSwap, SegmentThroughAFaceEdgeRemovesThatEdge) {
  EditModel m;
  TetMesherNode* f0 = m.Node(0, 0, 0);
  TetMesherNode* f1 = m.Node(1, 0, 0);
  TetMesherNode* f2 = m.Node(0.5, 1, 0);
  TetMesherNode* g = m.Node(0.5, -1, 0);
  // The segment r-s meets z = 0 at (0.5, 1e-5), barely inside the face. The swap alone would leave
  // the tetrahedron f0, f1, r, s with a volume of about 3.3e-6, nearly flat.
  TetMesherNode* r = m.Node(0.5, 1e-5, 1);
  TetMesherNode* s = m.Node(0.5, 1e-5, -1);
  TetMesherTetra* A = m.Tetra(f0, f1, f2, r);
  TetMesherTetra* B = m.Tetra(f0, f1, f2, s);
  // These two close the ring f2, r, g, s around f0-f1. Without them the edge would lie on the
  // outside of the mesh and could not be removed with the volume kept.
  m.Tetra(f0, f1, g, r);
  m.Tetra(f0, f1, g, s);
  const double volume = m.Volume();
  ASSERT_EQ(SwapFace23(m.model, A, B), 1);
  EXPECT_EQ(m.Violations(), "");
  EXPECT_FALSE(EdgeExists(f0, f1));
  EXPECT_TRUE(EdgeExists(r, s));
  // Four at the start; the swap turns two into three, making five; removing f0-f1 then turns the
  // three around it into two, which gives four again.
  EXPECT_EQ(m.model->tetraCount, 4);
  EXPECT_LT(Relative(m.Volume(), volume), 1e-12);
  // A nearly flat tetrahedron left over from the swap would exceed this bound, even though the
  // volume and count checks might not reveal it.
  for (const TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next) EXPECT_LT(t->aspectRatio, 100.0);
}

// Three tetrahedra around the edge c1-c2: removing it is the three-to-two
// swap, unless the edge is kept.
TEST(EdgeRemoval, SharedEdgeOfAThreeShellUnlessKept) {
  enum Keep { kNone, kLinked, kSurface };
  for (Keep keep : {kNone, kLinked, kSurface}) {
    EditModel m;
    TetMesherNode* c1 = m.Node(0, 0, -1);
    TetMesherNode* c2 = m.Node(0, 0, 1);
    TetMesherNode* p0 = m.Node(1, 0, 0);
    TetMesherNode* p1 = m.Node(-0.5, 0.9, 0);
    TetMesherNode* p2 = m.Node(-0.5, -0.9, 0);
    TetMesherTetra* A = m.Tetra(c1, c2, p0, p1);
    TetMesherTetra* B = m.Tetra(c1, c2, p1, p2);
    m.Tetra(c1, c2, p2, p0);
    if (keep == kLinked) LinkLayerNodes(c1, c2);
    // The triangle has c1-c2 as one of its sides, so removing the edge would leave a surface side
    // with no matching mesh edge.
    if (keep == kSurface) CreateSurfaceTriangle(m.model->surface, c1, p0, c2);
    // A and B share c1, c2 and p1. The index k names, in A's numbering, the shared node that is
    // not on the edge to remove, here p1. It is searched for, so the test does not rely on the
    // order in which A stores its nodes.
    int k = 0;
    while (A->nodes[k] != p1) ++k;
    const double volume = m.Volume();
    const std::string before = m.Digest();
    EXPECT_EQ(RemoveSharedEdge(m.model, A, B, k), keep == kNone ? 1 : 0) << keep;
    EXPECT_EQ(m.Violations(), "");
    if (keep != kNone) {
      EXPECT_EQ(m.Digest(), before);
      continue;
    }
    // The two that remain stand on the ring triangle p0, p1, p2, one with apex c1 and the other
    // with apex c2.
    EXPECT_EQ(m.model->tetraCount, 2);
    EXPECT_FALSE(EdgeExists(c1, c2));
    EXPECT_LT(Relative(m.Volume(), volume), 1e-12);
  }
}

TEST(EdgeRemoval, SharedEdgeNeedsAFaceOtherThanTheApexes) {
  EditModel m;
  TetMesherNode* c1 = m.Node(0, 0, -1);
  TetMesherNode* c2 = m.Node(0, 0, 1);
  TetMesherNode* p0 = m.Node(1, 0, 0);
  TetMesherNode* p1 = m.Node(-0.5, 0.9, 0);
  TetMesherNode* p2 = m.Node(-0.5, -0.9, 0);
  TetMesherTetra* A = m.Tetra(c1, c2, p0, p1);
  TetMesherTetra* B = m.Tetra(c1, c2, p1, p2);
  m.Tetra(c1, c2, p2, p0);
  // p0 belongs to A but not to B, so leaving it out of A does not single out an edge that the two
  // share.
  int r = 0;
  while (A->nodes[r] != p0) ++r;
  const std::string before = m.Digest();
  EXPECT_EQ(RemoveSharedEdge(m.model, A, B, -1), 0);
  EXPECT_EQ(RemoveSharedEdge(m.model, A, B, r), 0);  // k names A's own apex
  EXPECT_EQ(m.Digest(), before);
}

TEST(EdgeRemoval, BestNodeRemovesInteriorEdgesAndKeepsTheVolume) {
  EditModel m;
  std::vector<TetMesherNode*> nodes = m.RandomDelaunay(60, 21);
  const double volume = m.Volume();
  int removed = 0, refused = 0;
  for (TetMesherNode* a : nodes) {
    if (!m.IsInterior(a)) continue;
    // Read afresh for each node, because earlier removals in this loop may have replaced its
    // tetrahedra. All passes work on the same, steadily changing mesh.
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(a->tetras->item);
    TetMesherNode* b = nullptr;
    for (TetMesherNode* x : t->nodes)
      if (x != a && m.IsInterior(x)) b = x;
    if (b == nullptr) continue;
    const std::string before = m.Digest();
    const int tag = 7;
    // Gives every node the same nonzero mark before the call, so the removal has to cope with tags
    // left over from other work.
    for (TetMesherNode* x = m.model->nodes; x != nullptr; x = x->next) x->tag = tag;
    if (RemoveEdgeByBestNode(m.model, a, b) == 1) {
      ++removed;
      EXPECT_FALSE(EdgeExists(a, b));
      for (const TetMesherTetra* q = m.model->tetras; q != nullptr; q = q->next)
        EXPECT_LT(q->aspectRatio, 1e6);
    } else {
      ++refused;
      EXPECT_EQ(m.Digest(), before);
    }
    EXPECT_EQ(m.Violations(), "");
    EXPECT_LT(Relative(m.Volume(), volume), 1e-12);
  }
  EXPECT_GT(removed, 0);
  EXPECT_EQ(RemoveEdgeByBestNode(m.model, nullptr, nodes[0]), 0);
  // Either way the two nodes share no tetrahedron: the new node at (5, 5, 5) is not in the mesh,
  // and if nodes[0] has no tetrahedra then any partner will do.
  EXPECT_EQ(RemoveEdgeByBestNode(m.model, nodes[0], nodes[0]->tetras == nullptr ? nodes[1] : m.Node(5, 5, 5)),
            0);
}

TEST(NodeMerge, InteriorMergeOnlyWhenTheBallImproves) {
  EditModel m;
  std::vector<TetMesherNode*> nodes = m.RandomDelaunay(80, 31);
  // A node very close to another makes a poor ball that merging repairs.
  TetMesherNode* twin = m.Node(nodes[5]->xyz[0] + 1e-3, nodes[5]->xyz[1], nodes[5]->xyz[2]);
  ASSERT_EQ(InsertNodeDelaunay(m.model, twin), 1);
  nodes.push_back(twin);
  const double volume = m.Volume();
  int merged = 0, kept = 0;
  for (TetMesherNode* x : nodes) {
    if (!m.IsInterior(x)) continue;
    // The worst aspect ratio in the ball, meaning all the tetrahedra around x. It must be taken
    // before the merge, which empties x's list.
    double before = 0;
    for (const TetMesherCell* c = x->tetras; c != nullptr; c = c->next)
      before = std::max(before, static_cast<const TetMesherTetra*>(c->item)->aspectRatio);
    // New tetrahedra get ids above this one, which is how the check after the merge tells the
    // refilled ball from the untouched rest of the mesh.
    const int lastTetra = m.model->lastTetraId;
    const std::string digest = m.Digest();
    if (MergeInternalNode(m.model, x) == 1) {
      ++merged;
      EXPECT_EQ(x->tetras, nullptr);
      for (const TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next)
        if (t->id > lastTetra) {
          EXPECT_LT(t->aspectRatio, before);
        }
    } else {
      ++kept;
      EXPECT_EQ(m.Digest(), digest);
    }
    EXPECT_EQ(m.Violations(), "");
    EXPECT_LT(Relative(m.Volume(), volume), 1e-12);
  }
  EXPECT_GT(merged, 0);
  EXPECT_GT(kept, 0);
  // Which of the close pair disappears depends on the visiting order: nodes[5] comes up early and
  // twin last. The test therefore accepts either.
  EXPECT_EQ(twin->tetras == nullptr || nodes[5]->tetras == nullptr, true);
}

TEST(NodeMerge, BoundaryMergesImproveAndRespectLocks) {
  EditModel m;
  std::vector<TetMesherNode*> nodes = m.CubeMesh(30, 6, 41);
  ASSERT_EQ(m.SurfaceViolations(true), "");
  int merged = 0, kept = 0;
  for (TetMesherNode* x : nodes) {
    // Skips nodes off the surface and those without tetrahedra, such as nodes already merged away.
    if (x->triangles == nullptr || x->tetras == nullptr) continue;
    double before = 0;
    for (const TetMesherCell* c = x->tetras; c != nullptr; c = c->next)
      before = std::max(before, static_cast<const TetMesherTetra*>(c->item)->aspectRatio);
    const int lastTetra = m.model->lastTetraId;
    // Measured anew on each pass, so the tolerance applies to one merge and rounding does not add
    // up over the loop.
    const double volume = m.Volume();
    const std::string digest = m.Digest();
    if (MergeBoundaryNode(m.model, x) == 1) {
      ++merged;
      EXPECT_EQ(x->tetras, nullptr);
      EXPECT_EQ(x->triangles, nullptr);
      for (const TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next)
        if (t->id > lastTetra) {
          EXPECT_LT(t->aspectRatio, before);
        }
      EXPECT_LT(Relative(m.Volume(), volume), 1e-12);
    } else {
      ++kept;
      EXPECT_EQ(m.Digest(), digest);
    }
    EXPECT_EQ(m.Violations(), "");
    EXPECT_EQ(m.SurfaceViolations(true), "");
  }
  EXPECT_GT(merged, 0);
  EXPECT_GT(kept, 0);

  // A locked node is never merged into a neighbour; an unlocked one may be.
  for (TetMesherNode* x : nodes) {
    if (x->triangles == nullptr || x->tetras == nullptr) continue;
    const TetMesherTriangle* t = static_cast<const TetMesherTriangle*>(x->triangles->item);
    // Picks a node of x's first triangle other than x itself: nodes[0], or nodes[1] when x is
    // nodes[0]. In the call below the last argument is the node to be merged away and y the one
    // that stays.
    TetMesherNode* y = t->nodes[0] != x ? t->nodes[0] : t->nodes[1];
    x->sizeLock = 2;
    const std::string digest = m.Digest();
    EXPECT_EQ(MergeBoundaryNodeInto(m.model, y, x), 0);
    EXPECT_EQ(m.Digest(), digest);
    // Unlocked again so that the next pass tests its own node's lock and not one left on a
    // neighbour.
    x->sizeLock = 0;
  }
  EXPECT_EQ(MergeInternalNode(m.model, nodes[0]), 0);  // a surface node
}

// Face recovery removes an edge only from a ring node on or next to the
// surface triangle it is after.
TEST(EdgeRemoval, NearATriangleOnlyFromNodesOfIt) {
  for (bool onTriangle : {true, false}) {
    EditModel m;
    TetMesherNode* c1 = m.Node(0, 0, -1);
    TetMesherNode* c2 = m.Node(0, 0, 1);
    TetMesherNode* p0 = m.Node(1, 0, 0);
    TetMesherNode* p1 = m.Node(-0.5, 0.9, 0);
    TetMesherNode* p2 = m.Node(-0.5, -0.9, 0);
    m.Tetra(c1, c2, p0, p1);
    m.Tetra(c1, c2, p1, p2);
    m.Tetra(c1, c2, p2, p0);
    // A triangle through p1 (or one far off, with no ring node near it).
    TetMesherNode* far1 = m.Node(5, 5, 5);
    TetMesherNode* far2 = m.Node(6, 5, 5);
    TetMesherNode* far3 = m.Node(5, 6, 5);
    // The first triangle touches the ring at p1 alone, so p1 is the only ring node the edge may be
    // removed from.
    TetMesherTriangle* T = onTriangle ? CreateSurfaceTriangle(m.model->surface, p1, far1, far2)
                                      : CreateSurfaceTriangle(m.model->surface, far1, far2, far3);
    const TetMesherEdgeKey edge{c1, c2};
    const double volume = m.Volume();
    const std::string before = m.Digest();
    EXPECT_EQ(RemoveEdgeNearTriangle(m.model, &edge, T), onTriangle ? 1 : 0);
    EXPECT_EQ(m.Violations(), "");
    if (!onTriangle) {
      EXPECT_EQ(m.Digest(), before);
      continue;
    }
    EXPECT_FALSE(EdgeExists(c1, c2));
    // A ring of three has a single triangle, p1, p2, p0; joined to c1 and to c2 it gives two
    // tetrahedra, both at p1.
    EXPECT_EQ(m.TetraCountAt(p1), 2);  // refilled from p1
    EXPECT_LT(Relative(m.Volume(), volume), 1e-12);
  }
}

TEST(NodeMerge, BoundaryMergeIntoANeighbourOnlyWhenTheBallImproves) {
  EditModel m;
  std::vector<TetMesherNode*> nodes = m.CubeMesh(30, 6, 43);
  int merged = 0, kept = 0;
  for (TetMesherNode* x : nodes) {
    if (x->triangles == nullptr || x->tetras == nullptr) continue;
    const TetMesherTriangle* t = static_cast<const TetMesherTriangle*>(x->triangles->item);
    // The node after x in the triangle's cyclic order; with x at index 2 this is (2 + 1) % 3 = 0.
    // It relies on x being a node of t, which holds because t comes from x's own triangle list.
    TetMesherNode* y = t->nodes[(TriangleNodeIndex(t, x) + 1) % 3];
    double before = 0;
    for (const TetMesherCell* c = x->tetras; c != nullptr; c = c->next)
      before = std::max(before, static_cast<const TetMesherTetra*>(c->item)->aspectRatio);
    const int lastTetra = m.model->lastTetraId;
    const double volume = m.Volume();
    const std::string digest = m.Digest();
    if (MergeBoundaryNodeInto(m.model, y, x) == 1) {
      ++merged;
      EXPECT_EQ(x->tetras, nullptr);
      for (const TetMesherTetra* q = m.model->tetras; q != nullptr; q = q->next) {
        if (q->id > lastTetra) {
          EXPECT_LT(q->aspectRatio, before);
          // The space left by x is refilled from y, so a new tetrahedron without y would mean the
          // merge went to another node.
          EXPECT_TRUE(TetraHasNode(q, y));
        }
      }
      EXPECT_LT(Relative(m.Volume(), volume), 1e-12);
    } else {
      ++kept;
      EXPECT_EQ(m.Digest(), digest);
    }
    EXPECT_EQ(m.Violations(), "");
    EXPECT_EQ(m.SurfaceViolations(true), "");
  }
  EXPECT_GT(merged, 0);
  EXPECT_GT(kept, 0);
}

}  // namespace
