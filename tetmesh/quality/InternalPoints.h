#pragma once
// Nodes inside the solid where tetrahedra span a wall: unpaired regions,
// small cylinders, tetrahedra that join surface nodes directly, long internal
// edges, edges from the surface straight to the centre layer; and the repair
// of the worst tetrahedra at the model's aspectLimit by splits, swaps and
// merges. A new node is made with the id lastNodeId + 1; a candidate that
// could not be inserted keeps kind 15 until RemoveUninsertedNodes.
// The passes below that add points under the surface, inside wall-spanning
// tetrahedra or on edges between two surface nodes take a point only when
// none of the tetrahedra it makes is worse than the worst ratio of the mesh
// at the start of the pass: they never raise the mesh's worst ratio.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Candidates at the middle of the surface edge-free link of tetrahedra with
// one surface face, four surface nodes and a high apex (unmatched region).
// 1 when candidates were made.
int CreateInternalPoints(TetMesherModel* model);
// Inserts the candidates (kind 15), at most 3 sweeps. 1 when one went in.
int InsertInternalPoints(TetMesherModel* model);
// Up to layerCount nodes along the inward normal under each unpaired smooth
// node (and under re-entrant feature nodes, the first only). Nodes inserted.
int InsertNodesNearUnmatchedSurface(TetMesherModel* model);
// Nodes across the ends of small cylinders. Nodes inserted.
int InsertCylinderNodes(TetMesherModel* model);
// Splits internal edges that join two surface nodes and rise more than 3
// degrees above the surface at both ends (stage 27). Nodes inserted.
int ResolveBoundaryToBoundaryEdges(TetMesherModel* model);
// Repairs each node's worst tetrahedron at or above the model's aspectLimit
// (stage 43) by splits, swaps and merges of interior nodes; surface nodes
// stay. Repairs made.
int SplitHighAspectTetras(TetMesherModel* model);
// The same, looking only at the nodes of tetrahedra at the limit: marked
// by a walk over the tetrahedra, kept true after each repair by marking the
// nodes of the tetrahedra it made, and handed from sweep to sweep. A repair
// that gave an existing tetrahedron another node has the marks made again,
// up to maxMarkings times a sweep, and every node looked at from then on
// (the next sweep marks anew); 0 looks at every node throughout. The result
// does not depend on maxMarkings, only the time does.
int SplitHighAspectTetras(TetMesherModel* model, int maxMarkings);
// Splits long internal edges of paired nodes. Nodes added in the last sweep.
int ResolveLongInternalEdges(TetMesherModel* model);
// Splits edges from surface nodes to centre-layer nodes. Nodes added in the
// last sweep.
int ResolveSurfaceToCentreEdges(TetMesherModel* model);

}  // namespace tetmesher
