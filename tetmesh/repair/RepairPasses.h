#pragma once
// The surface repair passes that the driver runs before meshing, declared
// together; each is defined with the operations it builds on.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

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
