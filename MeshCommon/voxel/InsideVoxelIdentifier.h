#pragma once

#include <cstdint>

#include "grid/MeshGrid.h"

// Labels the regions of a grid whose surface voxels are marked: the region reached
// from the first z-slab is the outside; every other region is classified from the
// labels around its first voxel (enclosed regions and cavities alternate). Writes
// through a grid copy into the owner's flag bytes.
class InsideVoxelIdentifier {
 public:
  InsideVoxelIdentifier(const MeshGrid& grid, std::uint8_t marker);
  virtual ~InsideVoxelIdentifier();

  void Run();
  // Label of the region that starts at the voxel, from its 5 x 5 x 5 block.
  std::uint8_t ClassifySeed(int voxel) const;

 private:
  MeshGrid mGrid;
  std::uint8_t mMarker;
  int mNxy;
  int mCount;
};
