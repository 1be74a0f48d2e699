/*
 * Inserts a node on a segment that the mesh does not yet have as an edge. FindTetraTowards picks
 * the tetrahedron at one end that the segment passes through, GrowCavityBySegment widens the
 * model's cavity from there, and FillCavity joins the cavity to the new node. The cavity list is
 * shared through the model, so it is cleared before the seed goes in and again on each way out
 * after that.
 */
#include "tetmesh/core/ConstrainedInsertion.h"

#include "tetmesh/core/BinGrid.h"
#include "tetmesh/core/CellLists.h"
#include "tetmesh/core/DelaunayInsertion.h"
#include "tetmesh/core/InsertionTests.h"
#include "tetmesh/core/NodeQueries.h"
#include "tetmesh/core/TetMesherKernel.h"
#include "tetmesh/core/TetMesherModel.h"
#include "tetmesh/core/TetraPrimitives.h"

namespace tetmesher {

namespace {

constexpr int kMaxSweeps = 21;

}  // namespace

// The caller owns the returned cell and frees it. Null can also mean that the cell could not be
// allocated.
TetMesherCell* FindTetraTowards(TetMesherNode* node, const TetMesherNode* target) {
  for (const TetMesherCell* c = node->tetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    if (t->state == kTetraDeleted || t->state == kTetraUnlinked) continue;
    int k = -1;
    for (int i = 0; i < 4; ++i)
      if (t->nodes[i] == node) k = i;
    if (k < 0) continue;
    TetMesherNode* f[3];
    TetMesherTetraFaceNodes(t, k, f);
    if (SegmentCrossesFace(node, target, f)) return PushCell(node->model->pool, t, nullptr);
  }
  return nullptr;
}

// Each sweep looks through the faces of all cavity members for neighbours to take in. Those taken
// in during a sweep are examined in the next one, and growth ends when a sweep adds none.
double GrowCavityBySegment(TetMesherModel* model, const TetMesherNode* a, const TetMesherNode* b,
                           const double* point) {
  const double tol = model->surface->tolerance;
  const double atol = model->surface->angleTolerance;
  double result = -1.0;
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    bool joined = false;
    for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
      TetMesherTetra* U = static_cast<TetMesherTetra*>(c->item);
      for (int k = 0; k < 4; ++k) {
        TetMesherTetra* V = U->neighbours[k];
        if (V == nullptr || V->state == kTetraDeleted || V->state == kTetraInCavity) continue;
        TetMesherNode* f[3];
        TetMesherTetraFaceNodes(U, k, f);
        result = 0.0;
        // The barrier applies to this face only; V may still join through another of its faces.
        if (IsSurfaceTriangle(f[0], f[1], f[2])) continue;
        double ratio = -1.0;
        bool join = CheckInsertionFace(point, f, &ratio) == 0;
        if (!join) {
          double x[3];
          int pair[2] = {-1, -1};
          const int code = IntersectSegmentTriangle(f[0]->xyz, f[1]->xyz, f[2]->xyz, a->xyz, b->xyz, x, pair, tol,
                                                    atol);
          // A face that passes the insertion check is still opened when the segment meets it with
          // one of these three codes.
          join = code == 1 || code == 2 || code == 4;
        }
        if (join) {
          // Pushed at the head: this sweep walks on from the cell it began with.
          AddTetraToCavity(model, V);
          joined = true;
        }
      }
    }
    if (!joined) break;
  }
  return result;
}

TetMesherNode* InsertNodeOnMissingEdge(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b,
                                       const double* point) {
  TetMesherCell* seed = FindTetraTowards(a, b);
  if (seed == nullptr) return nullptr;
  ClearCavity(model);
  AddTetraToCavity(model, static_cast<TetMesherTetra*>(seed->item));
  FreeCells(seed);
  GrowCavityBySegment(model, a, b, point);
  TetMesherNode* node = TetMesherCreateNode(model, point, model->lastNodeId + 1);
  if (node == nullptr) {
    for (TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
      TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
      // The saved states are put back while the list still names the members; otherwise tetrahedra
      // that stay in the mesh would keep the cavity mark.
      if (t->state == kTetraInCavity) t->state = t->savedState;
    }
    ClearCavity(model);
    return nullptr;
  }
  node->kind = kNodeRecovery;
  const int filled = FillCavity(model, node);
  ClearCavity(model);
  if (filled == 0) return nullptr;
  node->kind = kNodeSurface;
  // Binned only once the cavity is filled, so a failed node is not offered by the bin search.
  if (model->bins != nullptr) AddNodeToBins(model->bins, node);
  return node;
}

}  // namespace tetmesher
