#pragma once

#include <cstdint>
#include <vector>

#include "grid/GridIndex.h"
#include "grid/MeshGrid.h"

// Neighbour lookups that stay inside the grid. The entries follow the order of the
// MeshGrid offsets (6 faces, 12 edges, 8 corners, the voxel itself, 8 cell
// corners); a neighbour beyond a face of the grid is reported as -1 instead of
// wrapping into the next row or slab.
class VoxelNeighbourhood {
 public:
  static const int kDelta[MeshGrid::kOffsetCount][3];

  explicit VoxelNeighbourhood(const MeshGrid& grid)
      : mNx(grid.mNx), mNy(grid.mNy), mNz(grid.mNz), mNxy(grid.mNxy) {}

  void Coords(int voxel, int& i, int& j, int& k) const {
    const GridCell c = CellOfIndex(voxel, mNx, mNxy);
    i = c.i;
    j = c.j;
    k = c.k;
  }
  bool Contains(int i, int j, int k) const { return i >= 0 && i < mNx && j >= 0 && j < mNy && k >= 0 && k < mNz; }
  // Index of the neighbour at the entry, or -1 outside the grid.
  int Neighbour(int i, int j, int k, int entry) const {
    const int a = i + kDelta[entry][0], b = j + kDelta[entry][1], c = k + kDelta[entry][2];
    return Contains(a, b, c) ? a + b * mNx + c * mNxy : -1;
  }
  int Neighbour(int voxel, int entry) const {
    int i, j, k;
    Coords(voxel, i, j, k);
    return Neighbour(i, j, k, entry);
  }
  // Fill over face neighbours: every 0 voxel face-connected (through 0 voxels
  // inside the grid) to a listed voxel gets the value. Voxels of the first and
  // last z-slab are expanded too, so a region is never cut off at the grid's top
  // or bottom. The list serves as the work stack and is left empty.
  void GrowRegion(std::uint8_t* flags, std::vector<int>& list, std::uint8_t value) const;

 private:
  int mNx, mNy, mNz, mNxy;
};
