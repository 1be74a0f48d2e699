#pragma once
// What the optimisation model hands to the Nastran deck writer: the solution
// grid, the material and, per load case, the voxels that carry forces and
// constraints. The deck writer derives from it, so that the model fills it
// without knowing the writer.
#include <array>
#include <cstdint>
#include <vector>

#include "grid/MeshGrid.h"
#include "topoopt/model/TopoAlgrithomParams.h"

struct NastranConstraint {
  std::int32_t voxel = 0;
  // Constrained axes: bit 0 x, bit 1 y, bit 2 z.
  std::int32_t mask = 0;
  double value = 0.0;  // not written
};

struct NastranForce {
  std::int32_t voxel = 0;
  std::array<double, 3> force{};
};

// A constraint along an inclined normal, which the deck cannot carry.
struct NastranInclinedConstraint {
  std::int32_t voxel = 0;
  std::array<double, 3> normal{};
};

struct NastranLoadCase {
  std::vector<NastranConstraint> constraints;
  std::vector<NastranForce> forces;
  std::vector<NastranInclinedConstraint> inclined;
  // Body forces of the load case, which the deck does not carry.
  std::int32_t bodyForceCount = 0;
  // Set by the deck writer: 10 times the 1-based position of the load case.
  std::int32_t forceSetId = 0;
  std::int32_t constraintSetId = 0;
};

struct NastranModelData {
  // Geometry of the solution grid (its flag bytes are not read).
  MeshGrid grid;
  MaterialProperties material;
  std::vector<NastranLoadCase> loadCases;
};
