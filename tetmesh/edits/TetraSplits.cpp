/*
 * Cuts tetrahedra at a node placed on an edge or a face, and rates such cuts before they are made.
 * The cutting functions allocate all fresh tetra records first and delete or change tetrahedra
 * only afterwards, so a failed allocation leaves the tetrahedra as they were. The rating functions
 * change nothing and compare aspect ratios, where a smaller value is better. SplitOppositeEdges
 * brings both together: it tries to get rid of a poor tetrahedron by removing or splitting two of
 * its opposite edges, along with the tetrahedra around them.
 */
#include "tetmesh/edits/TetraSplits.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/InsertionTests.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/edits/SurfaceEdits.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/edits/TetraSwaps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

// Slot of n in t, or -1; callers use the result to tell whether t has the node at all.
int NodeIndex(const TetMesherTetra* t, const TetMesherNode* n) {
  for (int i = 0; i < 4; ++i)
    if (t->nodes[i] == n) return i;
  return -1;
}

// n fresh tetra records, or none at all when one allocation fails. Their
// node cells are part of them: registering them takes no more memory.
bool AllocateTetras(TetMesherModel* model, std::size_t n, std::vector<TetMesherTetra*>* out) {
  out->clear();
  for (std::size_t i = 0; i < n; ++i) {
    TetMesherTetra* t = TetMesherNewTetra(model);
    if (t == nullptr) break;
    out->push_back(t);
  }
  if (out->size() == n) return true;
  // Records not yet registered are on no list, so they go straight back to the pool.
  for (TetMesherTetra* b : *out) TetMesherPool::Release(b);
  out->clear();
  return false;
}

// Uses up a record from AllocateTetras, which then belongs to the mesh.
void Register(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* c, TetMesherNode* d,
              TetMesherTetra* block) {
  TetMesherNode* const nodes[4] = {a, b, c, d};
  TetMesherAddTetra(model, nodes, 0, block);
}

// The two halves of t cut at m on edge (i, j), from two fresh records.
void CutOnEdge(TetMesherModel* model, TetMesherTetra* t, int i, int j, TetMesherNode* m, TetMesherTetra* b0,
               TetMesherTetra* b1) {
  TetMesherNode* first[4];
  TetMesherNode* second[4];
  // The nodes are copied before t is deleted. Each half puts m in the slot of one end and so keeps
  // the node order: cutting (a, b, c, d) on a-b gives (m, b, c, d) and (a, m, c, d).
  for (int k = 0; k < 4; ++k) first[k] = second[k] = t->nodes[k];
  first[i] = m;
  second[j] = m;
  TetMesherDeleteTetra(model, t);
  TetMesherAddTetra(model, first, 0, b0);
  TetMesherAddTetra(model, second, 0, b1);
}

// The cut of t at m on face k, t itself becoming (apex, m, f1, f2).
void CutOnFace(TetMesherModel* model, TetMesherTetra* t, int k, TetMesherNode* m, TetMesherTetra* b0,
               TetMesherTetra* b1) {
  TetMesherNode* apex = t->nodes[k];
  TetMesherNode* f[3];
  // The face nodes are taken before the replacement, because f[0] is the one that leaves t and is
  // still needed for the two new tetrahedra.
  TetMesherTetraFaceNodes(t, k, f);
  // The three pieces stand on the sides f1-f2, f0-f1 and f2-f0 of the face. The record t survives
  // as the first, so pointers to it stay usable, though its corners have changed.
  ReplaceTetraNode(model, t, f[0], m);
  Register(model, apex, m, f[0], f[1], b0);
  Register(model, apex, m, f[2], f[0], b1);
}

double Dot(const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }

}  // namespace

// Cuts t alone; other tetrahedra on a-b keep the undivided edge. Returns 0 before any change when
// t lacks one of the ends.
int SplitTetraOnEdge(TetMesherModel* model, TetMesherTetra* t, TetMesherNode* a, TetMesherNode* b,
                     TetMesherNode* m) {
  const int i = NodeIndex(t, a), j = NodeIndex(t, b);
  if (i < 0 || j < 0) return 0;
  std::vector<TetMesherTetra*> blocks;
  if (!AllocateTetras(model, 2, &blocks)) return 0;
  CutOnEdge(model, t, i, j, m, blocks[0], blocks[1]);
  return 1;
}

