#include "tetmesh/core/TetMesherPasses.h"

#include "tetmesh/core/TetMesherNotBuilt.h"

namespace tetmesher {

int BuildThicknessLayers(TetMesherModel*) { ThrowNotBuilt("BuildThicknessLayers"); }

}  // namespace tetmesher
