#pragma once
// Pieces of the meshing attempt: the insertion of the surface nodes and
// extra points into the box, the recovery of nodes insertion left out, the
// carving of the exterior from the hull and the release of nodes that nothing
// uses any more.
#include "tetmesh/records/BinGrid.h"
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Deletes, pass after pass, every tetrahedron with a hull face that is not a
// surface triangle. Returns 1.
int RemoveExteriorTetras(TetMesherModel* model);
// Inserts the surface nodes (smooth, feature, then corner nodes, then
// retries), the extra points (four passes, fresh nodes each), recovers the
// nodes left out, then flips bad tetrahedra three-to-two; returns the flip
// pass's result.
int InsertBoundaryNodes(TetMesherModel* model);
// Puts surface nodes that insertion left out into the mesh through the edge,
// face or tetrahedron that holds them; returns how many.
int RecoverMissingNodes(TetMesherModel* model);
// Frees every node that belongs to no tetrahedron and no surface triangle.
void RemoveOrphanNodes(TetMesherModel* model);
// The meshing attempt.
int RunMeshAttempt(TetMesherModel* model, int lastAttempt);
// The attempt after a recovery that succeeded: the box and the exterior go,
// recovery nodes are merged away, and a surface edge or triangle missing
// after that fails the attempt as a failed recovery does. 1 when complete.
int CompleteMeshAttempt(TetMesherModel* model, int lastAttempt);

}  // namespace tetmesher
