#pragma once
// Two repair passes that change the set of surface nodes (declared with the
// other passes in RepairPasses.h): a smooth node in flat strips that are
// triangulated only between crease nodes, and the splitting of a node shared
// by two separate fans of triangles, whose copies are then moved apart.
#include "tetmesh/records/TetMesherRecords.h"
#include "tetmesh/repair/RepairPasses.h"

namespace tetmesher {

// 1 when moving n to p flips none of its triangles, keeps their shape ratios
// at or below 30, and lessens the fold against the outer neighbour for
// triangles making up more than 60 percent of the angle around n.
int FacetMoveAllowed(const TetMesherNode* n, const double* p);
// Moves n by s x u and renews the shape ratio and normal of its triangles.
void ShiftNodeAlongNormal(TetMesherNode* n, const double* u, double s);

}  // namespace tetmesher
