#pragma once
// Local operations that change which tetrahedra join a set of nodes without
// moving or adding nodes: the two-to-three face swap, the removal of an edge
// by refilling its shell from one node, and the merge of a node into a
// neighbour by refilling its ball. Each either changes the mesh completely
// and returns 1, or returns 0 with the mesh unchanged. A merged node keeps
// its record but belongs to no tetrahedron or surface triangle any more.
//
// Two nodes joined by LinkLayerNodes form a kept edge, which none of these
// operations removes.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

struct TetMesherEdgeKey;

// Whether the two-to-three swap of the face neighbours A and B is
// admissible: the segment between their apexes must cross the shared face
// inside it (point = the crossing) and, from stage 24 on, each new
// tetrahedron must stay within 0.8 of both old ratios. For tetrahedra that
// are not face neighbours it returns 1 without writing face or point.
int FaceSwapAllowed(TetMesherModel* model, TetMesherTetra* A, TetMesherTetra* B, TetMesherNode* face[3],
                    double* point);
// Replaces A and B by three tetrahedra around the segment of their apexes;
// when that segment runs through an edge of the shared face, the edge is
// removed next.
int SwapFace23(TetMesherModel* model, TetMesherTetra* A, TetMesherTetra* B);
// Removes the edge of the shared face of A and B that face k of A also
// holds, by refilling its shell from one of the apexes.
int RemoveSharedEdge(TetMesherModel* model, TetMesherTetra* A, TetMesherTetra* B, int k);
// SwapFace23, else RemoveSharedEdge at the first face of A that refuses B's
// apex.
int SwapFaceOrRemoveEdge(TetMesherModel* model, TetMesherTetra* A, TetMesherTetra* B);
// Refills the shell of edge a-b from the ring node with the smallest worst
// ratio (below 1000000 or the shell's own worst).
int RemoveEdgeByBestNode(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b);
// The same among the ring nodes on or next to the surface triangle.
int RemoveEdgeNearTriangle(TetMesherModel* model, const TetMesherEdgeKey* edge, const TetMesherTriangle* T);
// Merges the surface node into the surface neighbour that improves its ball
// most; the surface triangles around the receiver are rebuilt.
int MergeBoundaryNode(TetMesherModel* model, TetMesherNode* x);
// Merges the surface node x into its surface neighbour y when the ball gets
// strictly better.
int MergeBoundaryNodeInto(TetMesherModel* model, TetMesherNode* y, TetMesherNode* x);
// Merges an interior node into the node of its ball that improves it most.
int MergeInternalNode(TetMesherModel* model, TetMesherNode* x);

// Whether a and b are joined by LinkLayerNodes.
bool NodesLinked(const TetMesherNode* a, const TetMesherNode* b);

}  // namespace tetmesher
