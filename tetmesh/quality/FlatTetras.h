#pragma once
// Removal of nearly flat tetrahedra (slivers, caps lying on a face,
// tetrahedra whose node sits on an edge or a node of the opposite face) and
// the refinement between inlet nodes and their deeper neighbours. The stage
// selects the method of RemoveFlatTetras: 32 and 33 re-triangulate the flat
// tetrahedron and its neighbours (33 also repairs it in place), 34 merges
// nodes.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Marks the flat tetrahedra of the stage (state 1) and removes them in at
// most 11 sweeps; states 1 and 2 are 0 again at the end.
void RemoveFlatTetras(TetMesherModel* model);
// Removes T by changing the surface around it, by the number of its faces
// on the surface (one cap face, two coplanar faces, three faces around a
// node). 1 when T was removed.
int CollapseFlatTetra(TetMesherModel* model, TetMesherTetra* T);
// Repairs the flat T by a face swap, an edge split at its node, a split at
// the crossing of two opposite edges or the removal of a flat edge (stage 33).
int ResolveFlatTetra(TetMesherModel* model, TetMesherTetra* T);
// Replaces the surface triangle of face k of T by the three triangles to T's
// node k. 1 when it did.
int ReplaceCapTriangle(TetMesherSurface* surface, TetMesherTetra* T, int k);
// The number of live tetrahedra of edge a-b in state 1.
int CountFlatTetrasAtEdge(TetMesherNode* a, TetMesherNode* b);
// RemoveFlatTetraEdge when the edge's nodes share at least 4 live tetrahedra.
int RemoveFlatEdge(TetMesherModel* model, TetMesherTetra* T, const int edge[2]);
// Removes the edge (i, j) of T through the tetrahedra of its shell that hold
// neither of T's other two nodes.
int RemoveFlatTetraEdge(TetMesherModel* model, TetMesherTetra* T, const int edge[2]);
// Splits both the edge (i, j) of T and its opposite edge at their crossing;
// the new node, or null.
TetMesherNode* SplitCrossingEdges(TetMesherModel* model, TetMesherTetra* T, const int edge[2]);
// Inserts nodes between the inlet nodes (size lock 2) and their nearest
// deeper neighbours (stage 53).
void RefineInletRegions(TetMesherModel* model);

}  // namespace tetmesher
