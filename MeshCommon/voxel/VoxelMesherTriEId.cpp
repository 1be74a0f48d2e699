/*
 * Lists the triangles that pass through each surface voxel and later condenses those lists into
 * plane lists. SetupGrid and SetGrid end with empty triangle lists sized for the new grid,
 * MarkVoxel and AddTriangle fill them together with the flag bytes, and BuildVoxelPlanes reads
 * both, so it must run after the surface is rasterised. GetPlaneView then lends the result out.
 * Triangle t owns plane record t + 1, which leaves index 0 free for the empty plane.
 */
#include "MeshCommon/voxel/VoxelMesherTriEId.h"

#include <cmath>
#include <vector>

#include "MeshCommon/voxel/OutsideVoxelIdentifier.h"
#include "MeshCommon/voxel/VoxelNeighbourhood.h"

VoxelMesherTriEId::VoxelMesherTriEId() = default;

VoxelMesherTriEId::VoxelMesherTriEId(int triangleCount, const int* triangles, int pointCount, const double* points)
    : VoxelMesher(triangleCount, triangles, pointCount, points) {}

VoxelMesherTriEId::~VoxelMesherTriEId() = default;

// Sizes the store by the surface area in voxel faces, so the grid and mVoxelSize must be set
// first. Area 50 at voxel size 0.5 gives 200 units and passes 220 and 20.
void VoxelMesherTriEId::AllocateLists() {
  const double units = mArea / (mVoxelSize * mVoxelSize);
  mLists.Allocate(mGrid.mCount, static_cast<long>(1.1 * units), static_cast<long>(0.1 * units));
}

void VoxelMesherTriEId::SetupGrid(int refinement) {
  VoxelizerBase::SetupGrid(refinement);
  AllocateLists();
}

double VoxelMesherTriEId::SetGrid(const int counts[3], const double origin[3], double h) {
  const double density = VoxelMesher::SetGrid(counts, origin, h);
  AllocateLists();
  return density;
}

void VoxelMesherTriEId::ClearGrid() {
  VoxelMesher::ClearGrid();
  mPlaneLists.Clear();
}

// The flag is set before the early return, so a voxel hit without a current triangle is still
// surface but has no list. BuildVoxelPlanes treats such voxels separately.
void VoxelMesherTriEId::AddTriangle(int voxel, int triangle) {
  mFlags[voxel] = VoxelFlags::kSurface;
  if (triangle < 0 || !mLists.IsAllocated()) return;
  mLists.AppendUnique(voxel, triangle);
}

int VoxelMesherTriEId::MarkVoxel(const MPoint* p) {
  const int v = mGrid.IndexOfPoint(p->x, p->y, p->z);
  if (v >= 0) AddTriangle(v, mCurrentTriangle);
  return v;
}

double VoxelMesherTriEId::ComputeTrianglePlane(int triangle, double plane[4]) const {
  const int* v = mTriangles.data() + 3 * static_cast<long>(triangle);
  const MPoint* p0 = PolyPoint(v[0]);
  MPoint n;
  p0->FacetNormal(PolyPoint(v[1]), PolyPoint(v[2]), &n);
  double result = n.Length();
  if (mOrientation) {
    n = -n;
    result = -1.0;
  }
  const MPoint origin(mGrid.mOrigin[0], mGrid.mOrigin[1], mGrid.mOrigin[2]);
  plane[0] = n.x;
  plane[1] = n.y;
  plane[2] = n.z;
  // Dividing by the voxel size makes n.g + d a signed distance in voxels for a point g in grid
  // coordinates. With origin 0, size 0.5, p0 at z = 2 and normal +z, d is -4, so z = 3 (g = 6)
  // lies 2 voxels above the plane.
  plane[3] = -(*p0 - origin).Dot(n) / mVoxelSize;
  return result;
}

bool VoxelMesherTriEId::VoxelizeSolid() {
  RasterizeSurface(1.75);
  OutsideVoxelIdentifier outside(mGrid, VoxelFlags::kMarker);
  outside.Run(false);
  ResolveSurface(10);
  return true;
}

