/*
 * Converts a filled voxel grid into density bytes and finds the face through which a keyed
 * triangle meets empty space. Run fills the solid, then overwrites each flag with a density,
 * taking surface values from ComputeVoxelFraction. Both the fraction and GetFaceClass walk the
 * triangle lists recorded per voxel, so those lists must still exist when they are called.
 */
#include "MeshCommon/voxel/VoxelMesherESA.h"

#include <algorithm>
#include <cmath>

#include "MeshCommon/voxel/VoxelNeighbourhood.h"

VoxelMesherESA::VoxelMesherESA(int triangleCount, const int* triangles, int pointCount, const double* points)
    : VoxelMesherTriEId(triangleCount, triangles, pointCount, points) {}

VoxelMesherESA::~VoxelMesherESA() = default;

bool VoxelMesherESA::Run(int refinement, int limit) {
  mMaxVoxels = limit;
  mMinVoxels = limit / 8;
  mPadding = 2.501;
  SetupGrid(refinement);
  FillSolid();
  mVoxelCount = mGrid.mCount;
  std::uint8_t* flags = GetFlags();
  const int count = mVoxelCount;
  // Each voxel writes only its own byte; the fraction reads the triangle lists.
#pragma omp parallel for schedule(static)
  for (int v = 0; v < count; ++v) {
    const std::uint8_t b = flags[v];
    if (b <= 1) {
      flags[v] = 0;
    } else if (b & VoxelFlags::kSurfaceBit) {
      const double c = ComputeVoxelFraction(v);
      // Fractions below 0.1 become empty. Others are truncated: 0.1 gives 140, 0.5 gives 191 and 1
      // gives 255, so a kept surface voxel stays distinct from 0.
      flags[v] = c < 0.1 ? 0 : static_cast<std::uint8_t>(127.0 * c + 128.0);
    } else {
      flags[v] = 255;
    }
  }
  return true;
}

double VoxelMesherESA::ComputeVoxelFraction(int voxel) const {
  const int head = mLists.Head(voxel);
  if (head == 0) return 1.0;
  const VoxelNeighbourhood nb(mGrid);
  int i, j, k;
  nb.Coords(voxel, i, j, k);
  bool marked[8] = {false, false, false, false, false, false, false, false};
  double a = 0.0;
  for (int node = head; node != 0; node = mLists.Next(node)) {
    double plane[4];
    ComputeTrianglePlane(mLists.Payload(node), plane);
    double pos = 0.0, neg = 0.0;
    int count = 0, fresh = 0;
    for (int c = 0; c < 8; ++c) {
      const int* d = VoxelNeighbourhood::kDelta[MeshGrid::kCellCornerBegin + c];
      const int x = i + d[0], y = j + d[1], z = k + d[2];
      // Corners whose voxel lies beyond the grid are left out.
      if (!nb.Contains(x, y, z)) continue;
      const double s = plane[0] * x + plane[1] * y + plane[2] * z + plane[3];
      if (s > 0.0) {
        pos += s;
      } else {
        neg -= s;
        ++count;
        if (!marked[c]) {
          marked[c] = true;
          ++fresh;
        }
      }
    }
    // Share of the corner distances on the plane's negative, empty side. Four corners at 0.75 and
    // four at -0.25 give 1 / (1 + 3) = 0.25, hence a filled fraction of 0.75.
    const double g = neg + pos > 0.0 ? neg / (neg + pos) : 0.0;
    // Corners already cut off by an earlier plane are not counted twice: if 2 of 4 negative
    // corners are new, half of g is added. With none new the larger share stands. A positive fresh
    // implies a positive count, so the division is defined.
    a = fresh > 0 ? a + fresh * g / count : std::max(g, a);
  }
  // Shares of several planes can add up to more than 1, so the result is clamped at 0.
  const double result = 1.0 - a;
  return result > 0.0 ? result : 0.0;
}

int VoxelMesherESA::GetFaceClass(int voxel, int key) const {
  if (!mKeys || mFlags.empty() || voxel < 0 || voxel >= mGrid.mCount) return 0;
  const VoxelNeighbourhood nb(mGrid);
  int i, j, k;
  nb.Coords(voxel, i, j, k);
  for (int node = mLists.Head(voxel); node != 0; node = mLists.Next(node)) {
    const int t = mLists.Payload(node);
    if (mKeys[t] != key) continue;
    double plane[4];
    ComputeTrianglePlane(t, plane);
    const double ax = std::fabs(plane[0]), ay = std::fabs(plane[1]), az = std::fabs(plane[2]);
    // The normal's largest component picks the axis regardless of its sign; ties go to x before y
    // before z.
    const int axis = az > std::max(ax, ay) ? 2 : (ay > ax ? 1 : 0);
    // Face entries: +x 0, +y 1, +z 2, -z 3, -y 4, -x 5.
    const int plus = nb.Neighbour(i, j, k, axis);
    const int minus = nb.Neighbour(i, j, k, 5 - axis);
    // The plus face is tried first. A neighbour beyond the grid does not count as empty, and if
    // neither face is open the search goes on to the next triangle of the key.
    if (plus >= 0 && mFlags[plus] < 2) return 64 * (axis + 1);
    if (minus >= 0 && mFlags[minus] < 2) return 32 + 64 * axis;
  }
  return 0;
}
