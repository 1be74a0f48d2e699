/*
 * Supplies the plane-based steps of the thickness measurement from borrowed lists. DistanceAcross
 * and EdgeDistance pair the ray's plane with the planes facing it in a voxel; SideStep finds a
 * surface cell beside a ray that left the solid and hands it to DistanceAcross. Both distance
 * methods refill mHitPlanes, so the plane passed in must not point into that buffer. Results are
 * in voxels, and SideStep negates those that no opposite plane confirms.
 */
#include "MeshCommon/voxel/VoxelMeshThicknessVM.h"
#include "grid/GridIndex.h"
#include "grid/VoxelFlags.h"

#include <algorithm>
#include <cmath>

namespace {

// Plane p applied to grid coordinates: n . g + d.
inline double PlaneAt(const double* p, double x, double y, double z) { return p[0] * x + p[1] * y + p[2] * z + p[3]; }

// Planes whose normals are within 30 degrees of anti-parallel face each other.
constexpr double kOppositeCosine = 0.8660254037844386;

// Face neighbours in the order a ray looks for the surface beside it.
const int kSideSteps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}};

}  // namespace

VoxelMeshThicknessVM::VoxelMeshThicknessVM(const VoxelizerBase& mesher, float* thickness)
    : VoxelMeshThickness(mesher, thickness) {}

VoxelMeshThicknessVM::~VoxelMeshThicknessVM() = default;

// Node 0 ends a list, so a head of 0 means no planes. The list grows but is never shrunk here:
// entries past the returned count are left from an earlier voxel and must not be read.
int VoxelMeshThicknessVM::GetVoxelPlanes(int voxel, std::vector<double>& list) {
  if (!mView.planes || !mView.heads || !mView.nodes || voxel < 0 || voxel >= mCount) return 0;
  int count = 0;
  for (int node = mView.heads[voxel]; node != 0; node = mView.nodes[2 * static_cast<long>(node) + 1]) {
    const int index = mView.nodes[2 * static_cast<long>(node)];
    if (list.size() < 4 * static_cast<std::size_t>(count + 1)) {
      list.resize(4 * static_cast<std::size_t>(count + 1));
      mPlaneCapacity = std::max(mPlaneCapacity, count + 1);
    }
    std::copy(mView.planes + 4 * static_cast<long>(index), mView.planes + 4 * static_cast<long>(index) + 4,
              list.begin() + 4 * static_cast<long>(count));
    ++count;
  }
  return count;
}

double VoxelMeshThicknessVM::DistanceAcross(const double* plane, const int cell[3], const int ti[3], bool* flag) {
  *flag = false;
  // The middle of the ray.
  const double mid[3] = {cell[0] - ti[0] / 2.0, cell[1] - ti[1] / 2.0, cell[2] - ti[2] / 2.0};
  const double e = PlaneAt(plane, mid[0], mid[1], mid[2]);
  const int k = IndexOf(cell[0], cell[1], cell[2]);
  const int nq = k >= 0 ? GetVoxelPlanes(k, mHitPlanes) : 0;
  // Without planes in the cell only the ray's own plane is left to measure from, and flag stays
  // false.
  if (nq < 1) return PlaneAt(plane, cell[0], cell[1], cell[2]);
  double across = 0.0, side = 0.0;
  bool opposite = false;
  for (int q = 0; q < nq; ++q) {
    const double* other = mHitPlanes.data() + 4 * q;
    const double dot = other[0] * plane[0] + other[1] * plane[1] + other[2] * plane[2];
    if (-dot > kOppositeCosine) {
      // The last opposite plane decides whether the wall counts as found.
      *flag = true;
      opposite = true;
      // Sum of the distances from the ray's middle to both planes: for x - 2 and 7 - x at x = 4.5
      // it is 2.5 + 2.5 = 5. With tilted walls the sum depends on the point, hence the middle.
      const double s = PlaneAt(other, mid[0], mid[1], mid[2]) + e;
      across = std::max(across, s);
      if (s < 0.5) *flag = false;
    } else if (!opposite) {
      // Fallback while no opposite plane has turned up. A larger value already stored for the hit
      // voxel replaces it, unless that value reaches mLargest.
      const double u = PlaneAt(other, cell[0], cell[1], cell[2]) + PlaneAt(plane, cell[0], cell[1], cell[2]);
      side = std::max(side, u);
      const double current = mThickness[k];
      if (current > side && current < mLargest) side = current;
    }
  }
  return opposite ? across : side;
}

