#pragma once

#include <cstdint>

#include "grid/MeshGrid.h"

// Fills the outside of a marked surface with the marker, from the first z-slab or
// from the voxel (2, 2, 2) of a closed grid border, and gives every voxel left
// unreached the opposite label. Writes through a grid copy into the owner's bytes.
class OutsideVoxelIdentifier {
 public:
  OutsideVoxelIdentifier(const MeshGrid& grid, std::uint8_t marker);
  virtual ~OutsideVoxelIdentifier();

  void Run(bool seedAtCorner);
  // Closes the grid box: an outer layer of 1 and a shell of 0xC0 inside it.
  void CloseBorder();

 private:
  MeshGrid mGrid;
  std::uint8_t mMarker;
  int mNxy;
  int mCount;
};
