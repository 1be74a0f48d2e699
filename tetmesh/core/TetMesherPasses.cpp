#include "tetmesh/core/TetMesherPasses.h"

#include "tetmesh/core/TetMesherNotBuilt.h"

namespace tetmesher {

int RunMeshAttempt(TetMesherModel*, int) { ThrowNotBuilt("RunMeshAttempt"); }
void CentreSurfaceNodes(TetMesherModel*) { ThrowNotBuilt("CentreSurfaceNodes"); }
int ControlAspectRatio(TetMesherModel*) { ThrowNotBuilt("ControlAspectRatio"); }
int ControlAspectRatioWithRebuild(TetMesherModel*) { ThrowNotBuilt("ControlAspectRatioWithRebuild"); }

}  // namespace tetmesher
