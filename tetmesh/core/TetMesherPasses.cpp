#include "tetmesh/core/TetMesherPasses.h"

#include "tetmesh/core/TetMesherNotBuilt.h"

namespace tetmesher {

void CentreSurfaceNodes(TetMesherModel*) { ThrowNotBuilt("CentreSurfaceNodes"); }
int BuildThicknessLayers(TetMesherModel*) { ThrowNotBuilt("BuildThicknessLayers"); }

}  // namespace tetmesher
