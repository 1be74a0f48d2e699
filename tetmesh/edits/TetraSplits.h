#pragma once
// Splits that add a node to the mesh by cutting the tetrahedra around an
// edge or a face at it, without any cavity search, and the measures that let
// a caller compare candidate positions first. The caller supplies the node,
// already created at its position. Each split allocates every new record
// before it deletes anything: when an allocation fails it returns 0 and the
// mesh is unchanged.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Cuts t in two at m on its edge a-b; 0 when a or b is not a node of t.
int SplitTetraOnEdge(TetMesherModel* model, TetMesherTetra* t, TetMesherNode* a, TetMesherNode* b,
                     TetMesherNode* m);
// Cuts every live tetrahedron of edge a-b; 0 when there is none.
int SplitEdge(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* m);
// Cuts every tetrahedron of the list at m on edge a-b and splits the surface
// edge a-b at m when there is one; 0 for an empty list (whose surface edge
// is split all the same).
int SplitEdgeTetras(TetMesherModel* model, TetMesherCell* list, TetMesherNode* a, TetMesherNode* b,
                    TetMesherNode* m);
// Cuts t in three at m on its face k (t itself becomes one of the three).
int SplitTetraOnFace(TetMesherModel* model, TetMesherTetra* t, int k, TetMesherNode* m);
// Cuts t and its neighbour across face k at m on that face; 0 when m is null
// or k is not 0..3.
int SplitFace(TetMesherModel* model, TetMesherTetra* t, int k, TetMesherNode* m);
// Replaces the face's inside tetrahedron and its neighbour across the face by
// three tetrahedra each around m; 0 when the inside tetrahedron does not have
// exactly one node off the face, or the neighbour has none.
int SplitFaceWithNeighbour(TetMesherModel* model, TetMesherCavityFace* face, TetMesherNode* m);
// worst = the largest ratio of the three tetrahedra that a split of face k of
// t at p makes. Returns 1.
int FaceSplitWorstRatio(const TetMesherTetra* t, int k, const double* p, double* worst);
// 1 when p lies clearly inside (mergeDistance) every face that an edge split
// at p makes, with worst = the largest new ratio; 0 otherwise.
int EdgeSplitWorstRatio(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, const double* p,
                        double* worst);
// 1 when m can replace a, and b, in every tetrahedron of edge a-b other than
// T, each new ratio at most 0.8 x T's.
int EdgeShellAcceptsPoint(const TetMesherTetra* T, TetMesherNode* a, TetMesherNode* b,
                          const TetMesherNode* m);
// Removes the flat tetrahedron T (stage 43): by removing its edge i0-i1 or
// i2-i3 from the best ring node, else by splitting both edges at one common
// node, else at two nodes. Every new tetrahedron must stay below 0.95 of T's
// ratio; the parameter block's insertionAspectLimit is set to T's ratio and
// stays so. 1 when T was removed.
int SplitOppositeEdges(TetMesherModel* model, TetMesherTetra* T, int i0, int i1, int i2, int i3);

}  // namespace tetmesher