// Cuts all the tetrahedra that EdgeShellTetras finds around a-b, two fresh records for each, so a
// shell of five takes ten. The surface triangles are not split here, unlike in SplitEdgeTetras.
int SplitEdge(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* m) {
  TetMesherCell* shell = EdgeShellTetras(a, b);
  if (shell == nullptr) return 0;
  std::vector<TetMesherTetra*> blocks;
  const bool ok = AllocateTetras(model, 2 * static_cast<std::size_t>(ListLength(shell)), &blocks);
  std::size_t next = 0;
  // The shell is a separate list, so deleting its tetrahedra during the walk does not disturb it.
  for (const TetMesherCell* c = shell; ok && c != nullptr; c = c->next, next += 2) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    CutOnEdge(model, t, NodeIndex(t, a), NodeIndex(t, b), m, blocks[next], blocks[next + 1]);
  }
  FreeCells(shell);
  return ok ? 1 : 0;
}

// Cuts the listed tetrahedra and, when a-b is a surface edge, the surface as well. The list stays
// the caller's to free.
int SplitEdgeTetras(TetMesherModel* model, TetMesherCell* list, TetMesherNode* a, TetMesherNode* b,
                    TetMesherNode* m) {
  if (list == nullptr) {
    // No tetrahedron to cut, but the surface edge is split all the same.
    if (FindTriangleWithNodes(a, b) != nullptr) SplitSurfaceEdge(model->surface, a, b, m);
    // Here 0 says only that no tetrahedron was cut.
    return 0;
  }
  std::vector<TetMesherTetra*> blocks;
  // Allocated before the surface is split, so that running out of memory cannot leave a split
  // surface over uncut tetrahedra.
  if (!AllocateTetras(model, 2 * static_cast<std::size_t>(ListLength(list)), &blocks)) return 0;
  // The surface first: it is the part that may still refuse.
  if (FindTriangleWithNodes(a, b) != nullptr && SplitSurfaceEdge(model->surface, a, b, m) == 0) {
    for (TetMesherTetra* t : blocks) TetMesherPool::Release(t);
    return 0;
  }
  std::size_t next = 0;
  for (const TetMesherCell* c = list; c != nullptr; c = c->next, next += 2) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    const int i = NodeIndex(t, a), j = NodeIndex(t, b);
    // An entry that was deleted meanwhile or does not hold both ends is passed over, and its pair
    // of records goes back. The loop still moves on by two, so later entries keep their own pair.
    if (i < 0 || j < 0 || t->state == kTetraDeleted) {
      TetMesherPool::Release(blocks[next]);
      TetMesherPool::Release(blocks[next + 1]);
      continue;
    }
    CutOnEdge(model, t, i, j, m, blocks[next], blocks[next + 1]);
  }
  return 1;
}

// Cuts t into three on face k without looking at the tetrahedron across that face; SplitFace
// handles both sides.
int SplitTetraOnFace(TetMesherModel* model, TetMesherTetra* t, int k, TetMesherNode* m) {
  std::vector<TetMesherTetra*> blocks;
  if (!AllocateTetras(model, 2, &blocks)) return 0;
  CutOnFace(model, t, k, m, blocks[0], blocks[1]);
  return 1;
}

int SplitFace(TetMesherModel* model, TetMesherTetra* t, int k, TetMesherNode* m) {
  if (m == nullptr || k < 0 || k > 3) return 0;
  TetMesherTetra* n = t->neighbours[k];
  // j is the slot through which the neighbour points back at t, which names the same face from its
  // side. It is looked up before t is cut, and stays -1 on an outer face, where only t is divided.
  int j = -1;
  if (n != nullptr)
    for (int i = 0; i < 4; ++i)
      if (n->neighbours[i] == t) j = i;
  std::vector<TetMesherTetra*> blocks;
  // Each side needs two fresh records, because the cut tetrahedron itself serves as its third
  // piece.
  if (!AllocateTetras(model, j >= 0 ? 4 : 2, &blocks)) return 0;
  CutOnFace(model, t, k, m, blocks[0], blocks[1]);
  if (j >= 0) CutOnFace(model, n, j, m, blocks[2], blocks[3]);
  return 1;
}

