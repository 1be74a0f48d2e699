#pragma once
// The passes of the mesher that the driver and the quality control call,
// declared together; each is defined with the operations it builds on.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Meshing attempt.
int RunMeshAttempt(TetMesherModel* model, int lastAttempt);
// The attempt after a recovery that succeeded: the box and the exterior go,
// recovery nodes are merged away, and a surface edge or triangle missing
// after that fails the attempt as a failed recovery does. 1 when complete.
int CompleteMeshAttempt(TetMesherModel* model, int lastAttempt);
// Node relocation.
void CentreSurfaceNodes(TetMesherModel* model);
// Surface repair passes.
void MergeCloseNodes(TetMesherModel* model);
void ResolveOverlaps(TetMesherModel* model);
int AddNodesOnSmoothSurface(TetMesherModel* model);
int SwapBoundaryFaces(TetMesherModel* model);
int SwapSharpBoundaryFaces(TetMesherModel* model);
int FixFoldedAreas(TetMesherModel* model);
void ResolveCollapsedFacets(TetMesherModel* model);
int FixShortEdgesAtSoftCorners(TetMesherModel* model);
void FixLineElements(TetMesherModel* model);
void RefineNearInlets(TetMesherModel* model);

}  // namespace tetmesher
