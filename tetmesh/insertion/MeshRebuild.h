#pragma once
// The rebuild of the whole tetrahedral mesh from a compact copy, and the
// treatment of interior edges that are long against the local node size:
// split at their midpoint when both ends lie at the same depth, removed by
// refilling their shell from a ring node when the depths differ.
//
// Long-edge test: for a node x with a size, its partner p is its farthest
// tetra neighbour with a size, at distance D; the edge is long when
// D > L x size(x) and D > L x size(p), L = the block's edgeRatioLimit.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

struct FarthestNeighbours;

// Re-creates every tetrahedron from the node numbers of the old ones, after
// releasing every per-node list (tetra, partner, feature-neighbour and layer
// cells), the node pairs, the surface triangles and the bin grid. Positions
// are kept exactly as they are. New tetrahedra take ids after the old ones
// and inMatchedRegion 1; progress 60, stage 42, progress 70. 1, or 0 when a
// tetrahedron record cannot be allocated (the rest of the mesh is then lost).
int RebuildTetraMesh(TetMesherModel* model);
// Whether the edge x-p is long for the limit (sizes as stored).
bool IsLongEdge(const TetMesherNode* x, const TetMesherNode* p, double limit);
// Splits long interior edges whose ends lie at the same depth at their
// midpoint (a kind-9 node). Returns the number split.
int SplitLongInternalEdges(TetMesherModel* model);
// SplitLongInternalEdges, then SwapLongEdge on the long interior edges whose
// ends differ in depth. Returns both counts added.
int SwapLongInternalEdges(TetMesherModel* model);
// The same with the farthest neighbours that ComputeEdgeLengthRatio found on
// the present mesh.
int SwapLongInternalEdges(TetMesherModel* model, const FarthestNeighbours& found);
// Refills the shell of edge x-p from the ring node of another depth whose
// longest link to ring nodes of other depths is shortest, when that link is
// below 0.8 of the edge. 1 when the edge was removed.
int SwapLongEdge(TetMesherModel* model, TetMesherNode* x, TetMesherNode* p);

}  // namespace tetmesher
