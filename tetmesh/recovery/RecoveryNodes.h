#pragma once
// Clean-up after boundary recovery: surface nodes that the recovery added and
// whose triangles have become badly shaped are merged away again.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Merges every recovery node (kind 15) whose worst triangle shape ratio
// exceeds limit into a neighbour; merged nodes get kind 5. Returns 1.
int RemoveRecoveryNodes(TetMesherModel* model, double limit);

}  // namespace tetmesher
