#include "tetmesh/core/TetMesherPasses.h"

#include "tetmesh/core/TetMesherNotBuilt.h"

namespace tetmesher {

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
int BuildThicknessLayers(TetMesherModel*) { ThrowNotBuilt("BuildThicknessLayers"); }

}  // namespace tetmesher
