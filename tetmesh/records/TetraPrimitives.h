#pragma once
// The primitives through which every pass changes the tetrahedral mesh:
// registering a tetrahedron, linking it to its face neighbours, unlinking,
// deleting and replacing a node, and the work lists of the cavity (the set of
// tetrahedra an operation is about to replace).
//
// Face k of a tetrahedron is the face opposite nodes[k], with its nodes in
// the order (1, 3, 2), (2, 3, 0), (3, 1, 0), (0, 1, 2) for k = 0..3, so that
// (b - a) x (c - a) points out of a positively oriented tetrahedron.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// The node indices of face k in outward order.
extern const int kTetraFaceNodes[4][3];

// A zeroed tetrahedron record from the model's pool; null on failure.
TetMesherTetra* TetMesherNewTetra(TetMesherModel* model);

// Registers block (a zeroed record) with the given nodes at the head of the
// tetra list: next id, node cells, positive orientation (nodes 0 and 1
// exchanged when the volume is negative), neighbours linked unless
// skipLinking, aspect ratio; inMatchedRegion 1 in stage 25. Returns block.
// A caller that knows the signed volume of the nodes in the given order (as
// TetraSignedVolume gives it) passes it in signedVolume, and the orientation
// reads it instead of computing it again.
TetMesherTetra* TetMesherAddTetra(TetMesherModel* model, TetMesherNode* const nodes[4], unsigned char skipLinking,
                                  TetMesherTetra* block, const double* signedVolume = nullptr);
// Links every face without a valid neighbour to the first live tetrahedron
// (not in state 6 or 7) of its first node that shares it, both ways. Returns 1.
int LinkTetraNeighbours(TetMesherTetra* tetra);
// Clears the neighbour links both ways, the node cells and slots, takes the
// tetrahedron off the list: state 7. Returns 0.
int TetMesherUnlinkTetra(TetMesherModel* model, TetMesherTetra* tetra);
// Unlinks it: state 6, stamp 0, tetraCount - 1. The record stays.
void TetMesherDeleteTetra(TetMesherModel* model, TetMesherTetra* tetra);
// TetMesherDeleteTetra for a tetrahedron of a cavity that is deleted whole:
// its neighbours in the cavity (state 8) keep their link back to it, as
// each of them clears its own links when its turn comes; the mesh left once
// the whole cavity is deleted is the same.
void TetMesherDeleteCavityTetra(TetMesherModel* model, TetMesherTetra* tetra);
// Deletes every tetrahedron of the list that is in state 8; 0 for an empty
// list, else 1. The cells stay.
int DeleteCavityTetras(TetMesherModel* model, TetMesherCell* list);
// Puts newNode in place of oldNode, relinks and reorients; 0 when oldNode is
// not a node of the tetrahedron.
int ReplaceTetraNode(TetMesherModel* model, TetMesherTetra* tetra, TetMesherNode* oldNode,
                     TetMesherNode* newNode);

void TetMesherTetraFaceNodes(const TetMesherTetra* tetra, int k, TetMesherNode* out[3]);
// The one node of the tetrahedron that is none of the face's nodes (index in
// out); null when there is not exactly one.
TetMesherNode* NodeOffFace(const TetMesherTetra* tetra, const TetMesherCavityFace* face, int* index);
// nodes[k] for the first slot k whose neighbour is the given one; null if none.
TetMesherNode* NodeFacingNeighbour(const TetMesherTetra* tetra, const TetMesherTetra* neighbour);

// Frees the cavity's tetra cells, node cells and face records (states are the
// caller's to restore).
void ClearCavity(TetMesherModel* model);
// Puts a tetrahedron not yet in state 8 into the cavity, saving its state.
void AddTetraToCavity(TetMesherModel* model, TetMesherTetra* tetra);
// Rebuilds cavityFaces: every face of a state-8 tetrahedron whose neighbour
// is missing or not in the cavity. Returns 1.
int BuildCavityFaces(TetMesherModel* model);
// The face list that BuildCavityFaces makes, each face written into the
// record take(tetra) hands out (a face is left out when take gives null).
template <class Take>
void BuildCavityFaceList(TetMesherModel* model, Take take) {
  model->cavityFaces = nullptr;
  for (TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    if (t == nullptr || t->state != kTetraInCavity) continue;
    for (int k = 0; k < 4; ++k) {
      const TetMesherTetra* nb = t->neighbours[k];
      if (nb != nullptr && nb->state == kTetraInCavity) continue;
      TetMesherNode* nodes[3];
      TetMesherTetraFaceNodes(t, k, nodes);
      if (nodes[0] == nullptr || nodes[1] == nullptr || nodes[2] == nullptr) continue;
      TetMesherCavityFace* face = take(t);
      if (face == nullptr) continue;
      *face = TetMesherCavityFace{};
      for (int i = 0; i < 3; ++i) face->nodes[i] = nodes[i];
      face->outside = t->neighbours[k];
      face->inside = t;
      face->next = model->cavityFaces;
      model->cavityFaces = face;
    }
  }
}
void ComputeCavityFaceNormals(TetMesherModel* model);
// Rebuilds cavityNodes: the distinct nodes of the cavity (visited = 1).
int CollectCavityNodes(TetMesherModel* model);
// Face k of the tetrahedron as a cavity face; null when a node is missing.
TetMesherCavityFace* MakeCavityFace(TetMesherTetra* tetra, int k);

// Pushes item (null included) unless it is already on the list.
TetMesherCell* ListPushUnique(void* item, TetMesherCell* list);
// A new list of every item other than the given one (nulls copied), reversed;
// the old cells are freed.
TetMesherCell* ListCopyWithout(TetMesherCell* list, const void* item);
// Frees each cell's item, then the cell.
void FreeItemList(TetMesherCell* list);
// Frees the three result arrays of the statistics record and clears them.
void ReleaseStatsArrays(TetMesherStats* stats);

}  // namespace tetmesher
