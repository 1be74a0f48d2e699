/*
 * Samples triangles, or bare points when there are no triangles, into surface voxels and then has
 * the solid filled or resolved. Each triangle first announces its plane, then marks its corners,
 * its edges and, by a front sweeping inwards, its interior; every sample goes through the virtual
 * MarkVoxel. The edge arrays are shared scratch state of the triangle in progress, so one object
 * can rasterise only one triangle at a time. The grid must be set up before rasterising.
 */
#include "MeshCommon/voxel/VoxelMesher.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "MeshCommon/voxel/VoxelNeighbourhood.h"
#include "grid/TriangleSteps.h"

VoxelMesher::VoxelMesher() = default;

VoxelMesher::VoxelMesher(int triangleCount, const int* triangles, int pointCount, const double* points) {
  SetPolyhedron(triangleCount, triangles, pointCount, points);
}

VoxelMesher::~VoxelMesher() = default;

// The grid is set up before the fill because the fill works on its flags. Each output pointer may
// be null and is then skipped.
bool VoxelMesher::Voxelize(int refinement, int counts[3], double origin[3], double* h, std::uint8_t** bytes) {
  SetupGrid(refinement);
  FillSolid();
  if (counts) {
    counts[0] = mGrid.mNx;
    counts[1] = mGrid.mNy;
    counts[2] = mGrid.mNz;
  }
  if (origin) {
    for (int a = 0; a < 3; ++a) origin[a] = mGrid.mOrigin[a];
  }
  if (h) *h = mVoxelSize;
  if (bytes) *bytes = GetFlags();
  return true;
}

void VoxelMesher::ReleaseWork() { ClearGrid(); }

void VoxelMesher::ClearGrid() {
  VoxelizerBase::ClearGrid();
  mPlanes.clear();
  mPlanes.shrink_to_fit();
  mLists.Clear();
}

double VoxelMesher::SetGrid(const int counts[3], const double origin[3], double h) {
  VoxelizerBase::SetGrid(counts, origin, h);
  // Samples per world length: h = 0.5 gives 3.5. RasterizeSurface replaces this with its own
  // radius over the voxel size.
  mDensity = 1.75 / h;
  return mDensity;
}

int VoxelMesher::MarkVoxel(const MPoint* p) {
  const int v = mGrid.IndexOfPoint(p->x, p->y, p->z);
  if (v >= 0) mFlags[v] = VoxelFlags::kSurface;
  return v;
}

bool VoxelMesher::RasterizeSurface(double radius) {
  if (mTriangleCount <= 0 && mPointCount <= 0) return false;
  mDensity = radius / mVoxelSize;
  // Without flags there is nothing to mark, yet this counts as success; only missing geometry
  // returns false.
  if (mFlags.empty()) return true;
  if (mTriangleCount > 0) {
    for (int t = 0; t < mTriangleCount; ++t) {
      if (!TriangleValid(t)) continue;
      // Set before the triangle is rasterised, so that a MarkVoxel override can tell which
      // triangle a sample belongs to.
      mCurrentTriangle = t;
      const int* v = mTriangles.data() + 3 * static_cast<long>(t);
      RasterizeTriangle(PolyPoint(v[0]), PolyPoint(v[1]), PolyPoint(v[2]));
    }
  } else {
    for (int i = 0; i < mPointCount; ++i) MarkVoxel(PolyPoint(i));
  }
  return true;
}

void VoxelMesher::SetEdge(int i, const MPoint& edge) {
  const double length = edge.Length();
  mLength[i] = length;
  // An edge that is not finite has no points to walk (its ends are outside every
  // grid); the one step keeps the walk and the interior sweep from running on.
  if (!(length * mDensity >= 1.0) || !std::isfinite(length)) {
    mStepCount[i] = 1;
    mStepLength[i] = std::isfinite(length) ? length : 0.0;
    mStep[i] = std::isfinite(length) ? edge : MPoint();
    return;
  }
  // Steps of one sampling distance, but never more than twice the steps that
  // cross the grid's diagonal: a longer edge lies mostly outside the grid, and an
  // unbounded count would keep the walk going for hours on a hostile shape.
  const double nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz;
  const double cross = 2.0 * (std::sqrt(nx * nx + ny * ny + nz * nz) + 2.0) * std::max(mDensity * mGrid.mH, 1.0);
  // A quarter of INT_MAX per edge keeps the sum of four step counts within int.
  const double bound = mGrid.mH > 0.0 ? std::min(static_cast<double>(INT_MAX / 4), std::max(cross, 2.0))
                                      : static_cast<double>(INT_MAX / 4);
  // Rounding up keeps the spacing within one sampling distance unless the bound applies: length 2
  // at density 3.5 gives trunc(8.0) = 8 steps of 0.25, below 1 / 3.5 = 0.286.
  const double steps = std::min(bound, std::trunc(length * mDensity + 1.0));
  const int n = static_cast<int>(steps);
  mStepCount[i] = n;
  mStepLength[i] = length / n;
  mStep[i] = n > 1 ? edge * (1.0 / n) : edge;
}

void VoxelMesher::WalkEdge(int i) {
  MPoint p = mVertex[i];
  // Starts at 1 and stops before the last step, since the ends are corners that the caller has
  // marked or points on edges already walked.
  for (int k = 1; k < mStepCount[i]; ++k) {
    p += mStep[i];
    MarkVoxel(&p);
  }
}

