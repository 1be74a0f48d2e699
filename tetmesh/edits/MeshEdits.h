#pragma once
// Library tovrane_tetmesh_edits (tetmesh/edits/): local edits that keep the
// tetrahedra and the surface triangles consistent: surface edits
// (SurfaceEdits.h), swaps (TetraSwaps.h), splits (TetraSplits.h), the joint
// edits of both meshes (this header) and the relocation of single nodes
// (NodeRelocation.h, RelocateNodes).
//
// The two edits that change the tetrahedra and the surface triangles
// together: the split of a tetrahedron face at the projection of the node
// opposite it, and a node inserted on an edge of both meshes.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Splits face k of T (and its neighbour's) at the projection of T's node k
// when the new tetrahedra are better than T.
int SplitFaceAtApexProjection(TetMesherModel* model, TetMesherTetra* T, int k);
// A new node at point splitting the edge a-b in the tetrahedra (when both
// ends have some and the split stays below a ratio of 1000) and on the
// surface; null, with the node left unconnected, when the split is refused.
TetMesherNode* InsertNodeOnEdge(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b,
                                const double* point);

}  // namespace tetmesher
