/*
 * Two edits that add a node to the tetrahedra, one inside a face and one on an edge. Each looks at
 * the worst aspect ratio the split would give and changes connectivity only if that is acceptable.
 * The edge edit also splits the surface edge, and does so last, once the tetrahedra have taken the
 * node.
 */
#include "tetmesh/edits/MeshEdits.h"

#include "tetmesh/records/BinGrid.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/edits/SurfaceEdits.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/edits/TetraSplits.h"
#include "tetmesh/edits/TetraSwaps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

int SplitFaceAtApexProjection(TetMesherModel* model, TetMesherTetra* T, int k) {
  TetMesherNode* Q = T->nodes[k];
  TetMesherNode* f[3];
  TetMesherTetraFaceNodes(T, k, f);
  if (Q->triangles != nullptr && IsSurfaceTriangle(f[0], f[1], f[2]) != 0) return 0;
  double P[3];
  ProjectOntoTrianglePlane(Q->xyz, f[0], f[1], f[2], P);
  double worst = 0.0;
  if (!IsPointInTriangle(P, f[0]->xyz, f[1]->xyz, f[2]->xyz) || FaceSplitWorstRatio(T, k, P, &worst) == 0 ||
      !(worst < T->aspectRatio))
    return 0;
  TetMesherTetra* U = T->neighbours[k];
  if (U != nullptr) {
    int j = -1;
    for (int i = 0; i < 4; ++i)
      if (U->neighbours[i] == T) j = i;
    // The neighbour's side is held to T's ratio, not to its own, and may equal it: with T at 50,
    // the neighbour's new tetrahedra pass at 50 while T's must stay below 50.
    if (j < 0 || FaceSplitWorstRatio(U, j, P, &worst) == 0 || worst > T->aspectRatio) return 0;
  }
  TetMesherNode* node = TetMesherCreateNode(model, P, ++model->lastNodeId);
  if (node == nullptr) return 0;
  if (U != nullptr) node->kind = kNodeMesh;
  if (SplitFace(model, T, k, node) == 0) return 0;
  if (node->kind == kNodeMesh && Q->kind == kNodeMesh) MergeInternalNode(model, node);
  return 1;
}

TetMesherNode* InsertNodeOnEdge(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b,
                                const double* point) {
  TetMesherNode* n = TetMesherCreateNode(model, point, ++model->lastNodeId);
  if (n == nullptr) return nullptr;
  if (a->tetras != nullptr && b->tetras != nullptr) {
    double worst = 0.0;
    // Written as a negation so that a ratio that is not a number is refused too.
    if (EdgeSplitWorstRatio(model, a, b, point, &worst) == 0 || !(worst < 1000.0)) return nullptr;
    if (SplitEdge(model, a, b, n) == 0) return nullptr;
    n->layer = n->depth = 0;
  }
  SplitSurfaceEdge(model->surface, a, b, n);
  return n;
}

}  // namespace tetmesher
