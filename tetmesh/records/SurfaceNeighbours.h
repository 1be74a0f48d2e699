#pragma once
// The neighbourhood of a surface node through its triangles: the triangle of
// an edge, the triangle across an edge, and the collectors of the nodes that
// share a triangle with a node. The collectors use TetMesherNode::visited as
// their mark, so two collections must not be interleaved; the lists they
// return belong to the caller, who frees the cells.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// The first triangle of a's list that contains b; null when either node is
// null or there is none.
TetMesherTriangle* FindTriangleWithNodes(const TetMesherNode* a, const TetMesherNode* b);
// When exactly two of t's nodes are a and b: t's neighbour across a-b.
TetMesherTriangle* NeighbourTriangleAcross(const TetMesherTriangle* t, const TetMesherNode* a,
                                           const TetMesherNode* b);
// The nodes that share a surface triangle with the node (itself excluded),
// in the reverse order of their discovery; empty without triangles.
TetMesherCell* CollectNodeNeighbours(TetMesherNode* node);
// The same without the neighbours that have partners.
TetMesherCell* CollectUnmatchedNeighbours(TetMesherNode* node);

}  // namespace tetmesher
