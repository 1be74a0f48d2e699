#pragma once
// Node insertion whose cavity opens along a given segment instead of by the
// insphere test alone, and the search for the tetrahedron that a segment
// leaves a node through.
#include "tetmesh/core/TetMesherRecords.h"

namespace tetmesher {

// A one-cell list holding the first live tetrahedron of node whose face
// opposite node is crossed by the segment node-target; null when none.
TetMesherCell* FindTetraTowards(TetMesherNode* node, const TetMesherNode* target);
// Grows the model's cavity across every face that the point cannot be
// joined to or that the segment a-b meets, never across a surface
// triangle; at most 21 sweeps. -1.0 when no face was examined, else 0.0.
double GrowCavityBySegment(TetMesherModel* model, const TetMesherNode* a, const TetMesherNode* b,
                           const double* point);
// A new node at point on the segment a-b, put into the mesh by a cavity
// seeded at a towards b; null (the node left without tetrahedra) on failure.
TetMesherNode* InsertNodeOnMissingEdge(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b,
                                       const double* point);

}  // namespace tetmesher
