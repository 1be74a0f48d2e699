#pragma once
// Nodes that the pairing of opposite surface nodes leaves out, added next to
// the paired region: smooth nodes beside matched smooth nodes are joined to
// the centre layer along their inward normal, and the diagonal between two
// knife-edge pairs gets its own column of nodes.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Follows the ray from q along the unit direction d (into the solid) through
// the mesh, at most 20 faces: an existing centre-layer node within 15
// degrees of the ray, or a new candidate (kind 15, not inserted) halfway to
// the surface the ray reaches; null otherwise.
TetMesherNode* FindMatchedSurfacePoint(TetMesherModel* model, TetMesherNode* q, const double* d);
// Pairs unpaired smooth nodes of marked triangles with a centre-layer node
// below them. Returns the number of pairs made.
int ExtendMatchedSurface(TetMesherModel* model);
// A short column across the diagonal of two neighbouring knife-edge pairs.
// Returns the number of diagonal midpoints inserted.
int RemoveDiagonalEdges(TetMesherModel* model);

}  // namespace tetmesher
