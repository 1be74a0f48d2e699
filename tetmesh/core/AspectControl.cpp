/*
 * Improves badly shaped tetrahedra by rebuilding small parts of the mesh around them. A pass
 * visits each node, picks its worst tetrahedron and, if that exceeds the aspect limit, tries one
 * of three repairs: a cavity around an edge, the stars of the tetrahedron's own nodes, or the
 * stars of the nodes ringing the edge. The repairs share the model's cavity lists and the state
 * marks on tetrahedra, so the lists are cleared between attempts and the marks set back at the
 * end.
 */
#include "tetmesh/core/AspectControl.h"

#include <cmath>

#include "tetmesh/core/CellLists.h"
#include "tetmesh/core/InsertionTests.h"
#include "tetmesh/core/NodeQueries.h"
#include "tetmesh/core/NodeStar.h"
#include "tetmesh/core/RegionOps.h"
#include "tetmesh/core/TetMesherKernel.h"
#include "tetmesh/core/TetMesherModel.h"
#include "tetmesh/core/TetMesherParams.h"
#include "tetmesh/core/TetraPrimitives.h"
#include "tetmesh/core/TetraShape.h"

namespace tetmesher {

namespace {

bool OnSurface(const TetMesherNode* n) { return n->triangles != nullptr; }

TetMesherTetra* Tetra(const TetMesherCell* c) { return static_cast<TetMesherTetra*>(c->item); }

// The tetrahedron of the node with the largest positive ratio, state 3 left
// out; null when there is none.
TetMesherTetra* WorstTetraOfNode(const TetMesherNode* n) {
  TetMesherTetra* worst = nullptr;
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = Tetra(c);
    // Written as a negated comparison so that a NaN ratio is skipped too.
    if (t->state == kTetraSpecial || !(t->aspectRatio > 0.0)) continue;
    if (worst == nullptr || t->aspectRatio > worst->aspectRatio) worst = t;
  }
  return worst;
}

// Whether a surface triangle of s holds q.
bool IsSurfaceEdge(const TetMesherNode* s, const TetMesherNode* q) {
  for (const TetMesherCell* c = s->triangles; c != nullptr; c = c->next) {
    const TetMesherTriangle* tr = static_cast<const TetMesherTriangle*>(c->item);
    if (tr->nodes[0] == q || tr->nodes[1] == q || tr->nodes[2] == q) return true;
  }
  return false;
}

void SetNodeTetraStates(TetMesherNode* n, int state) {
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) Tetra(c)->state = state;
}

}  // namespace

// Returns the sum of the repair results, or 0 at once when the recorded worst ratio is already
// below the limit. Each node's worst tetrahedron is looked up when its turn comes, since earlier
// repairs may have deleted tetrahedra.
int ImproveAspectPass(TetMesherModel* model, int mode) {
  if (model->aspectLimit > model->worstAspectRatio) return 0;
  int count = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    TetMesherTetra* worst = WorstTetraOfNode(n);
    if (worst != nullptr && worst->aspectRatio > model->aspectLimit) count += ImproveBadTetra(model, worst, mode);
  }
  return count;
}

