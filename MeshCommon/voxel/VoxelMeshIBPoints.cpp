/*
 * Turns the marked surface of a voxel grid into a list of voxels with one oriented plane each.
 * Compute averages the planes of each surface voxel, records the voxel or a face neighbour along
 * the normal, or both, and finally peels records that border no unrecorded solid. mRecordIndex
 * ties voxels to mRecords. A voxel already recorded for a neighbour is skipped when the scan
 * reaches it, so the result depends on index order.
 */
#include "MeshCommon/voxel/VoxelMeshIBPoints.h"

#include <algorithm>
#include <cmath>

#include "MeshCommon/voxel/BoundInitializer.h"
#include "MeshCommon/core/MPoint.h"
#include "MeshCommon/voxel/VoxelNeighbourhood.h"
#include "grid/VoxelFlags.h"

namespace {
// Planes within 15 degrees of each other are averaged together.
constexpr double kClusterAngle = 0.2618;
constexpr double kOutwardThreshold = -0.1666666667;
}  // namespace

VoxelMeshIBPoints::VoxelMeshIBPoints(const VoxelSurfaceView& mesher)
    : mGrid(mesher.grid),
      mVoxelCount(mesher.grid.mCount),
      mRecordIndex(static_cast<std::size_t>(std::max(0, mVoxelCount)), -1),
      mPlanes(mesher.planes),
      mPlaneCapacity(std::max(0, mesher.maxPlanesPerVoxel)) {
  mPlaneBuffer.assign(4 * static_cast<std::size_t>(mPlaneCapacity), 0.0);
  mOtherBuffer.assign(4 * static_cast<std::size_t>(mPlaneCapacity), 0.0);
  if (mGrid.mFlags) {
    for (int v = 0; v < mVoxelCount; ++v) {
      if (mGrid.mFlags[v] & VoxelFlags::kSurfaceBit) ++mSurfaceCount;
    }
  }
}

VoxelMeshIBPoints::~VoxelMeshIBPoints() = default;

// Follows the voxel's chain of (plane index, next) pairs until node 0 or until the buffer is full;
// planes beyond the capacity are dropped. A view without planes gives 0.
int VoxelMeshIBPoints::CopyPlanes(int voxel, double* buffer) const {
  if (!mPlanes.planes || !mPlanes.heads || !mPlanes.nodes) return 0;
  int count = 0;
  for (int node = mPlanes.heads[voxel]; node != 0 && count < mPlaneCapacity; node = mPlanes.nodes[2 * node + 1]) {
    const double* p = mPlanes.planes + 4 * static_cast<long>(mPlanes.nodes[2 * node]);
    for (int c = 0; c < 4; ++c) buffer[4 * count + c] = p[c];
    ++count;
  }
  return count;
}

// A unit normal has a component of at least 0.577, so -1 arises only for a normal shorter than
// that, such as a zero one.
int VoxelMeshIBPoints::DominantAxis(const double* n) {
  int axis = -1;
  double largest = 0.5;
  for (int a = 0; a < 3; ++a) {
    if (std::fabs(n[a]) > largest) {
      largest = std::fabs(n[a]);
      axis = a;
    }
  }
  return axis;
}

int VoxelMeshIBPoints::AxisNeighbour(int voxel, int axis, bool positive) const {
  // Face entries: +x 0, +y 1, +z 2, -z 3, -y 4, -x 5.
  const VoxelNeighbourhood nb(mGrid);
  return nb.Neighbour(voxel, positive ? axis : 5 - axis);
}

