#pragma once
// Moves of single nodes that keep the tetrahedra around them valid.
#include "tetmesh/core/TetMesherRecords.h"

namespace tetmesher {

// Moves the node to p (kind 3) and recomputes the aspect ratio of its
// tetrahedra.
void SetNodePosition(TetMesherNode* node, const double* p);
// Tries node + step x direction, shrinking the step by 0.8 up to five times,
// and keeps the first position at which the ball stays valid with a worst
// ratio below max(its present worst, bound). A node whose sizeLock is 2
// reports success without moving. 1 on success, else 0.
int MoveNodeAlong(TetMesherNode* node, const double* direction, double step, double bound);

}  // namespace tetmesher