// Replaces the tetrahedra on both sides of the face by three each, with m as a common corner.
// Unlike SplitFace it keeps neither old record, so six fresh ones are needed, or three when there
// is no neighbour.
int SplitFaceWithNeighbour(TetMesherModel* model, TetMesherCavityFace* face, TetMesherNode* m) {
  TetMesherTetra* t = face->inside;
  int i = -1;
  TetMesherNode* apex = t != nullptr ? NodeOffFace(t, face, &i) : nullptr;
  if (apex == nullptr) return 0;
  // The slot of the apex is also the slot of the neighbour across the face.
  TetMesherTetra* n = t->neighbours[i];
  TetMesherNode* other = nullptr;
  if (n != nullptr) {
    int unused = -1;
    other = NodeOffFace(n, face, &unused);
    // A neighbour that does not fit the face is refused while nothing has been changed yet.
    if (other == nullptr) return 0;
  }
  std::vector<TetMesherTetra*> blocks;
  if (!AllocateTetras(model, n != nullptr ? 6 : 3, &blocks)) return 0;
  if (n != nullptr) TetMesherDeleteTetra(model, n);
  TetMesherDeleteTetra(model, t);
  TetMesherNode* const* f = face->nodes;
  // One tetrahedron for each side of the face: f0-f1, f1-f2 and f2-f0.
  for (int s = 0; s < 3; ++s) Register(model, apex, m, f[s], f[(s + 1) % 3], blocks[s]);
  if (n != nullptr)
    for (int s = 0; s < 3; ++s) Register(model, other, m, f[s], f[(s + 1) % 3], blocks[3 + s]);
  return 1;
}

// Rates the three tetrahedra that a cut at p on face k would give, each joining the apex and p to
// one side of the face. The return value is 1 in each case; the answer is in worst.
int FaceSplitWorstRatio(const TetMesherTetra* t, int k, const double* p, double* worst) {
  const double* apex = t->nodes[k]->xyz;
  TetMesherNode* f[3];
  TetMesherTetraFaceNodes(t, k, f);
  *worst = std::max({TetraAspectRatio(apex, f[1]->xyz, f[2]->xyz, p),
                     TetraAspectRatio(apex, f[2]->xyz, f[0]->xyz, p),
                     TetraAspectRatio(apex, f[0]->xyz, f[1]->xyz, p)});
  return 1;
}

// Rates the split of a-b at p over the whole shell. worst is written only when the result is 1.
int EdgeSplitWorstRatio(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, const double* p,
                        double* worst) {
  if (a == nullptr || b == nullptr) return 0;
  TetMesherCell* shell = EdgeShellTetras(a, b);
  if (shell == nullptr) return 0;
  int result = 1;
  // At this stage a surface edge is refused as soon as one tetrahedron around it is in the special
  // state.
  if (model->stage == 53 && a != b && NodesShareTriangle(a, b)) {
    for (const TetMesherCell* c = shell; c != nullptr; c = c->next)
      if (static_cast<const TetMesherTetra*>(c->item)->state == kTetraSpecial) result = 0;
  }
  const double h = model->surface->mergeDistance;
  double w = 0.0;
  for (const TetMesherCell* c = shell; result == 1 && c != nullptr; c = c->next) {
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
    for (int l = 0; l < 4 && result == 1; ++l) {
      // Only the faces opposite a and b count. Each is kept by the split and joined to p, which
      // gives the two halves of the tetrahedron.
      if (t->nodes[l] != a && t->nodes[l] != b) continue;
      TetMesherNode* f[3];
      TetMesherTetraFaceNodes(t, l, f);
      const double* p0 = f[0]->xyz;
      const double u[3] = {f[1]->xyz[0] - p0[0], f[1]->xyz[1] - p0[1], f[1]->xyz[2] - p0[2]};
      const double v[3] = {f[2]->xyz[0] - p0[0], f[2]->xyz[1] - p0[1], f[2]->xyz[2] - p0[2]};
      double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      NormalizeVector(n);
      const double d[3] = {p[0] - p0[0], p[1] - p0[1], p[2] - p0[2]};
      // p must lie at least h behind the face, against the direction of its normal. With h = 0.01,
      // a signed distance of -0.02 passes and -0.005 is refused, which keeps out halves that are
      // flat or turned inside out.
      if (Dot(d, n) > -h) {
        result = 0;
        break;
      }
      w = std::max(w, TetraAspectRatio(p, p0, f[1]->xyz, f[2]->xyz));
    }
  }
  FreeCells(shell);
  if (result == 1) *worst = w;
  return result;
}