// Finds the largest group of planes whose normals lie close to one start plane and averages
// normals and offsets without rescaling. With count 0 the plane is left unset.
void VoxelMeshIBPoints::AveragePlane(int voxel, double plane[4], const double* buffer, int count) const {
  if (count <= 0) return;
  if (count == 1) {
    for (int c = 0; c < 4; ++c) plane[c] = buffer[c];
  } else {
    int bestStart = 0, bestSize = 0;
    for (int a = 0; a < count; ++a) {
      const MPoint na(buffer[4 * a], buffer[4 * a + 1], buffer[4 * a + 2]);
      int size = 1;
      for (int b = a + 1; b < count; ++b) {
        const MPoint nb(buffer[4 * b], buffer[4 * b + 1], buffer[4 * b + 2]);
        if (na.AngleTo(&nb) < kClusterAngle) ++size;
      }
      if (size > bestSize) {
        bestSize = size;
        bestStart = a;
      }
      // The next start could gather at most count - a - 1 planes. With 5 planes and 4 of them
      // grouped at a = 0, 4 >= 4 ends the search.
      if (bestSize >= count - a - 1) break;
    }
    const MPoint ns(buffer[4 * bestStart], buffer[4 * bestStart + 1], buffer[4 * bestStart + 2]);
    double sum[4] = {0, 0, 0, 0};
    int members = 0;
    for (int b = bestStart; b < count; ++b) {
      const MPoint nb(buffer[4 * b], buffer[4 * b + 1], buffer[4 * b + 2]);
      if (b != bestStart && !(ns.AngleTo(&nb) < kClusterAngle)) continue;
      for (int c = 0; c < 4; ++c) sum[c] += buffer[4 * b + c];
      ++members;
    }
    for (int c = 0; c < 4; ++c) plane[c] = sum[c] / members;
  }
  // Turn the normal towards the marker region along the dominant axis.
  const int axis = DominantAxis(plane);
  if (axis < 0) return;
  const int up = AxisNeighbour(voxel, axis, true);
  const int down = AxisNeighbour(voxel, axis, false);
  const std::uint8_t* flags = mGrid.mFlags;
  const double c = plane[axis];
  const bool upMarker = up >= 0 && VoxelFlags::InMarkerRegion(flags[up]);
  const bool downMarker = down >= 0 && VoxelFlags::InMarkerRegion(flags[down]);
  const bool upLow = up >= 0 && flags[up] < 2;
  const bool downLow = down >= 0 && flags[down] < 2;
  // Marker neighbours are consulted before neighbours with a byte below 2. With the marker only on
  // the lower side and c = 0.9, the plane is negated and c becomes -0.9.
  bool flip = false;
  if (upMarker && c < 0) {
    flip = true;
  } else if (downMarker && c > 0) {
    flip = true;
  } else if (upLow && c > 0) {
    flip = true;
  } else if (downLow) {
    flip = c < 0;
  }
  if (flip) {
    for (int k = 0; k < 4; ++k) plane[k] = -plane[k];
  }
}

int VoxelMeshIBPoints::StepOutward(int voxel, const double* plane) const {
  const VoxelNeighbourhood nb(mGrid);
  int i, j, k;
  nb.Coords(voxel, i, j, k);
  const MPoint centre(i + 0.5, j + 0.5, k + 0.5);
  // Distances are in voxels. A centre at -0.1 stays where it is; one at -0.3 moves to the
  // neighbour on the side the normal points to, provided that one is solid.
  if (!(centre.DistanceToPlane(plane) < kOutwardThreshold)) return voxel;
  const int axis = DominantAxis(plane);
  if (axis < 0) return voxel;
  const int w = AxisNeighbour(voxel, axis, plane[axis] > 0);
  return (w >= 0 && (mGrid.mFlags[w] & VoxelFlags::kSolidBit)) ? w : voxel;
}

int VoxelMeshIBPoints::StepInward(int voxel, double* plane) const {
  const VoxelNeighbourhood nb(mGrid);
  int i, j, k;
  nb.Coords(voxel, i, j, k);
  const MPoint centre(i + 0.5, j + 0.5, k + 0.5);
  if (centre.DistanceToPlane(plane) < 0.0) {
    for (int c = 0; c < 4; ++c) plane[c] = -plane[c];
  }
  const int axis = DominantAxis(plane);
  if (axis < 0) return voxel;
  const int w = AxisNeighbour(voxel, axis, !(plane[axis] > 0));
  return (w >= 0 && (mGrid.mFlags[w] & VoxelFlags::kSolidBit)) ? w : voxel;
}

