#pragma once
// The voxel budget of a run: the largest grid set-up may build. Every voxel
// carries its level set, flags and, in the analysis, its element data, so a
// voxel size taken from input (a study's featureResolution, a command-line
// voxel size) is checked against this budget before any grid is allocated.
#include <array>
#include <cstdint>

// Largest number of voxels of a set-up grid.
inline constexpr std::uint64_t kMaxVoxelCount = 64000000;

// Voxels along each axis of a grid over the box (xmin, ymin, zmin, xmax,
// ymax, zmax) at voxel size h: the extent divided by h, rounded up, at least
// one. Counts are doubles so that a tiny voxel size cannot overflow them.
std::array<double, 3> GridVoxelCounts(const std::array<double, 6>& box, double h);

// Throws tovrane::RunError (ERROR(2021), the "voxel size too small" refusal)
// naming the voxel size, the grid and the limit when the grid over the box at
// voxel size h would hold more than kMaxVoxelCount voxels, or when h is not a
// positive finite number.
void CheckVoxelBudget(const std::array<double, 6>& box, double h);