// Asks whether m suits each tetrahedron around a-b except T, testing the faces opposite a and b
// with T's own aspect ratio as the limit. One refusal decides the answer.
int EdgeShellAcceptsPoint(const TetMesherTetra* T, TetMesherNode* a, TetMesherNode* b,
                          const TetMesherNode* m) {
  if (a == nullptr || b == nullptr) return 0;
  TetMesherCell* shell = EdgeShellTetras(a, b);
  if (shell == nullptr) return 0;
  int result = 1;
  for (const TetMesherCell* c = shell; result == 1 && c != nullptr; c = c->next) {
    const TetMesherTetra* q = static_cast<const TetMesherTetra*>(c->item);
    if (q == T) continue;
    for (int l = 0; l < 4; ++l)
      if (q->nodes[l] == a && !FaceAcceptsPointWithin(q, l, m, T->aspectRatio)) result = 0;
    for (int l = 0; l < 4 && result == 1; ++l)
      if (q->nodes[l] == b && !FaceAcceptsPointWithin(q, l, m, T->aspectRatio)) result = 0;
  }
  FreeCells(shell);
  return result;
}

// The slots name two opposite edges, t-u and v-w. Edge removal is tried first, then one node
// shared by both edges, and last a separate node on each. Returns 1 when one of these was carried
// out.
int SplitOppositeEdges(TetMesherModel* model, TetMesherTetra* T, int i0, int i1, int i2, int i3) {
  TetMesherNode* t = T->nodes[i0];
  TetMesherNode* u = T->nodes[i1];
  TetMesherNode* v = T->nodes[i2];
  TetMesherNode* w = T->nodes[i3];
  const bool s1 = t != u && NodesShareTriangle(t, u) != 0;
  const bool s2 = v != w && NodesShareTriangle(v, w) != 0;
  const double F = T->aspectRatio;
  // Set before the removal attempts and left at this value on return.
  model->params->insertionAspectLimit = F;
  // A change has to gain at least 5 percent: with F = 20, each new ratio must stay below 19.
  const double goal = 0.95 * F;
  // Surface edges are not offered for removal, since the surface triangles need them.
  if (!s1 && RemoveEdgeByBestNode(model, t, u) == 1) return 1;
  if (!s2 && RemoveEdgeByBestNode(model, v, w) == 1) return 1;

  // X1: where edge v-w, projected into the plane of (t, u, v), meets line t-u;
  // X2 the same for u-t in the plane of (v, w, t); M their midpoint.
  const double d = 0.001 * std::sqrt((u->xyz[0] - t->xyz[0]) * (u->xyz[0] - t->xyz[0]) +
                                     (u->xyz[1] - t->xyz[1]) * (u->xyz[1] - t->xyz[1]) +
                                     (u->xyz[2] - t->xyz[2]) * (u->xyz[2] - t->xyz[2]));
  double wp[3], up[3], X1[3], X2[3], M[3];
  ProjectPointToPlane(w->xyz, t->xyz, u->xyz, v->xyz, wp);
  IntersectLines(t->xyz, u->xyz, v->xyz, wp, X1, d);
  ProjectPointToPlane(u->xyz, v->xyz, w->xyz, t->xyz, up);
  IntersectLines(v->xyz, w->xyz, t->xyz, up, X2, d);
  for (int k = 0; k < 3; ++k) M[k] = 0.5 * (X1[k] + X2[k]);

  // T is left out because it is dealt with separately. The two lists then share no tetrahedron, as
  // one on both edges would have all four of T's nodes.
  TetMesherCell* L1 = ListCopyWithout(EdgeShellTetras(t, u), T);
  TetMesherCell* L2 = ListCopyWithout(EdgeShellTetras(v, w), T);
  double r1 = 0, r2 = 0, r3 = 0, r4 = 0;
  // A ratio is read only after the call returned 1, so a failed rating counts as not good enough.
  const bool x1OnFirst = WorstAspectAroundEdge(L1, t, u, X1, &r1) == 1 && r1 < goal;
  const bool x1OnSecond = WorstAspectAroundEdge(L2, v, w, X1, &r2) == 1 && r2 < goal;
  const bool mOnFirst = WorstAspectAroundEdge(L1, t, u, M, &r3) == 1 && r3 < goal;
  const bool mOnSecond = WorstAspectAroundEdge(L2, v, w, M, &r4) == 1 && r4 < goal;
  // A node that splits a surface edge goes into the surface, so it must lie
  // on that edge: X1 lies on t-u, M on neither edge. Off the edge it would
  // dent the surface (across a thin plate M lies halfway into the wall).
  const bool x1Fits = !s2;
  const bool mFits = !s1 && !s2;
  double best = F;
  const double* P = nullptr;
  if (x1Fits && x1OnFirst && x1OnSecond) {
    best = std::max(r1, r2);
    P = X1;
  }
  // M is preferred only when strictly better: if X1 gives 12 and M gives 10, M is taken.
  if (mFits && mOnFirst && mOnSecond && std::max(r3, r4) < best) {
    best = std::max(r3, r4);
    P = M;
  }
  int result = 0;
  std::vector<TetMesherTetra*> blocks;
  if (P != nullptr && best < goal && !(s1 && s2)) {
    TetMesherNode* h = TetMesherCreateNode(model, P, model->lastNodeId + 1);
    if (h != nullptr) {
      ++model->lastNodeId;
      // Read before T is deleted, so that the new node and the tetrahedra around it can inherit
      // it.
      const int tag = T->tag;
      // T gets no successor here: the shared node stands for a crossing of both edges, where the
      // pieces of T would be flat. Only the other tetrahedra around the two edges are cut.
      TetMesherDeleteTetra(model, T);
      SplitEdgeTetras(model, L1, t, u, h);
      SplitEdgeTetras(model, L2, v, w, h);
      h->tag = tag;
      for (TetMesherCell* c = h->tetras; c != nullptr; c = c->next)
        static_cast<TetMesherTetra*>(c->item)->tag = tag;
      // A node that went into a surface edge belongs to the surface; any other is an inner mesh
      // node.
      h->kind = (s1 || s2) ? kNodeSurface : kNodeMesh;
      result = 1;
    }
  }
  // Second choice: X1 splits t-u and M splits v-w. As M does not lie on v-w, this is ruled out
  // when v-w is a surface edge.
  if (result == 0 && x1OnFirst && mOnSecond && !s2) {
    TetMesherNode* m1 = TetMesherCreateNode(model, X1, ++model->lastNodeId);
    TetMesherNode* m2 = m1 != nullptr ? TetMesherCreateNode(model, M, ++model->lastNodeId) : nullptr;
    if (m2 != nullptr) {
      // T is replaced by four tetrahedra around the new edge m1-m2, each taking one end of t-u and
      // one end of v-w.
      TetMesherNode* const quarters[4][4] = {{m1, m2, t, w}, {m1, m2, u, v}, {m1, m2, u, w}, {m1, m2, t, v}};
      bool good = true;
      for (const auto& q : quarters)
        good = good && TetraAspectRatio(q[0]->xyz, q[1]->xyz, q[2]->xyz, q[3]->xyz) < goal;
      // The quarters are rated and their records allocated before T is deleted, so T is given up
      // only when its replacement is ready.
      if (good && AllocateTetras(model, 4, &blocks)) {
        const int tag = T->tag;
        TetMesherDeleteTetra(model, T);
        SplitEdgeTetras(model, L1, t, u, m1);
        SplitEdgeTetras(model, L2, v, w, m2);
        for (int k = 0; k < 4; ++k)
          Register(model, quarters[k][0], quarters[k][1], quarters[k][2], quarters[k][3], blocks[k]);
        m1->tag = m2->tag = tag;
        for (TetMesherNode* n : {m1, m2})
          for (TetMesherCell* c = n->tetras; c != nullptr; c = c->next)
            static_cast<TetMesherTetra*>(c->item)->tag = tag;
        result = 1;
      }
    }
  }
  // Only the copied lists end here; the tetrahedra in them belong to the model.
  FreeCells(L1);
  FreeCells(L2);
  return result;
}

}  // namespace tetmesher
