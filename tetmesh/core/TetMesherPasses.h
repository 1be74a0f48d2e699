#pragma once
// The passes of the mesher that this build does not contain yet. Each is
// declared with its final arguments and raises std::logic_error naming itself
// (ThrowNotBuilt), so that a caller can never mistake it for a pass that ran.
#include "tetmesh/core/TetMesherRecords.h"

namespace tetmesher {

// Meshing attempt.
int RunMeshAttempt(TetMesherModel* model, int lastAttempt);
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
// Aspect-ratio control.
int ControlAspectRatio(TetMesherModel* model);
int ControlAspectRatioWithRebuild(TetMesherModel* model);

}  // namespace tetmesher
