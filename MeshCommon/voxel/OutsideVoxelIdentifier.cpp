/*
 * Labels a voxel grid by flood fill: Run marks seed voxels, lets GrowRegion spread the marker from
 * them, and then gives each byte that is still 0 the other label.
 */
#include "MeshCommon/voxel/OutsideVoxelIdentifier.h"

#include <algorithm>
#include <vector>

#include "MeshCommon/voxel/BoundInitializer.h"
#include "MeshCommon/voxel/VoxelNeighbourhood.h"
#include "grid/VoxelFlags.h"

OutsideVoxelIdentifier::OutsideVoxelIdentifier(const MeshGrid& grid, std::uint8_t marker)
    : mGrid(grid), mMarker(marker), mNxy(grid.mNxy), mCount(grid.mCount) {}

OutsideVoxelIdentifier::~OutsideVoxelIdentifier() = default;

void OutsideVoxelIdentifier::CloseBorder() {
  BoundInitializer border(mGrid);
  border.MarkBorder(1, 1, 1, 1, 1, 1);
}

void OutsideVoxelIdentifier::Run(bool seedAtCorner) {
  std::uint8_t* flags = mGrid.mFlags;
  if (!flags || mCount <= 0) return;
  const VoxelNeighbourhood grower(mGrid);
  std::vector<int> list;
  list.reserve(static_cast<std::size_t>(mCount));
  if (!seedAtCorner) {
    const int firstEnd = std::min(mNxy, mCount);
    // The first slab is overwritten whatever it held; the zero voxels of the second slab become
    // the seeds. On a grid of one slab both ends equal mCount and the list stays empty.
    std::fill(flags, flags + firstEnd, mMarker);
    const int secondEnd = std::min(2 * mNxy, mCount);
    for (int v = firstEnd; v < secondEnd; ++v) {
      if (flags[v] == 0) {
        flags[v] = mMarker;
        list.push_back(v);
      }
    }
  } else {
    if (mMarker == VoxelFlags::kMarker) CloseBorder();
    // The seed (2, 2, 2) exists only on a grid of at least 3 voxels per axis;
    // a smaller grid gets no seed and is labelled by the last step alone.
    if (mGrid.mNx >= 3 && mGrid.mNy >= 3 && mGrid.mNz >= 3) {
      // On a 10 x 10 x 10 grid this is 2 + 20 + 200 = 222.
      const int seed = 2 + 2 * mGrid.mNx + 2 * mNxy;
      flags[seed] = mMarker;
      list.push_back(seed);
    }
  }
  grower.GrowRegion(flags, list, mMarker);
  const std::uint8_t rest = mMarker == VoxelFlags::kMarker ? VoxelFlags::kOpposite : VoxelFlags::kMarker;
  // Must follow the growth, since it uses up the 0 bytes that tell unreached voxels apart.
  for (int v = 0; v < mCount; ++v) {
    if (flags[v] == 0) flags[v] = rest;
  }
}
