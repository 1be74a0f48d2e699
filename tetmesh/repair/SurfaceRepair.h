#pragma once
// Library tovrane_tetmesh_repair (tetmesh/repair/): the surface repair
// passes the driver runs before meshing (MergeCloseNodes, FixFoldedAreas,
// SwapBoundaryFaces, AddNodesOnSmoothSurface, RefineNearInlets, ...,
// declared together in RepairPasses.h; their steps in this header,
// SurfaceSwaps.h, SmoothSurfaceNodes.h and InletRefinement.h).
//
// The repair passes that remove defective surface nodes by collapsing a
// surface edge (merging one node into a neighbour): near-coincident nodes,
// short sliver edges, sheets folded flat onto each other, folded triangles
// between creases, crease nodes with only three triangles and triangles that
// have degenerated into a line. The passes themselves are declared with the
// other passes in RepairPasses.h; each reports its count at verbose only
// when the count is positive.
#include "tetmesh/records/TetMesherRecords.h"
#include "tetmesh/repair/RepairPasses.h"

namespace tetmesher {

// 1 when every other edge at e, b, n and d is clearly longer than the short
// edge e-b (n and d lie opposite it in its two triangles): three times its
// length, or 1.5 times when one of the opposite angles is below 3 degrees.
int ShortEdgeIsolated(TetMesherNode* e, TetMesherNode* b, TetMesherNode* n, TetMesherNode* d);

}  // namespace tetmesher
