/*
 * Records the plane of each triangle and links it to the voxels its samples fall in.
 * AddTrianglePlane sets the current plane, and the MarkVoxel calls that follow append it to the
 * voxel lists, so the two must run in that order. GetPlaneView lends the stores out. Plane slot 0
 * stays all zero and stands for no plane yet.
 */
#include "MeshCommon/voxel/VoxelMesherPl.h"

#include <algorithm>
#include <cmath>

VoxelMesherPl::VoxelMesherPl() = default;

VoxelMesherPl::VoxelMesherPl(int triangleCount, const int* triangles, int pointCount, const double* points)
    : VoxelMesher(triangleCount, triangles, pointCount, points) {}

VoxelMesherPl::~VoxelMesherPl() = default;

// Reads mArea, mVoxelSize and the grid's voxel count, so these must be set first. The extra plane
// record is slot 0.
void VoxelMesherPl::AllocateStores(long nodes) {
  const double h2 = mVoxelSize * mVoxelSize;
  mLists.Allocate(mGrid.mCount, nodes, static_cast<long>(0.1 * mArea / h2));
  mCurrentPlane = 0;
  mPlanes.assign(4 * (static_cast<std::size_t>(mTriangleCount) + 1), 0.0);
}

void VoxelMesherPl::SetupGrid(int refinement) {
  VoxelizerBase::SetupGrid(refinement);
  // Roughly one node per voxel face of surface area plus 10 %: area 100 with voxel size 0.5 gives
  // 440.
  AllocateStores(static_cast<long>(1.1 * mArea / (mVoxelSize * mVoxelSize)));
}

double VoxelMesherPl::SetGrid(const int counts[3], const double origin[3], double h) {
  const double density = VoxelMesher::SetGrid(counts, origin, h);
  const double h2 = h * h;
  if (mArea <= h2) {
    // No usable area: size the store from the grid box instead.
    const double nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz;
    // Surface of the grid box, 600 h2 for 10 x 10 x 10 voxels. It is stored before AllocateStores,
    // which reads it, and stays in mArea for later calls.
    mArea = 2.0 * (nx * ny + ny * nz + nz * nx) * h2;
    AllocateStores(mGrid.mCount);
  } else {
    AllocateStores(static_cast<long>(1.1 * mArea / h2));
  }
  return density;
}

void VoxelMesherPl::AddTrianglePlane(const MPoint* p0, const MPoint* p1, const MPoint* p2) {
  const MPoint e0 = *p1 - *p0;
  const MPoint e1 = *p2 - *p1;
  const MPoint c = e0.Cross(e1);
  const double r = c.Length();
  const double e = std::max(e0.Length(), e1.Length());
  // Slivers (height at most 0.1 voxel and at most 1 % of the edge) record no plane.
  mPlaneFlag = e > 0.0 && (r / e > 0.1 * mVoxelSize || r / e > 0.01 * e);
  MPoint n = r > 0.0 ? c * (1.0 / r) : c;
  if (mOrientation) n = -n;
  const MPoint origin(mGrid.mOrigin[0], mGrid.mOrigin[1], mGrid.mOrigin[2]);
  // Offset in voxels from the grid origin: a plane x = 2 with normal +x and voxel size 0.5 gets
  // -4.
  const double d = -(*p0 - origin).Dot(n) / mVoxelSize;
  if (mPlanes.empty()) return;
  const double* last = Plane(mCurrentPlane);
  const double change =
      std::fabs(n.x - last[0]) + std::fabs(n.y - last[1]) + std::fabs(n.z - last[2]) + std::fabs(d - last[3]);
  // Consecutive triangles in one plane, such as the halves of a quad, share a record. The second
  // test keeps the index inside the array.
  if (change > 0.001 && mCurrentPlane + 1 <= mTriangleCount) {
    ++mCurrentPlane;
    double* record = mPlanes.data() + 4 * static_cast<long>(mCurrentPlane);
    record[0] = n.x;
    record[1] = n.y;
    record[2] = n.z;
    record[3] = d;
  }
}

int VoxelMesherPl::MarkVoxel(const MPoint* p) {
  const int v = mGrid.IndexOfPoint(p->x, p->y, p->z);
  if (v < 0) return -1;
  mFlags[v] = VoxelFlags::kSurface;
  if (!mPlaneFlag || !mLists.IsAllocated()) return v;
  const double* current = Plane(mCurrentPlane);
  int node = mLists.Head(v);
  int last = 0, length = 0;
  while (node != 0) {
    const double* listed = Plane(mLists.Payload(node));
    const double diff =
        std::fabs(listed[0] - current[0]) + std::fabs(listed[1] - current[1]) + std::fabs(listed[2] - current[2]);
    // Only normals are compared, so parallel planes facing the same way keep just the first entry,
    // while the two opposite faces of a thin wall are both listed.
    if (diff < 0.01) return v;
    last = node;
    ++length;
    node = mLists.Next(node);
  }
  const int fresh = mLists.NewNode(mCurrentPlane);
  if (last == 0) {
    mLists.SetHead(v, fresh);
  } else {
    mLists.SetNext(last, fresh);
  }
  mMaxListLength = std::max(mMaxListLength, length + 1);
  return v;
}

// The pointers lead into the live stores, so clearing or reallocating the grid invalidates them.
// Without stores the view is returned as constructed.
VoxelPlaneView VoxelMesherPl::GetPlaneView() const {
  VoxelPlaneView view;
  if (mPlanes.empty() || !mLists.IsAllocated()) return view;
  view.planes = mPlanes.data();
  view.heads = mLists.Heads();
  view.nodes = mLists.Nodes();
  return view;
}
