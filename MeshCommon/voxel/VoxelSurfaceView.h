#pragma once

#include "grid/MeshGrid.h"

// The per-voxel plane lists of a mesher, borrowed by the passes that measure
// against them: plane records of four doubles (unit normal and offset in grid
// coordinates, record 0 the empty plane), one list head per voxel and the
// (plane index, next) node store. Null arrays when the mesher keeps no planes.
struct VoxelPlaneView {
  const double* planes = nullptr;
  const int* heads = nullptr;
  const int* nodes = nullptr;
};

// What the passes after rasterisation read of a mesher: its grid over the flag
// bytes, its plane lists and the most planes one voxel's list holds.
struct VoxelSurfaceView {
  MeshGrid grid;
  VoxelPlaneView planes;
  int maxPlanesPerVoxel = 0;
};
