#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vesasolver/equation/VoxelEqSolver.h"

class VoxelEqSolver8x3;

// One linear system of the 3D voxel solver as the equation solver receives it: the
// grid with its flag bytes, the node numbering, the free DOFs, the element list, the
// right-hand side, the prescribed values, the element matrix, the slip nodes and the
// settings of the solve. A run writes one file per solve when the environment
// variable TOVRANE_SYSTEM_DUMP names a folder; the replay benchmark reads them back
// and solves them again with any solver settings.
struct VoxelSystemDump {
  int flags = 0;
  int nx = 0, ny = 0, nz = 0;
  double h = 1.0;
  double origin[3] = {0.0, 0.0, 0.0};
  std::vector<std::uint8_t> voxelFlags;
  // DOF count as handed to SetDofCount; voxel per node (entry 0 belongs to no node)
  // and node number per voxel (0 for none).
  int dofCount = 0;
  std::vector<int> nodeToVoxel;
  std::vector<int> voxelToNode;
  std::vector<int> freeDofs;
  std::vector<int> elements;
  std::vector<double> rhs;
  std::vector<double> solution;
  double ke[576] = {};
  double slipPenalty = 0.0;
  std::vector<SlipNode> slips;
  double relaxation = 1.0;
  double tolerance = 1e-4;
  // DOF order handed to the solver (the free DOFs, then room for the fixed ones).
  std::vector<int> order;
};

// Name of the environment variable that asks for dumps, and the folder it names.
extern const char* const kSystemDumpVariable;

// Writes the dump; false with a reason when the file cannot be written.
[[nodiscard]] bool WriteSystemDump(const std::string& path, const VoxelSystemDump& dump, std::string& error);
// Reads a dump and rebuilds the node number per voxel; false with a reason for a file
// that is not a complete dump of this format.
[[nodiscard]] bool ReadSystemDump(const std::string& path, VoxelSystemDump& dump, std::string& error);

// Hands the dumped system to an equation solver in the order the voxel solver does:
// smoother type, DOF count, grid, slip nodes, system, element matrix, slip penalty,
// relaxation weight and tolerance. The dump must outlive the solver's use of it.
void LoadSystemDump(VoxelSystemDump& dump, VoxelEqSolver8x3& solver);
// The dumped system again to the solver that took it, as the voxel solver gives it a
// further load case: slip nodes, system, element matrix, slip penalty, relaxation
// weight and tolerance, without the DOF count and grid.
void ReloadSystemDump(VoxelSystemDump& dump, VoxelEqSolver8x3& solver);
