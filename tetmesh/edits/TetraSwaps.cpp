/*
 * Changes the connections of existing nodes by replacing a small group of tetrahedra. The face
 * swap builds its three tetrahedra directly. The other operations collect a region, either the
 * shell of an edge or the ball of a node, test nodes against it and refill it from the chosen one.
 * Testing a node leaves that node's result in the region's worstRatio, so the searches save the
 * old value first and read the new one straight after each test. A larger ratio is worse
 * throughout. The regions and cell lists gathered here are freed here, whether or not the mesh
 * changed.
 */
#include "tetmesh/edits/TetraSwaps.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/queries/InsertionTests.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/SpareCells.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/edits/SurfaceEdits.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

// Floor for the starting limit of the edge removals. An edge may go even if its shell gets worse:
// with a shell at 50, a node giving 300 can still be chosen.
constexpr double kNoRatio = 1000000.0;

// The index serves both as the face shared with n and as the node of t opposite that face; -1
// means n is not a neighbour.
int NeighbourIndex(const TetMesherTetra* t, const TetMesherTetra* n) {
  for (int i = 0; i < 4; ++i)
    if (t->neighbours[i] == n) return i;
  return -1;
}

double Distance(const TetMesherNode* a, const TetMesherNode* b) {
  const double d[3] = {b->xyz[0] - a->xyz[0], b->xyz[1] - a->xyz[1], b->xyz[2] - a->xyz[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Besides linked pairs, this protects edges that belong to a surface triangle, since removing one
// would break the surface.
bool KeptEdge(const TetMesherNode* a, const TetMesherNode* b) {
  return NodesLinked(a, b) || NodesShareTriangle(a, b) != 0;
}

// Fills the region from the node when it is star-shaped from it; -1 when not.
int FillIfStar(TetMesherModel* model, TetMesherRegion* shell, TetMesherNode* n) {
  // The -1 is distinct from a fill that was tried and did not succeed: RemoveSharedEdge moves on
  // to another node only on -1.
  if (n == nullptr || RegionStarShapedFrom(shell, n) == 0) return -1;
  return FillRegionFromNode(model, shell, n);
}

void TagNodeTetras(TetMesherNode* n) {
  for (TetMesherCell* c = n->tetras; c != nullptr; c = c->next)
    static_cast<TetMesherTetra*>(c->item)->tag = n->tag;
}

// Refills the ball of x, the centre, from n and rebuilds the surface
// triangles around n.
int MergeBallInto(TetMesherModel* model, TetMesherRegion* ball, TetMesherNode* x, TetMesherNode* n) {
  // The fan rebuilt around n has at most as many triangles as x had, and
  // they reuse the records that x's triangles leave on the free list.
  SpareCells spares;
  // Reserving comes before the fill, so running out of records returns 0 while the ball and the
  // surface are still untouched.
  if (!spares.Reserve(model->pool, 3 * static_cast<std::size_t>(ListLength(x->triangles)))) return 0;
  const int done = FillRegionFromNode(model, ball, n);
  if (done == 1) {
    // Triangles made by the rebuild get ids above this mark. The loop below starts at the head of
    // the list and stops at the first older triangle, so it visits just the new ones.
    const int lastTriangle = model->surface->triangleIdCounter;
    FreeNodeTriangles(model->surface, x);
    RestoreNodeTriangles(model->surface, n);
    for (TetMesherTriangle* t = model->surface->triangles; t != nullptr && t->id > lastTriangle; t = t->next)
      spares.EnsureTriangle(t);
    // The rebuilt fan is linked to its neighbours across every edge.
    for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
      TetMesherNode* const* t = static_cast<const TetMesherTriangle*>(c->item)->nodes;
      for (int k = 0; k < 3; ++k) LinkTrianglesAcrossEdge(t[k], t[(k + 1) % 3]);
    }
  }
  return done;
}

}  // namespace

bool NodesLinked(const TetMesherNode* a, const TetMesherNode* b) { return ListContains(a->layerLinks, b); }

// The cheap geometric refusals come first and the ratios last. The caller must preset face to
// nulls if it needs to tell the "not neighbours" answer from a real admission, as SwapFace23 does.
int FaceSwapAllowed(TetMesherModel* model, TetMesherTetra* A, TetMesherTetra* B, TetMesherNode* face[3],
                    double* point) {
  const int i = NeighbourIndex(A, B), j = NeighbourIndex(B, A);
  if (i < 0 || j < 0) return 1;
  TetMesherTetraFaceNodes(A, i, face);
  const TetMesherNode* r = A->nodes[i];
  const TetMesherNode* s = B->nodes[j];
  const double tol = model->surface->tolerance, angleTol = model->surface->angleTolerance;
  // A face corner lying on the segment r-s would make the two new tetrahedra that hold this corner
  // flat.
  for (int k = 0; k < 3; ++k) {
    double angle = 0.0;
    if (IsPointOnEdge(face[k]->xyz, r->xyz, s->xyz, &angle, tol, angleTol) &&
        IsWideCorner(face[k]->xyz, r->xyz, s->xyz))
      return 0;
  }
  int pair[2] = {-1, -1};
  if (IntersectSegmentTriangle(face[0]->xyz, face[1]->xyz, face[2]->xyz, r->xyz, s->xyz, point, pair, tol,
                               angleTol) != 1)
    return 0;
  if (!IsPointInTriangle(point, face[0]->xyz, face[1]->xyz, face[2]->xyz)) return 0;
  if (model->stage < 24) return 1;
  // Each face of A other than the shared one holds r and two shared nodes, so joining it to s
  // gives one of the three new tetrahedra. Both old ratios bind: with 10 and 5, a new ratio may
  // not exceed 4.
  for (int k = 0; k < 4; ++k) {
    if (k == i) continue;
    TetMesherNode* f[3];
    TetMesherTetraFaceNodes(A, k, f);
    const double ratio = TetraAspectRatio(s->xyz, f[0]->xyz, f[1]->xyz, f[2]->xyz);
    if (ratio > 0.8 * A->aspectRatio || ratio > 0.8 * B->aspectRatio) return 0;
  }
  return 1;
}

int SwapFace23(TetMesherModel* model, TetMesherTetra* A, TetMesherTetra* B) {
  TetMesherNode* f[3] = {nullptr, nullptr, nullptr};
  double point[3] = {0, 0, 0};
  // The null tests catch tetrahedra that are not neighbours, for which FaceSwapAllowed returns 1
  // without filling f.
  if (FaceSwapAllowed(model, A, B, f, point) == 0 || f[0] == nullptr || f[1] == nullptr || f[2] == nullptr)
    return 0;
  TetMesherNode* r = NodeFacingNeighbour(A, B);
  TetMesherNode* s = NodeFacingNeighbour(B, A);
  if (r == nullptr || s == nullptr) return 0;
  const int edges[3][2] = {{1, 2}, {2, 0}, {0, 1}};
  TetMesherNode* crossed[2] = {nullptr, nullptr};
  // Looks for a face edge that the apex segment runs through, within a thousandth of the edge's
  // length (0.002 for length 2). The new tetrahedron on that edge is nearly flat, so the edge is
  // noted for removal after the swap.
  for (const auto& e : edges) {
    TetMesherNode* e1 = f[e[0]];
    TetMesherNode* e2 = f[e[1]];
    if (KeptEdge(e1, e2)) continue;
    double angle = 0.0;
    if (IsPointOnEdge(point, e1->xyz, e2->xyz, &angle, 0.001 * Distance(e1, e2), model->surface->flatAngle) &&
        IsWideCorner(point, e1->xyz, e2->xyz)) {
      crossed[0] = e1;
      crossed[1] = e2;
      break;
    }
  }
  // If a tetrahedron around a face edge already holds both r and s, the swap would create a second
  // one on the same four nodes.
  if (crossed[0] == nullptr) {
    for (const auto& e : edges) {
      TetMesherCell* shell = EdgeShellTetras(f[e[0]], f[e[1]]);
      bool refuse = shell == nullptr;
      for (const TetMesherCell* c = shell; c != nullptr && !refuse; c = c->next) {
        const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
        refuse = TetraHasNode(t, r) && TetraHasNode(t, s);
      }
      FreeCells(shell);
      if (refuse) return 0;
    }
  }
  TetMesherTetra* blocks[3];
  // All three records are obtained before A and B are deleted; a failure hands back those already
  // taken and leaves the mesh as it was.
  for (int k = 0; k < 3; ++k) {
    blocks[k] = TetMesherNewTetra(model);
    if (blocks[k] == nullptr) {
      for (int b = 0; b < k; ++b) TetMesherPool::Release(blocks[b]);
      return 0;
    }
  }
  // Makes the new edge r-s a kept edge, so that KeptEdge protects it in later swaps.
  LinkLayerNodes(r, s);
  TetMesherDeleteTetra(model, A);
  TetMesherDeleteTetra(model, B);
  // Each new tetrahedron is r, s and one edge of the old face. The edges run 1-0, 0-2, 2-1, one
  // consistent way round, which gives all three the same orientation.
  TetMesherNode* const t0[4] = {r, s, f[1], f[0]};
  TetMesherNode* const t1[4] = {r, s, f[0], f[2]};
  TetMesherNode* const t2[4] = {r, s, f[2], f[1]};
  TetMesherAddTetra(model, t0, 0, blocks[0]);
  TetMesherAddTetra(model, t1, 0, blocks[1]);
  TetMesherAddTetra(model, t2, 0, blocks[2]);
  if (crossed[0] != nullptr) RemoveEdgeByBestNode(model, crossed[0], crossed[1]);
  return 1;
}

int RemoveSharedEdge(TetMesherModel* model, TetMesherTetra* A, TetMesherTetra* B, int k) {
  if (k < 0 || k > 3) return 0;
  TetMesherNode* q = A->nodes[k];
  TetMesherNode* r = NodeFacingNeighbour(A, B);
  TetMesherNode* s = NodeFacingNeighbour(B, A);
  if (r == nullptr || s == nullptr) return 0;
  TetMesherNode* c[2] = {nullptr, nullptr};
  int count = 0;
  // Leaves the two nodes common to face k and the shared face. With r at index 3 and k = 0 these
  // are nodes 1 and 2; with k = 3, q is r itself, three nodes remain and the call is refused.
  for (TetMesherNode* n : A->nodes) {
    if (n == q || n == r) continue;
    if (count < 2) c[count] = n;
    ++count;
  }
  if (count != 2 || KeptEdge(c[0], c[1])) return 0;
  TetMesherRegion* shell = EdgeShellRegion(c[0], c[1], 1);
  if (shell == nullptr) return 0;
  // The apex r is tried first, and s only if the shell is not star-shaped from r. Either refill
  // joins r to s, so that pair is linked.
  int result = FillIfStar(model, shell, r);
  if (result >= 0) {
    if (result == 1) LinkLayerNodes(r, s);
  } else if ((result = FillIfStar(model, shell, s)) >= 0) {
    if (result == 1) LinkLayerNodes(r, s);
  } else if (model->stage == 11 && (shell->tetraCount == 5 || shell->tetraCount == 4)) {
    // These neighbours are read before any refill, because A and B belong to the shell being
    // replaced. h is the ring node beyond r as seen from q.
    TetMesherTetra* acrossA = A->neighbours[k];
    TetMesherNode* h = acrossA != nullptr ? NodeFacingNeighbour(acrossA, A) : nullptr;
    // A closed ring of five runs q, r, h, l, s. Refilling from q creates the diagonals q-h and
    // q-l, and both are linked.
    if (shell->tetraCount == 5) {
      const int kb = [&] {
        for (int i = 0; i < 4; ++i)
          if (B->nodes[i] == q) return i;
        return -1;
      }();
      TetMesherTetra* acrossB = kb >= 0 ? B->neighbours[kb] : nullptr;
      TetMesherNode* l = acrossB != nullptr ? NodeFacingNeighbour(acrossB, B) : nullptr;
      result = FillIfStar(model, shell, q);
      if (result == 1) {
        if (h != nullptr) LinkLayerNodes(q, h);
        if (l != nullptr) LinkLayerNodes(q, l);
      }
    } else {
      // A closed ring of four runs q, r, h, s. Refilling from q or from h creates the same
      // diagonal q-h, so one link serves both cases.
      TetMesherNode* from = q;
      result = FillIfStar(model, shell, q);
      if (result < 0 && h != nullptr) {
        from = h;
        result = FillIfStar(model, shell, h);
      }
      if (result == 1 && h != nullptr && from != nullptr) LinkLayerNodes(q, h);
    }
  }
  FreeRegionShallow(shell);
  return result > 0 ? 1 : 0;
}

int SwapFaceOrRemoveEdge(TetMesherModel* model, TetMesherTetra* A, TetMesherTetra* B) {
  if (SwapFace23(model, A, B) != 0) return 1;
  const int i = NeighbourIndex(A, B);
  TetMesherNode* s = NodeFacingNeighbour(B, A);
  if (i < 0 || s == nullptr) return 0;
  // A failed swap has left A and B intact, so they can still be examined. The first face that
  // refuses s settles the outcome; later faces are not tried.
  for (int k = 0; k < 4; ++k) {
    if (k == i) continue;
    TetMesherNode* f[3];
    TetMesherTetraFaceNodes(A, k, f);
    double ratio = -1.0;
    if (!CheckInsertionFace(s->xyz, f, &ratio)) return RemoveSharedEdge(model, A, B, k);
  }
  return 0;
}

int RemoveEdgeByBestNode(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b) {
  if (a == nullptr || b == nullptr) return 0;
  TetMesherCell* edge = EdgeShellTetras(a, b);
  if (edge == nullptr) return 0;
  FreeCells(edge);
  TetMesherRegion* shell = EdgeShellRegion(a, b, 0);
  if (shell == nullptr) return 0;
  // Taken before the loop, since RegionAcceptsNode overwrites worstRatio with the result for the
  // node under test.
  double best = std::max(shell->worstRatio, kNoRatio);
  TetMesherNode* choice = nullptr;
  for (const TetMesherCell* c = shell->nodes; c != nullptr; c = c->next) {
    TetMesherNode* n = static_cast<TetMesherNode*>(c->item);
    if (n == a || n == b) continue;
    if (RegionAcceptsNode(shell, n) == 1 && shell->worstRatio < best) {
      best = shell->worstRatio;
      choice = n;
    }
  }
  int result = 0;
  if (choice != nullptr) {
    result = FillRegionFromNode(model, shell, choice);
    // The tetrahedra around the chosen node, including the new ones, take over its tag.
    if (result == 1) TagNodeTetras(choice);
  }
  FreeRegionShallow(shell);
  return result;
}

int RemoveEdgeNearTriangle(TetMesherModel* model, const TetMesherEdgeKey* edge, const TetMesherTriangle* T) {
  TetMesherRegion* shell = EdgeShellRegion(edge->a, edge->b, 0);
  if (shell == nullptr) return 0;
  double best = std::max(shell->worstRatio, kNoRatio);
  const double d = 0.001 * Distance(edge->a, edge->b);
  TetMesherNode* choice = nullptr;
  for (const TetMesherCell* c = shell->nodes; c != nullptr; c = c->next) {
    TetMesherNode* n = static_cast<TetMesherNode*>(c->item);
    if (n == edge->a || n == edge->b) continue;
    const bool candidate = TriangleNodeIndex(T, n) >= 0 ||
                           PointOnTriangleSide(n->xyz, T->nodes[0], T->nodes[1], T->nodes[2]) != 0 ||
                           NodeOnTriangle(n, T, d, 0.001) != 0;
    // The order matters: nodes away from the triangle are never tested against the shell, and
    // worstRatio is read only after an accepted test.
    if (candidate && RegionAcceptsNode(shell, n) == 1 && shell->worstRatio < best) {
      best = shell->worstRatio;
      choice = n;
    }
  }
  const int result = choice != nullptr ? FillRegionFromNode(model, shell, choice) : 0;
  FreeRegionShallow(shell);
  return result;
}

int MergeBoundaryNode(TetMesherModel* model, TetMesherNode* x) {
  if (x->triangles == nullptr || x->surfaceClass == 11) return 0;
  TetMesherRegion* ball = NodeBallRegion(x);
  if (ball == nullptr) return 0;
  ball->centre = x;
  // The reference and the candidates' values must measure the same thing: triangle shape in stage
  // 23, the ball's worst ratio otherwise. Hence value is replaced below outside stage 23.
  double reference = model->stage == 23 ? NodeWorstTriangleShape(x) : ball->worstRatio;
  TetMesherNode* winner = nullptr;
  TetMesherCell* around = CollectNodeNeighbours(x);
  for (const TetMesherCell* c = around; c != nullptr; c = c->next) {
    TetMesherNode* n = static_cast<TetMesherNode*>(c->item);
    double value = 0.0;
    if (NodeCollapseAllowed(x, n, 0, &value) == 0 || RegionAcceptsNode(ball, n) == 0) continue;
    if (model->stage != 23) value = ball->worstRatio;
    if (value < reference) {
      reference = value;
      winner = n;
    }
  }
  FreeCells(around);
  const int result = winner != nullptr ? MergeBallInto(model, ball, x, winner) : 0;
  FreeRegionShallow(ball);
  return result;
}

// y receives and x disappears. They must share a surface triangle, and x must not have sizeLock 2.
int MergeBoundaryNodeInto(TetMesherModel* model, TetMesherNode* y, TetMesherNode* x) {
  if (x->triangles == nullptr || y->triangles == nullptr || x->sizeLock == 2 || NodesShareTriangle(x, y) == 0)
    return 0;
  TetMesherRegion* ball = NodeBallRegion(x);
  if (ball == nullptr) return 0;
  const double w0 = ball->worstRatio;
  ball->centre = x;
  double value = 0.0;
  int result = 0;
  if (NodeCollapseAllowed(x, y, 0, &value) == 1) {
    RegionAcceptsNode(ball, y);
    if (w0 > ball->worstRatio) result = MergeBallInto(model, ball, x, y);
  }
  FreeRegionShallow(ball);
  return result;
}

int MergeInternalNode(TetMesherModel* model, TetMesherNode* x) {
  if (x->triangles != nullptr) return 0;
  TetMesherRegion* ball = NodeBallRegion(x);
  if (ball == nullptr) return 0;
  ball->centre = x;
  // Unlike the edge removals, the search starts from the ball's own worst ratio, so a merge must
  // be a strict improvement; on a tie the earlier node stays.
  double reference = ball->worstRatio;
  TetMesherNode* choice = nullptr;
  for (const TetMesherCell* c = ball->nodes; c != nullptr; c = c->next) {
    TetMesherNode* n = static_cast<TetMesherNode*>(c->item);
    if (RegionAcceptsNode(ball, n) == 1 && ball->worstRatio < reference) {
      reference = ball->worstRatio;
      choice = n;
    }
  }
  // x has no surface triangles, so a plain refill is enough and the surface rebuild of
  // MergeBallInto is not needed.
  const int result = choice != nullptr ? FillRegionFromNode(model, ball, choice) : 0;
  FreeRegionShallow(ball);
  return result;
}

}  // namespace tetmesher
