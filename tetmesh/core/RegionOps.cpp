/*
 * Each split and region operation raises std::logic_error with its own name through ThrowNotBuilt
 * and leaves its arguments untouched. ThrowNotBuilt is [[noreturn]], which is why the functions
 * with a result need no return statement after it.
 */
#include "tetmesh/core/RegionOps.h"

#include "tetmesh/core/TetMesherNotBuilt.h"

namespace tetmesher {

int SplitEdge(TetMesherModel*, TetMesherNode*, TetMesherNode*, TetMesherNode*) { ThrowNotBuilt("SplitEdge"); }
int SplitFaceWithNeighbour(TetMesherModel*, TetMesherCavityFace*, TetMesherNode*) {
  ThrowNotBuilt("SplitFaceWithNeighbour");
}
TetMesherRegion* CreateRegion(TetMesherModel*) { ThrowNotBuilt("CreateRegion"); }
void AddTetraToRegion(TetMesherRegion*, TetMesherTetra*) { ThrowNotBuilt("AddTetraToRegion"); }
int ComputeRegionBoundary(TetMesherRegion*) { ThrowNotBuilt("ComputeRegionBoundary"); }
int FillRegionFromNode(TetMesherModel*, TetMesherRegion*, TetMesherNode*) {
  ThrowNotBuilt("FillRegionFromNode");
}
void FreeRegion(TetMesherRegion*) { ThrowNotBuilt("FreeRegion"); }

}  // namespace tetmesher