// The first plane recorded for a voxel wins: a later call for it, or an index outside the grid, is
// ignored. mRecordCount moves in step with the size of mRecords.
void VoxelMeshIBPoints::AddRecord(int voxel, const double plane[4]) {
  if (voxel < 0 || voxel >= mVoxelCount || mRecordIndex[voxel] >= 0) return;
  if (mRecords.capacity() - mRecords.size() < 6) mRecords.reserve(mRecords.size() + 1000);
  Record r;
  r.voxel = voxel;
  for (int c = 0; c < 4; ++c) r.plane[c] = plane[c];
  mRecords.push_back(r);
  mRecordIndex[voxel] = mRecordCount++;
}

void VoxelMeshIBPoints::Compute() {
  std::uint8_t* flags = mGrid.mFlags;
  if (!flags || mPlaneCapacity <= 0) return;
  mRecords.reserve(static_cast<std::size_t>(mSurfaceCount));
  const int nx = mGrid.mNx, nxy = mGrid.mNxy;
  const VoxelNeighbourhood nb(mGrid);
  BoundInitializer bounds(mGrid);
  // The scan starts at voxel (2, 2, 2) and stops before (0, ny - 2, nz - 3); on a 10 x 10 x 10
  // grid it covers 222 to 779.
  const int begin = 2 * nxy + 2 * nx + 2;
  const int end = mVoxelCount - 2 * nxy - 2 * nx;
  for (int v = begin; v < end; ++v) {
    if (!(flags[v] & VoxelFlags::kSurfaceBit) || mRecordIndex[v] >= 0) continue;
    const int count = CopyPlanes(v, mPlaneBuffer.data());
    if (count <= 0) continue;
    double plane[4];
    AveragePlane(v, plane, mPlaneBuffer.data(), count);
    int i, j, k;
    nb.Coords(v, i, j, k);
    bool touchesOutside = false;
    for (int e = 0; e < MeshGrid::kSelf && !touchesOutside; ++e) {
      const int w = nb.Neighbour(i, j, k, e);
      touchesOutside = w >= 0 && flags[w] < 2;
    }
    int e;
    if (touchesOutside) {
      e = StepOutward(v, plane);
      if (e != v) bounds.DemoteVoxel(v);
    } else {
      // Has to run before v is recorded, because it may negate the plane in place.
      e = StepInward(v, plane);
      AddRecord(v, plane);
      // Two voxels are recorded here: v with its plane, and e with the average of its own planes
      // or, without any, with the negated plane of v. If e is v, the second AddRecord changes
      // nothing.
      const int other = (flags[e] & VoxelFlags::kSurfaceBit) ? CopyPlanes(e, mOtherBuffer.data()) : 0;
      if (other > 0) {
        AveragePlane(e, plane, mOtherBuffer.data(), other);
      } else {
        for (int c = 0; c < 4; ++c) plane[c] = -plane[c];
      }
    }
    AddRecord(e, plane);
  }
  // Peel recorded voxels that only touch recorded solid and empty space.
  for (int r = 0; r < mRecordCount; ++r) {
    const int v = mRecords[r].voxel;
    int i, j, k;
    nb.Coords(v, i, j, k);
    int solidFree = 0, empty = 0;
    for (int f = 0; f < 6; ++f) {
      const int w = nb.Neighbour(i, j, k, f);
      if (w < 0) continue;
      if (!(flags[w] & VoxelFlags::kSolidBit)) {
        ++empty;
      } else if (mRecordIndex[w] < 0) {
        ++solidFree;
      }
    }
    // A voxel with two empty and four recorded solid neighbours goes; one unrecorded solid
    // neighbour is enough to keep it. The entry stays in mRecords and in mRecordCount, so only the
    // index of -1 shows that it was peeled.
    if (solidFree == 0 && empty > 0) {
      bounds.DemoteVoxel(v);
      mRecordIndex[v] = -1;
    }
  }
}