void VoxelMesher::RasterizeTriangle(const MPoint* p0, const MPoint* p1, const MPoint* p2) {
  mVertex[0] = *p0;
  mVertex[1] = *p1;
  mVertex[2] = *p2;
  // Must precede the marking, because an override of MarkVoxel may attach the plane recorded here
  // to the voxels. Edge i runs from vertex i to vertex i + 1, the last one back to vertex 0.
  AddTrianglePlane(p0, p1, p2);
  SetEdge(0, mVertex[1] - mVertex[0]);
  SetEdge(1, mVertex[2] - mVertex[1]);
  SetEdge(2, mVertex[0] - mVertex[2]);
  MarkVoxel(&mVertex[0]);
  MarkVoxel(&mVertex[1]);
  MarkVoxel(&mVertex[2]);
  const int total = mStepCount[0] + mStepCount[1] + mStepCount[2];
  if (total == 3) return;
  for (int i = 0; i < 3; ++i) {
    if (mStepCount[i] >= 2) WalkEdge(i);
  }
  // If a finite edge has a single step, the triangle is narrower than one sampling distance and
  // its walked edges already cover it.
  if (mStepCount[0] >= 2 && mStepCount[1] >= 2 && mStepCount[2] >= 2) {
    FillTriangleInterior(trianglesteps::SweepCorner(mLength), total);
  }
}

void VoxelMesher::FillTriangleInterior(int a, int total) {
  // Double vertex a: the triangle becomes a quadrilateral whose edge a has length 0.
  trianglesteps::HoldCornerTwice(a, mVertex, mStep, mStepCount, mLength, mStepLength);
  trianglesteps::ClearEdge(a, mLength, mStepCount, mStepLength);
  // Every sweep moves both side edges by one step; the bound only guards against
  // a degenerate front that stops shrinking.
  long guard = 4L * total + 64;
  // Edge a is the front. Its end moves forward along the next edge and its start moves back along
  // the previous one, then the new front is walked. A total of 4 corresponds to one step per edge,
  // which leaves no samples between the corners.
  while (total > 4 && guard-- > 0) {
    const int next = (a + 1) % 4;
    const int prev = (a + 3) % 4;
    --mStepCount[next];
    mLength[next] -= mStepLength[next];
    mVertex[next] += mStep[next];
    --mStepCount[prev];
    mLength[prev] -= mStepLength[prev];
    mVertex[a] -= mStep[prev];
    SetEdge(a, mVertex[next] - mVertex[a]);
    if (mStepCount[a] > 1) WalkEdge(a);
    // The shortest edge becomes the next front, so the sweep can change direction as the polygon
    // shrinks; on a tie the lowest index wins.
    int shortest = 0;
    for (int e = 1; e < 4; ++e) {
      if (mLength[e] < mLength[shortest]) shortest = e;
    }
    a = shortest;
    total = mStepCount[0] + mStepCount[1] + mStepCount[2] + mStepCount[3];
  }
}

void VoxelMesher::ResolveSurface(int maxSweeps) {
  if (mFlags.empty()) return;
  const VoxelNeighbourhood nb(mGrid);
  // The first and last z layers are left out of the sweeps.
  int lo = mGrid.mNxy;
  int hi = mGrid.mCount - mGrid.mNxy - 1;
  for (int sweep = 0; sweep < maxSweeps && lo <= hi; ++sweep) {
    bool changed = false;
    int nextLo = INT_MAX, nextHi = -1;
    for (int v = lo; v <= hi; ++v) {
      if (mFlags[v] != VoxelFlags::kSurface) continue;
      int i, j, k;
      nb.Coords(v, i, j, k);
      // A neighbour in the marker region outweighs a low one, hence the break. Flags change in
      // place, so a voxel resolved here can already serve as the low neighbour of a later voxel in
      // the same sweep.
      bool nearMarker = false, nearLow = false;
      for (int e = 0; e < MeshGrid::kSelf; ++e) {
        const int w = nb.Neighbour(i, j, k, e);
        if (w < 0) continue;
        if (VoxelFlags::InMarkerRegion(mFlags[w])) {
          nearMarker = true;
          break;
        }
        if (mFlags[w] < 2) nearLow = true;
      }
      if (nearMarker) {
        mFlags[v] = VoxelFlags::kSurfaceNearMarker;
      } else if (nearLow) {
        mFlags[v] = VoxelFlags::kOpposite;
        changed = true;
      } else {
        nextLo = std::min(nextLo, v);
        nextHi = std::max(nextHi, v);
      }
    }
    // Only newly resolved voxels can let another sweep progress. The next sweep covers just the
    // range still undecided; if none is left, lo exceeds hi and the loop ends.
    if (!changed) break;
    lo = nextLo;
    hi = nextHi;
  }
}

bool VoxelMesher::VoxelizeSolid() {
  RasterizeSurface(1.75);
  // The outside has to be marked before the surface is resolved, as ResolveSurface tells the two
  // sides apart by the marker region.
  IdentifyOutside(VoxelFlags::kMarker, 0x10);
  ResolveSurface(5);
  return true;
}
