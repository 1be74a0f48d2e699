#include "MeshCommon/voxel/VoxelNeighbourhood.h"


const int VoxelNeighbourhood::kDelta[MeshGrid::kOffsetCount][3] = {
    // faces: +x, +y, +z, -z, -y, -x
    {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {-1, 0, 0},
    // edges
    {0, -1, -1}, {-1, 0, -1}, {-1, -1, 0}, {1, 0, -1}, {0, 1, -1}, {1, -1, 0},
    {-1, 1, 0}, {1, 1, 0}, {0, -1, 1}, {-1, 0, 1}, {1, 0, 1}, {0, 1, 1},
    // corners
    {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1},
    // the voxel itself
    {0, 0, 0},
    // cell corners
    {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};

void VoxelNeighbourhood::GrowRegion(std::uint8_t* flags, std::vector<int>& list, std::uint8_t value) const {
  // The region is every 0 voxel face-connected to a listed voxel, whatever the
  // order of the fill; it is filled run by run along x, with the list as the
  // stack of voxels whose runs are still to be filled.
  if (value == 0) return;
  std::vector<int>& stack = list;
  // Labels and pushes the first voxel of every run of 0 voxels in [x0, x1] of
  // row (j, k); the rest of the run is labelled when that voxel is popped.
  auto pushRuns = [&](int x0, int x1, int j, int k) {
    if (j < 0 || j >= mNy || k < 0 || k >= mNz) return;
    std::uint8_t* row = flags + static_cast<long>(k) * mNxy + static_cast<long>(j) * mNx;
    for (int x = x0; x <= x1; ++x) {
      if (row[x] != 0) continue;
      row[x] = value;
      stack.push_back(static_cast<int>(row - flags) + x);
      while (x + 1 <= x1 && row[x + 1] == 0) ++x;
    }
  };
  // Every listed voxel expands into its 0 neighbours, as does every voxel
  // labelled on the way.
  std::vector<int> seeds;
  seeds.swap(stack);
  for (int v : seeds) {
    int i, j, k;
    Coords(v, i, j, k);
    if (i > 0) pushRuns(i - 1, i - 1, j, k);
    if (i + 1 < mNx) pushRuns(i + 1, i + 1, j, k);
    pushRuns(i, i, j - 1, k);
    pushRuns(i, i, j + 1, k);
    pushRuns(i, i, j, k - 1);
    pushRuns(i, i, j, k + 1);
  }
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    int i, j, k;
    Coords(v, i, j, k);
    std::uint8_t* row = flags + static_cast<long>(k) * mNxy + static_cast<long>(j) * mNx;
    // Extend the run through the 0 voxels on both sides.
    int x0 = i, x1 = i;
    while (x0 > 0 && row[x0 - 1] == 0) row[--x0] = value;
    while (x1 + 1 < mNx && row[x1 + 1] == 0) row[++x1] = value;
    pushRuns(x0, x1, j - 1, k);
    pushRuns(x0, x1, j + 1, k);
    pushRuns(x0, x1, j, k - 1);
    pushRuns(x0, x1, j, k + 1);
  }
}
