#pragma once
// Edge and face splits and the regions of tetrahedra that the recovery of
// missing nodes refills. They belong to the region and split passes, which
// this build does not contain yet: each raises std::logic_error naming itself
// (ThrowNotBuilt) and never reports success.
#include "tetmesh/core/TetMesherRecords.h"

namespace tetmesher {

struct TetMesherRegion;

int SplitEdge(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* m);
int SplitFaceWithNeighbour(TetMesherModel* model, TetMesherCavityFace* face, TetMesherNode* m);
TetMesherRegion* CreateRegion(TetMesherModel* model);
void AddTetraToRegion(TetMesherRegion* region, TetMesherTetra* tetra);
int ComputeRegionBoundary(TetMesherRegion* region);
int FillRegionFromNode(TetMesherModel* model, TetMesherRegion* region, TetMesherNode* node);
void FreeRegion(TetMesherRegion* region);

}  // namespace tetmesher
