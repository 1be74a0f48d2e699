#pragma once
// Library tovrane_tetmesh_recovery (tetmesh/recovery/): boundary recovery
// (main entry RecoverBoundary, this header; edges in EdgeRecovery.h,
// triangles in FaceRecovery.h) and the meshing attempt that inserts the
// surface nodes, recovers the boundary and carves the exterior
// (MeshAttempt.h, RunMeshAttempt).
//
// Boundary recovery: after the surface nodes are in the Delaunay mesh of the
// box, the surface edges and triangles that are not edges and faces of the
// mesh are restored stage by stage (swaps along pipes and shells, node
// insertion on the edges, then the triangles). An entity that cannot be
// restored fails the attempt, with extra points near it for the next one.
#include "tetmesh/recovery/RecoverySupport.h"
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// 1 when every surface edge and triangle is in the mesh, else 0.
int RecoverBoundary(TetMesherModel* model, int lastAttempt);
// The passes of one edge stage (at most 52). Returns 1.
int RecoverMissingEdges(TetMesherModel* model);
// Rebuilds the surface edges and the missing-edge list; returns the count.
int CollectMissingEdges(TetMesherModel* model);
int IsEdgeMissing(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b);
// 1 when a chain of mesh edges through nodes on the segment leads from a to b.
int IsEdgeOnCollinearPath(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b);
// Null when mesh edges cover the whole edge; else the edge itself, or a new
// record (owned by the caller) between the ends of the covered parts.
TetMesherSurfaceEdge* TrimMissingEdge(TetMesherModel* model, TetMesherSurfaceEdge* edge);
int RecoverEdgeBySwaps(TetMesherModel* model, TetMesherSurfaceEdge* edge);
int RecoverTrimmedEdgeBySwaps(TetMesherModel* model, TetMesherSurfaceEdge* edge);
// Inserts a node on every missing edge it can; returns how many.
int SplitMissingEdges(TetMesherModel* model);
// Adds the extra points of a missing edge to the model.
void AddEdgeExtraPoints(TetMesherModel* model, const TetMesherSurfaceEdge* edge);

}  // namespace tetmesher