double VoxelMeshThicknessVM::EdgeDistance(int voxel, const double* plane, bool* flag) {
  const int nq = GetVoxelPlanes(voxel, mHitPlanes);
  if (nq > 1) {
    const GridCell cell = CellOfIndex(voxel, mNx, mNx * mNy);
    const double cx = cell.i + 0.5, cy = cell.j + 0.5, cz = cell.k + 0.5;
    for (int q = 0; q < nq; ++q) {
      const double* other = mHitPlanes.data() + 4 * q;
      const double dot = other[0] * plane[0] + other[1] * plane[1] + other[2] * plane[2];
      if (!(-dot > kOppositeCosine)) continue;
      const double o = PlaneAt(other, cx, cy, cz) + PlaneAt(plane, cx, cy, cz);
      if (o > 0.01) {
        *flag = true;
        return o;
      }
    }
  }
  *flag = false;
  // No facing plane: half a voxel plus the size of the offset's fraction, so offsets 3.25 and
  // -3.25 both give 0.75.
  const double f = plane[3] - std::trunc(plane[3]);
  return f < 0.0 ? 0.5 - f : f + 0.5;
}

int VoxelMeshThicknessVM::SurfaceNeighbour(const int cell[3]) const {
  for (int s = 0; s < 6; ++s) {
    const int v = IndexOf(cell[0] + kSideSteps[s][0], cell[1] + kSideSteps[s][1], cell[2] + kSideSteps[s][2]);
    if (v >= 0 && (mGrid.mFlags[v] & VoxelFlags::kSurfaceBit)) return s;
  }
  return -1;
}

double VoxelMeshThicknessVM::SideStep(int /*exitVoxel*/, int cell[3], int ti[3], const double* plane, int j,
                                      int* path, double t[3], const double step[3], bool* flag) {
  *flag = false;
  // Cell and ti move together, so cell - ti remains the ray's start, from which DistanceAcross
  // derives the middle.
  auto move = [&](int s) {
    for (int a = 0; a < 3; ++a) {
      cell[a] += kSideSteps[s][a];
      ti[a] += kSideSteps[s][a];
    }
  };
  int s = SurfaceNeighbour(cell);
  if (s >= 0) {
    move(s);
  } else {
    if (j < 2) {
      // Too early on the ray to step back. The result is 1 - |f| negated: f = 0.25 and f = -0.25
      // both give -0.75.
      const double f = plane[3] - std::trunc(plane[3]);
      return -std::min(f + 1.0, 1.0 - f);
    }
    // One step back along the ray, then the surface beside that cell.
    for (int a = 0; a < 3; ++a) {
      // Truncation may leave a coordinate unchanged: t = 3.4 less 0.8 is 2.6, so ti goes from 3 to
      // 2 and the cell moves by -1, while a step of 0.3 moves nothing.
      t[a] -= step[a];
      const int back = static_cast<int>(t[a]);
      cell[a] += back - ti[a];
      ti[a] = back;
    }
    const int v = IndexOf(cell[0], cell[1], cell[2]);
    if (v < 0 || !(mGrid.mFlags[v] & VoxelFlags::kSurfaceBit)) {
      s = SurfaceNeighbour(cell);
      if (s < 0) return -(PlaneAt(plane, cell[0], cell[1], cell[2]) + 0.5);
      move(s);
    }
  }
  const double across = DistanceAcross(plane, cell, ti, flag);
  if (!*flag) return -across;
  // The path needs room for entry j. The hit cell is stored there, but only the j entries before
  // it are passed on for lowering.
  path[j] = IndexOf(cell[0], cell[1], cell[2]);
  AssignAlongRay(across, j, path);
  return across;
}
