#include <stdexcept>

#include "MeshCommon/levelset/BoundSurfaces.h"

bool BoundSurfaces::PostProcessSurface(double, double, double) {
  throw std::logic_error("BoundSurfaces::PostProcessSurface is not built yet");
}

void BoundSurfaces::OrientInputTriangles() {
  throw std::logic_error("BoundSurfaces::OrientInputTriangles is not built yet");
}

void BoundSurfaces::CopyInputToMesh() { throw std::logic_error("BoundSurfaces::CopyInputToMesh is not built yet"); }
