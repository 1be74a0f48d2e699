#pragma once
// Flat voxel index to grid coordinates, on the two numbers of a grid that the
// arithmetic needs; grid/GridTools.h adds the form on a MeshGrid.

// Grid coordinates of a voxel.
struct GridCell {
  int i = 0;
  int j = 0;
  int k = 0;
};

// (i, j, k) of the flat index v on a grid nx voxels wide with nxy voxels per
// z-slice (v = i + nx j + nxy k, v >= 0).
inline GridCell CellOfIndex(long v, long nx, long nxy) {
  return {static_cast<int>(v % nx), static_cast<int>((v % nxy) / nx), static_cast<int>(v / nxy)};
}
