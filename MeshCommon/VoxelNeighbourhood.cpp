#include "MeshCommon/VoxelNeighbourhood.h"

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
  for (std::size_t pos = 0; pos < list.size(); ++pos) {
    const int v = list[pos];
    int i, j, k;
    Coords(v, i, j, k);
    // Face neighbours in the order +x, +y, +z, -z, -y, -x.
    const int w[6] = {i + 1 < mNx ? v + 1 : -1,   j + 1 < mNy ? v + mNx : -1, k + 1 < mNz ? v + mNxy : -1,
                      k > 0 ? v - mNxy : -1,       j > 0 ? v - mNx : -1,       i > 0 ? v - 1 : -1};
    for (int f = 0; f < 6; ++f) {
      if (w[f] < 0 || flags[w[f]] != 0) continue;
      flags[w[f]] = value;
      list.push_back(w[f]);
    }
  }
}