int ImproveBadTetra(TetMesherModel* model, TetMesherTetra* t, int mode) {
  int i = 0, j = 0;
  double smallest = 0.0, largest = 0.0;
  TetraDihedralRange(t, &i, &j, &smallest, &largest, 2);
  TetMesherNode* s = t->nodes[i];
  TetMesherNode* q = t->nodes[j];
  if (s != q && IsSurfaceEdge(s, q)) {
    // The edge lies on the surface, so work on the opposite edge instead: with i = 0 and j = 2 the
    // nodes are 1 and 3.
    int other[2], k = 0;
    for (int m = 0; m < 4; ++m)
      if (m != i && m != j && k < 2) other[k++] = m;
    s = t->nodes[other[0]];
    q = t->nodes[other[1]];
  }
  // Every successful mode deletes t, so its nodes are kept aside for the
  // final reset of the marks.
  TetMesherNode* const corners[4] = {t->nodes[0], t->nodes[1], t->nodes[2], t->nodes[3]};
  double A = 0.0;
  for (TetMesherNode* n : corners) {
    for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
      Tetra(c)->state = kTetraGrowable;
      A = std::fmax(A, Tetra(c)->aspectRatio);
    }
  }
  // New tetrahedra are held to 90 % of the worst ratio around the four corners: if that is 10, the
  // limit is 9.
  const double limit = 0.9 * A;
  int result = 0;
  if (mode == 1) {
    result = InsertNodeInEdgeCavity(model, t, s, q, limit);
  } else if (mode == 2) {
    for (TetMesherNode* n : corners) {
      if (OnSurface(n) || n->tetras == nullptr) continue;
      const int done = ReconnectNodeStar(model, n, t, limit);
      // The next attempt needs empty cavity lists, whether this one worked or not.
      ClearCavity(model);
      if (done == 1) {
        result = 1;
        break;
      }
    }
  } else if (mode == 3) {
    // Collected before any reconnection changes the tetrahedra around the edge. The list belongs
    // to this function and is freed after the marks are reset through it.
    TetMesherCell* ring = CollectEdgeRingNodes(s, q);
    for (const TetMesherCell* c = ring; c != nullptr; c = c->next)
      SetNodeTetraStates(static_cast<TetMesherNode*>(c->item), kTetraGrowable);
    for (const TetMesherCell* c = ring; c != nullptr; c = c->next) {
      TetMesherNode* r = static_cast<TetMesherNode*>(c->item);
      if (OnSurface(r) || r->tetras == nullptr) continue;
      const int done = ReconnectNodeStar(model, r, t, limit);
      ClearCavity(model);
      if (done == 1) {
        result = 1;
        break;
      }
    }
    for (const TetMesherCell* c = ring; c != nullptr; c = c->next)
      SetNodeTetraStates(static_cast<TetMesherNode*>(c->item), kTetraNormal);
    FreeCells(ring);
  }
  for (TetMesherNode* n : corners) SetNodeTetraStates(n, kTetraNormal);
  return result;
}

// Opens a cavity around edge s-q and fills it from a new node at its centroid or, failing that,
// from an existing interior node. Returns 0 when nothing was filled.
int InsertNodeInEdgeCavity(TetMesherModel* model, TetMesherTetra* t, TetMesherNode* s, TetMesherNode* q, double c) {
  const double lo = model->params->minDihedralAngle;
  const double hi = model->params->maxDihedralAngle;
  ClearCavity(model);
  for (const TetMesherCell* cell = s->tetras; cell != nullptr; cell = cell->next) {
    TetMesherTetra* u = Tetra(cell);
    if (u->state != kTetraInCavity && TetraHasNode(u, q)) AddTetraToCavity(model, u);
  }
  double centre[3];
  if (model->cavityTetras == nullptr || CavityBoundaryCentroid(model, centre) != 1) {
    // The saved states must be restored before ClearCavity, which empties the list walked here.
    for (TetMesherCell* cell = model->cavityTetras; cell != nullptr; cell = cell->next)
      if (Tetra(cell)->state == kTetraInCavity) Tetra(cell)->state = Tetra(cell)->savedState;
    ClearCavity(model);
    return 0;
  }
  TetMesherNode* node = TetMesherCreateNode(model, centre, model->lastNodeId + 1);
  if (node == nullptr) {
    for (TetMesherCell* cell = model->cavityTetras; cell != nullptr; cell = cell->next)
      if (Tetra(cell)->state == kTetraInCavity) Tetra(cell)->state = Tetra(cell)->savedState;
    ClearCavity(model);
    return 0;
  }
  node->tag = t->tag;
  // Order matters: the faces are built from the grown cavity, their normals from the faces, and
  // the star check comes last.
  GrowCavityByFaceQuality(model, node, lo, hi, c);
  BuildCavityFaces(model);
  ComputeCavityFaceNormals(model);
  int result = 0;
  if (CheckStarFromNode(model, node, 0, lo, hi, c) == 1) {
    result = FillCavityFromNode(model, node, 0);
  } else {
    CollectCavityNodes(model);
    for (const TetMesherCell* cell = model->cavityNodes; cell != nullptr; cell = cell->next) {
      TetMesherNode* n = static_cast<TetMesherNode*>(cell->item);
      // Surface nodes and the corners of t are passed over as centres for the new star.
      if (OnSurface(n) || n == t->nodes[0] || n == t->nodes[1] || n == t->nodes[2] || n == t->nodes[3]) continue;
      if (CheckStarFromNode(model, n, 1, lo, hi, c) == 1) {
        result = FillCavityFromNode(model, n, 1);
        break;
      }
    }
    // Nothing was filled, so the old tetrahedra stay in the mesh and get their former states back.
    if (result == 0) {
      for (TetMesherCell* cell = model->cavityTetras; cell != nullptr; cell = cell->next)
        if (Tetra(cell)->state == kTetraInCavity) Tetra(cell)->state = Tetra(cell)->savedState;
    }
  }
  ClearCavity(model);
  return result;
}

}  // namespace tetmesher
