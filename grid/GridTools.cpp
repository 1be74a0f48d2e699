/*
 * Supplies the neighbour steps, weighted neighbourhoods, ray test and voxel gradient for code that
 * walks a grid. ConeKernel reworks the entries of BallKernel, whose flat steps hold only for grids
 * with the same mNx and mNxy. Nothing here reads the voxel flags, so choosing valid voxels is left
 * to the caller.
 */
#include "grid/GridTools.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The smoothing pass uses one index for both this table and mOffsets, so the two orders must
// change together.
const int kNeighbourSteps[MeshGrid::kSelf][3] = {
    // faces
    {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {-1, 0, 0},
    // edges
    {0, -1, -1}, {-1, 0, -1}, {-1, -1, 0}, {1, 0, -1}, {0, 1, -1}, {1, -1, 0},
    {-1, 1, 0}, {1, 1, 0}, {0, -1, 1}, {-1, 0, 1}, {1, 0, 1}, {0, 1, 1},
    // corners
    {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}};

std::vector<KernelEntry> BallKernel(const MeshGrid& grid, int reach, double radius) {
  std::vector<KernelEntry> kernel;
  for (int k = -reach; k <= reach; ++k) {
    for (int j = -reach; j <= reach; ++j) {
      for (int i = -reach; i <= reach; ++i) {
        const double d = std::sqrt(static_cast<double>(i * i + j * j + k * k));
        // The test is strict: radius 1 keeps just the centre, while radius 1.5 with reach 1 also
        // takes faces and edges (1.414) but no corners (1.732).
        if (d < radius) {
          kernel.push_back({i, j, k, i + static_cast<long>(j) * grid.mNx + static_cast<long>(k) * grid.mNxy, d});
        }
      }
    }
  }
  return kernel;
}

std::vector<KernelEntry> ConeKernel(const MeshGrid& grid, double radius) {
  std::vector<KernelEntry> cone = BallKernel(grid, static_cast<int>(std::floor(radius)), radius);
  // The weights are summed in kernel order, so every caller gets the same sum.
  double sum = 0.0;
  for (KernelEntry& e : cone) {
    // From here d is a weight, no longer a distance: radius 1.5 gives 1.5 at the centre and 0.5 at
    // a face before normalising.
    e.d = radius - e.d;
    sum += e.d;
  }
  if (sum > 0.0) {
    for (KernelEntry& e : cone) e.d /= sum;
  }
  return cone;
}

bool RayBoxIntersect(const double origin[3], const double direction[3], const double boxMin[3],
                     const double boxMax[3], double& entry, double& exit) {
  entry = -std::numeric_limits<double>::infinity();
  exit = std::numeric_limits<double>::infinity();
  for (int a = 0; a < 3; ++a) {
    const double inv = 1.0 / direction[a];
    const double t1 = (boxMin[a] - origin[a]) * inv;
    const double t2 = (boxMax[a] - origin[a]) * inv;
    // A ray parallel to this axis' faces that starts on one of them gives
    // 0 * inf = NaN: it lies in the (inclusive) slab, so the axis does not
    // restrict the range.
    if (std::isnan(t1) || std::isnan(t2)) continue;
    entry = std::max(entry, std::min(t1, t2));
    exit = std::min(exit, std::max(t1, t2));
  }
  // Touching the box at a single parameter is a miss. The range is not cut at 0, so a box behind
  // the origin returns true with negative parameters.
  return entry < exit;
}

void VoxelGradient(const MeshGrid& grid, const double* values, int i, int j, int k, double out[3]) {
  const int c[3] = {i, j, k};
  const int n[3] = {grid.mNx, grid.mNy, grid.mNz};
  const long step[3] = {1, grid.mNx, grid.mNxy};
  const long v = IndexOfCell(grid, i, j, k);
  for (int a = 0; a < 3; ++a) {
    out[a] = 0.0;
    const bool low = c[a] > 0, high = c[a] < n[a] - 1;
    if (!low && !high) continue;
    const long plus = high ? v + step[a] : v;
    const long minus = low ? v - step[a] : v;
    // The divisor follows the span used: at i = 0 with mH = 0.5, values 2 and 5 give 3 / 0.5 = 6.
    out[a] = (values[plus] - values[minus]) / ((low && high ? 2.0 : 1.0) * grid.mH);
  }
}
