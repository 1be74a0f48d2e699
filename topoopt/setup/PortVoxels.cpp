/*
 * Labels the solid voxels by face-connected region with a union-find over voxel indices, then
 * intersects, port by port, the region roots found inside the port's bounds. Ports count as joined
 * while at least one root survives, so a single region must serve them all; links through
 * different regions do not add up.
 */
#include "topoopt/setup/PortVoxels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <numeric>

#include "grid/MeshGrid.h"
#include "grid/VoxelFlags.h"
#include "grid/VoxelUnionFind.h"

bool PortsJoinedOnVoxels(const MeshGrid& grid, const std::vector<std::array<double, 6>>& ports) {
  const int count = grid.mCount;
  const std::uint8_t* flags = grid.mFlags;
  // An unusable grid gives no evidence of a break, so the answer is true; the spacing test also
  // protects the divisions by h below.
  if (!flags || count <= 0 || !(grid.mH > 0.0)) return true;
  const int nx = grid.mNx, ny = grid.mNy, nz = grid.mNz;
  const long nxy = static_cast<long>(nx) * ny;
  std::vector<std::int32_t> parents(static_cast<std::size_t>(count));
  std::iota(parents.begin(), parents.end(), 0);
  std::int32_t* parent = parents.data();
  auto join = [parent](int a, int b) { voxelunion::Join(parent, a, b); };
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const int v = static_cast<int>(i + nx * (j + static_cast<long>(ny) * k));
        if (!VoxelFlags::IsSolid(flags[v])) continue;
        // Looking only towards +x, +y and +z meets each face pair once; the range tests stop v + 1
        // from wrapping into the next row.
        if (i + 1 < nx && VoxelFlags::IsSolid(flags[v + 1])) join(v, v + 1);
        if (j + 1 < ny && VoxelFlags::IsSolid(flags[v + nx])) join(v, v + nx);
        if (k + 1 < nz && VoxelFlags::IsSolid(flags[v + nxy])) join(v, static_cast<int>(v + nxy));
      }

  // The regions that every port reaches so far; empty before the first port
  // with solid voxels.
  std::vector<int> common;
  bool first = true;
  const double h = grid.mH;
  for (const auto& b : ports) {
    int lo[3], hi[3];
    const int n[3] = {nx, ny, nz};
    // With origin 0, h 1 and bounds 1.2 to 3.4, lo = ceil(0.7) = 1 and hi = floor(2.9) = 2. A port
    // thinner than a voxel can give hi < lo, and its loops then do nothing.
    for (int a = 0; a < 3; ++a) {
      // Voxel i has its centre at origin + h (i + 0.5).
      lo[a] = std::max(0, static_cast<int>(std::ceil((b[a] - grid.mOrigin[a]) / h - 0.5)));
      hi[a] = std::min(n[a] - 1, static_cast<int>(std::floor((b[a + 3] - grid.mOrigin[a]) / h - 0.5)));
    }
    std::vector<int> reached;
    for (int k = lo[2]; k <= hi[2]; ++k)
      for (int j = lo[1]; j <= hi[1]; ++j)
        for (int i = lo[0]; i <= hi[0]; ++i) {
          const int v = static_cast<int>(i + nx * (j + static_cast<long>(ny) * k));
          if (VoxelFlags::IsSolid(flags[v])) reached.push_back(voxelunion::FindRoot(parent, v));
        }
    if (reached.empty()) continue;
    // set_intersection needs sorted input, and many voxels of a port share one root.
    std::sort(reached.begin(), reached.end());
    reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
    if (first) {
      common = reached;
      first = false;
    } else {
      std::vector<int> both;
      std::set_intersection(common.begin(), common.end(), reached.begin(), reached.end(), std::back_inserter(both));
      common.swap(both);
    }
    if (common.empty()) return false;
  }
  return true;
}
