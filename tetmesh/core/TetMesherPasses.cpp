/*
 * Each pass raises std::logic_error through ThrowNotBuilt, with its own name in the text, before
 * it reads the model. The mesh is therefore the same after a call as before it, and control goes
 * to the nearest matching handler rather than to the caller's next statement. The int passes
 * produce no result, so a caller cannot take the failure for a count.
 */
#include "tetmesh/core/TetMesherPasses.h"

#include "tetmesh/core/TetMesherNotBuilt.h"

namespace tetmesher {

int RunMeshAttempt(TetMesherModel*, int) { ThrowNotBuilt("RunMeshAttempt"); }
void CentreSurfaceNodes(TetMesherModel*) { ThrowNotBuilt("CentreSurfaceNodes"); }
void MergeCloseNodes(TetMesherModel*) { ThrowNotBuilt("MergeCloseNodes"); }
void ResolveOverlaps(TetMesherModel*) { ThrowNotBuilt("ResolveOverlaps"); }
int AddNodesOnSmoothSurface(TetMesherModel*) { ThrowNotBuilt("AddNodesOnSmoothSurface"); }
int SwapBoundaryFaces(TetMesherModel*) { ThrowNotBuilt("SwapBoundaryFaces"); }
int SwapSharpBoundaryFaces(TetMesherModel*) { ThrowNotBuilt("SwapSharpBoundaryFaces"); }
int FixFoldedAreas(TetMesherModel*) { ThrowNotBuilt("FixFoldedAreas"); }
void ResolveCollapsedFacets(TetMesherModel*) { ThrowNotBuilt("ResolveCollapsedFacets"); }
int FixShortEdgesAtSoftCorners(TetMesherModel*) { ThrowNotBuilt("FixShortEdgesAtSoftCorners"); }
void FixLineElements(TetMesherModel*) { ThrowNotBuilt("FixLineElements"); }
void RefineNearInlets(TetMesherModel*) { ThrowNotBuilt("RefineNearInlets"); }
int ControlAspectRatio(TetMesherModel*) { ThrowNotBuilt("ControlAspectRatio"); }
int ControlAspectRatioWithRebuild(TetMesherModel*) { ThrowNotBuilt("ControlAspectRatioWithRebuild"); }

}  // namespace tetmesher
