#pragma once

#include <cstdint>

#include "grid/MeshGrid.h"

// Passes over the surface voxels of a labelled grid: closing the grid border,
// peeling and thinning the surface layer. Writes through a grid copy into the
// owner's flag bytes. The marker region is the set of bytes holding both bits of
// 0x88; neighbours beyond a face of the grid are not looked at.
class BoundInitializer {
 public:
  explicit BoundInitializer(const MeshGrid& grid);
  virtual ~BoundInitializer();

  // Two layers inside each face of the grid box: the outer one gets the face's
  // byte, the second 0xC0 when that byte is 1 and 0x88 otherwise. Faces in the
  // order x-min, x-max, y-min, y-max, z-min, z-max.
  void MarkBorder(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                  std::uint8_t b5);
  // Every surface voxel becomes 1; its marker-region face neighbours become 0xC0.
  void PeelSurface();
  // As PeelSurface, for the surface voxels that do not separate the regions.
  void ThinSurface();
  // A voxel of byte >= 2 becomes 1; its marker-region face neighbours become 0xC0.
  void DemoteVoxel(int voxel);

 private:
  void DemoteMarked();

  MeshGrid mGrid;
};
