#pragma once
// Pieces of the meshing attempt: the release of nodes that nothing uses any
// more and the test whether three nodes form a surface triangle.
#include "tetmesh/core/TetMesherRecords.h"

namespace tetmesher {

// Frees every node that belongs to no tetrahedron and no surface triangle.
void RemoveOrphanNodes(TetMesherModel* model);
// 1 when one of the node's surface triangles has a and b as its other two
// nodes, in either order.
int IsSurfaceTriangle(const TetMesherNode* node, const TetMesherNode* a, const TetMesherNode* b);

}  // namespace tetmesher