void VoxelMesherTriEId::BuildVoxelPlanes() {
  if (mFlags.empty()) return;
  if (mPlanes.empty()) {
    mPlanes.assign(4 * (static_cast<std::size_t>(mTriangleCount) + 1), 0.0);
    for (int t = 0; t < mTriangleCount; ++t) {
      if (TriangleValid(t)) ComputeTrianglePlane(t, mPlanes.data() + 4 * (static_cast<long>(t) + 1));
    }
  }
  const double units = mArea / (mVoxelSize * mVoxelSize);
  const long room = mArea > mVoxelSize * mVoxelSize ? static_cast<long>(1.1 * units) : 0;
  mPlaneLists.Allocate(mGrid.mCount, room, static_cast<long>(0.1 * units));

  // Compares directions only and ignores the offsets: parallel planes facing the same way count as
  // one, while the two opposite faces of a thin wall differ by 2 and are both kept.
  auto normalDiff = [&](int a, int b) {
    const double* p = Plane(a);
    const double* q = Plane(b);
    return std::fabs(p[0] - q[0]) + std::fabs(p[1] - q[1]) + std::fabs(p[2] - q[2]);
  };
  std::vector<int> pending;
  const int nxy = mGrid.mNxy;
  for (int v = nxy; v < mGrid.mCount - nxy; ++v) {
    const int head = mLists.Head(v);
    if (!(mFlags[v] & VoxelFlags::kSurfaceBit) && head == 0) continue;
    if (!(mFlags[v] & VoxelFlags::kSurfaceBit)) mFlags[v] = VoxelFlags::kSurface;
    if (head == 0) {
      pending.push_back(v);
      continue;
    }
    // Planes of the listed triangles, one per distinct normal direction in turn.
    int lastTriangle = mLists.Payload(head);
    int lastKept = lastTriangle + 1;
    int tail = mPlaneLists.NewNode(lastKept);
    mPlaneLists.SetHead(v, tail);
    for (int node = mLists.Next(head); node != 0; node = mLists.Next(node)) {
      const int t = mLists.Payload(node);
      if (t == lastTriangle) continue;
      lastTriangle = t;
      // Only the last kept plane is compared, so directions A, B, A yield three nodes.
      if (normalDiff(t + 1, lastKept) > 0.01) {
        const int fresh = mPlaneLists.NewNode(t + 1);
        mPlaneLists.SetNext(tail, fresh);
        tail = fresh;
        lastKept = t + 1;
      }
    }
  }
  // Surface voxels without triangles borrow the plane list of a neighbour and
  // settle to the side that most of their other neighbours are on.
  const VoxelNeighbourhood nb(mGrid);
  // Voxels are settled in index order and see earlier changes: one that ties stays surface and can
  // pass its borrowed list on to a later voxel.
  for (int v : pending) {
    int i, j, k;
    nb.Coords(v, i, j, k);
    int lent = 0, marker = 0, low = 0;
    auto look = [&](int e) {
      const int w = nb.Neighbour(i, j, k, e);
      if (w < 0) return;
      if ((mFlags[w] & VoxelFlags::kSurfaceBit) && mPlaneLists.Head(w) != 0) {
        lent = mPlaneLists.Head(w);
      } else if (VoxelFlags::InMarkerRegion(mFlags[w])) {
        ++marker;
      } else if (mFlags[w] < 2) {
        ++low;
      }
    };
    for (int f = 0; f < 6; ++f) look(f);
    // The counts from the faces are kept and the wider neighbours add to them.
    if (lent == 0) {
      // The second edge neighbour to the last corner; the first edge neighbour is
      // not examined.
      for (int e = MeshGrid::kEdgeBegin + 1; e < MeshGrid::kSelf; ++e) look(e);
    }
    if (lent == 0) continue;
    // The head is shared, not copied, so editing the nodes of one voxel's list would change the
    // lender's list too.
    mPlaneLists.SetHead(v, lent);
    if (low < marker) {
      mFlags[v] = VoxelFlags::kMarker;
    } else if (low > marker) {
      mFlags[v] = VoxelFlags::kOpposite;
    }
  }
}

VoxelPlaneView VoxelMesherTriEId::GetPlaneView() const {
  VoxelPlaneView view;
  if (mPlanes.empty() || !mPlaneLists.IsAllocated()) return view;
  view.planes = mPlanes.data();
  view.heads = mPlaneLists.Heads();
  view.nodes = mPlaneLists.Nodes();
  return view;
}
