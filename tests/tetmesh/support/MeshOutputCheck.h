#pragma once
// Checks of a volume mesh written by GenerateTetMesh against the closed
// surface it was made from.
#include <string>
#include <vector>

#include "tests/tetmesh/support/MesherFixtures.h"

namespace meshertest {

struct MeshOutputReport {
  std::vector<std::string> problems;
  int addedPoints = 0;        // output points that are not input points
  int boundaryTriangles = 0;
  bool boundaryEqualsInputUpToFlips = false;
  bool boundaryEqualsInputExactly = false;
};

// genus: of the input surface (0 for a sphere, 1 for a torus).
MeshOutputReport CheckMeshOutput(const SurfaceArrays& input, int genus, const std::vector<double>& coordinates,
                                 const std::vector<int>& indices);

}  // namespace meshertest
