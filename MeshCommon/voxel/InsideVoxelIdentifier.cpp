/*
 * Labels the zero voxels of a grid as one of two regions. Run first grows the outside label from
 * the bottom z layers, then scans for voxels still zero, lets ClassifySeed choose a label from
 * those nearby, and grows that in turn. Regions labelled earlier therefore influence later ones.
 */
#include "MeshCommon/voxel/InsideVoxelIdentifier.h"

#include <algorithm>
#include <vector>

#include "MeshCommon/voxel/VoxelNeighbourhood.h"
#include "grid/GridIndex.h"
#include "grid/VoxelFlags.h"

InsideVoxelIdentifier::InsideVoxelIdentifier(const MeshGrid& grid, std::uint8_t marker)
    : mGrid(grid), mMarker(marker), mNxy(grid.mNxy), mCount(grid.mCount) {}

InsideVoxelIdentifier::~InsideVoxelIdentifier() = default;

void InsideVoxelIdentifier::Run() {
  std::uint8_t* flags = mGrid.mFlags;
  if (!flags || mCount <= 0) return;
  const std::uint8_t outside = mMarker == VoxelFlags::kMarker ? VoxelFlags::kOpposite : VoxelFlags::kMarker;
  const VoxelNeighbourhood grower(mGrid);
  std::vector<int> list;
  list.reserve(static_cast<std::size_t>(mCount));
  const int firstEnd = std::min(mNxy, mCount);
  // The first layer is overwritten whatever it held, whereas the second gives up only its zero
  // voxels, as seeds.
  std::fill(flags, flags + firstEnd, outside);
  const int secondEnd = std::min(2 * mNxy, mCount);
  for (int v = firstEnd; v < secondEnd; ++v) {
    if (flags[v] == 0) {
      flags[v] = outside;
      list.push_back(v);
    }
  }
  grower.GrowRegion(flags, list, outside);
  for (int v = mNxy; v < mCount; ++v) {
    if (flags[v] != 0) continue;
    const std::uint8_t label = ClassifySeed(v);
    flags[v] = label;
    list.clear();
    list.push_back(v);
    grower.GrowRegion(flags, list, label);
  }
}

std::uint8_t InsideVoxelIdentifier::ClassifySeed(int voxel) const {
  const int nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz;
  const auto [i, j, k] = CellOfIndex(voxel, nx, mNxy);
  bool sawMarker = false;
  // The window reaches two voxels each way, clipped to the grid: at (0, 5, 5) in a 10 x 10 x 10
  // grid it covers 3 x 5 x 5 voxels.
  for (int c = std::max(0, k - 2); c <= std::min(nz - 1, k + 2); ++c) {
    for (int b = std::max(0, j - 2); b <= std::min(ny - 1, j + 2); ++b) {
      const std::uint8_t* row = mGrid.mFlags + static_cast<long>(c) * mNxy + static_cast<long>(b) * nx;
      for (int a = std::max(0, i - 2); a <= std::min(nx - 1, i + 2); ++a) {
        // One kOpposite voxel decides at once, even if kMarker was seen before it.
        if (row[a] == VoxelFlags::kOpposite) return VoxelFlags::kMarker;
        if (row[a] == VoxelFlags::kMarker) sawMarker = true;
      }
    }
  }
  return sawMarker ? VoxelFlags::kOpposite : VoxelFlags::kMarker;
}
