/*
 * Holds the polyhedron, derives a grid from its statistics and labels the grid's voxels.
 * SetPolyhedron fills the bounds, area, volume and base voxel size, from which SetupGrid chooses
 * the voxel size, counts and origin. FillSolid and IdentifyOutside then work on the flag bytes,
 * which mFlags owns and mGrid only points into, so the two are replaced together. Rasterising the
 * surface is left to derived classes and has to come before the fills that rely on it.
 */
#include "MeshCommon/voxel/VoxelizerBase.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "MeshCommon/voxel/InsideVoxelIdentifier.h"
#include "MeshCommon/core/MMesh.h"
#include "MeshCommon/voxel/OutsideVoxelIdentifier.h"
#include "MeshCommon/voxel/BoundInitializer.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/voxel/VoxelMeshIBPoints.h"
#include "MeshCommon/voxel/VoxelNeighbourhood.h"
#include "platform/Error.h"

VoxelizerBase::VoxelizerBase() { ResetBounds(); }

// Defined here because the unique_ptr member needs the complete VoxelMeshIBPoints type, which the
// header only forward-declares.
VoxelizerBase::~VoxelizerBase() = default;

// Inverted bounds let the first point replace both the minimum and the maximum.
void VoxelizerBase::ResetBounds() {
  for (int a = 0; a < 3; ++a) {
    mBounds[a] = DBL_MAX;
    mBounds[3 + a] = -DBL_MAX;
  }
}

bool VoxelizerBase::TriangleValid(int t) const {
  const int* v = mTriangles.data() + 3 * static_cast<long>(t);
  return v[0] >= 0 && v[0] < mPointCount && v[1] >= 0 && v[1] < mPointCount && v[2] >= 0 && v[2] < mPointCount;
}

void VoxelizerBase::GetWorkArrays(int* pointCount0, const double** points0, int* pairCount0, const int** pairs0,
                                  int* pointCount1, const double** points1, int* pairCount1,
                                  const int** pairs1) {
  int* pointCounts[2] = {pointCount0, pointCount1};
  const double** points[2] = {points0, points1};
  int* pairCounts[2] = {pairCount0, pairCount1};
  const int** pairs[2] = {pairs0, pairs1};
  for (int a = 0; a < 2; ++a) {
    const std::vector<double>& xyz = mWorkPoints[a];
    const std::vector<int>& pair = mWorkPairs[a];
    *pointCounts[a] = static_cast<int>(xyz.size() / 3);
    *points[a] = xyz.empty() ? nullptr : xyz.data();
    *pairCounts[a] = static_cast<int>(pair.size() / 2);
    *pairs[a] = pair.empty() ? nullptr : pair.data();
  }
  mWorkStatus = 0;
}

void VoxelizerBase::SetPolyhedron(int triangleCount, const int* triangles, int pointCount, const double* points) {
  mTriangleCount = std::max(0, triangleCount);
  mPointCount = std::max(0, pointCount);
  // A null array becomes an empty range, and its count is zeroed below so that no later loop reads
  // it.
  mTriangles.assign(triangles, triangles + (triangles ? 3 * static_cast<long>(mTriangleCount) : 0));
  mPoints.assign(points, points + (points ? 3 * static_cast<long>(mPointCount) : 0));
  if (!triangles) mTriangleCount = 0;
  if (!points) mPointCount = 0;
  // The statistics describe this polyhedron alone.
  ResetBounds();
  ComputeStats();
}

void VoxelizerBase::SetMesh(MMesh* mesh) {
  if (!mesh) throw MMeshNULLArgumentException(__FILE__, __LINE__, "VoxelizerBase::SetMesh");
  if (mesh->GetLocator()) mesh->mPoints = mesh->GetLocator()->GetPoints();
  // Without a locator the point count is 0, so the polyhedron ends up with no points whatever
  // mesh->mPoints holds.
  const int points = mesh->GetLocator() ? mesh->GetLocator()->GetPointCount() : 0;
  SetPolyhedron(mesh->GetCellCount(), mesh->mCells.data(), points, mesh->mPoints);
}

void VoxelizerBase::ComputeStats() {
  if (mTriangleCount <= 0 || mPointCount <= 0) return;
  for (int i = 0; i < mPointCount; ++i) {
    for (int a = 0; a < 3; ++a) {
      const double c = mPoints[3 * static_cast<long>(i) + a];
      mBounds[a] = std::min(mBounds[a], c);
      mBounds[3 + a] = std::max(mBounds[3 + a], c);
    }
  }
  const MPoint lower(mBounds[0], mBounds[1], mBounds[2]);
  double areaSum = 0.0, signedSum = 0.0;
  for (int t = 0; t < mTriangleCount; ++t) {
    if (!TriangleValid(t)) continue;
    const int* v = mTriangles.data() + 3 * static_cast<long>(t);
    const MPoint& p0 = *PolyPoint(v[0]);
    const MPoint n = (*PolyPoint(v[1]) - p0).Cross(*PolyPoint(v[2]) - p0);
    areaSum += n.Length();
    // Each term is six times the signed volume of the tetrahedron from the lower bound to the
    // triangle; the sum is positive for outward normals. For a unit cube the three faces through
    // the lower corner add 0 and the other three add 2 each, so 6 / 6 gives volume 1.
    signedSum += (p0 - lower).Dot(n);
  }
  mOrientation = signedSum >= 0.0;
  mVolume = std::fabs(signedSum) / 6.0;
  mArea = areaSum / 2.0;
  const double dx = mBounds[3] - mBounds[0], dy = mBounds[4] - mBounds[1], dz = mBounds[5] - mBounds[2];
  const double diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
  double s = 0.0;
  if (mArea > 0.0 && mVolume > 0.0) {
    s = (3.9 * std::exp((10.37 - (mArea / mVolume) * diagonal) * 0.09) + 2.1) * mVolume / mArea;
  }
  // The diagonal caps the size: a unit cube has s near 0.999, but 0.1 * 1.732 limits it to 0.173.
  // Zero area or volume leaves 0, which SetupGrid replaces.
  mBaseVoxelSize = std::min(s, 0.1 * diagonal);
  mBaseRatio = mBaseVoxelSize / mVoxelSize;
}

void VoxelizerBase::AttachFlags(int nx, int ny, int nz, double h, const double origin[3]) {
  const long long count = static_cast<long long>(std::max(0, nx)) * std::max(0, ny) * std::max(0, nz);
  // Voxel indices are int, so the product is formed in a wider type and checked first; 2048 voxels
  // per axis would need 8589934592 and is refused.
  if (count > INT_MAX) throw tovrane::LengthError("voxel grid too large");
  mFlags.clear();
  FillLargeArray(mFlags, static_cast<std::size_t>(count), std::uint8_t(0));
  mGrid.Init(mFlags.empty() ? nullptr : mFlags.data(), nx, ny, nz, h, origin);
}

void VoxelizerBase::AllocateGrid(int nx, int ny, int nz, double h, const double origin[3]) {
  mVoxelSize = h;
  mBaseRatio = mBaseVoxelSize / h;
  AttachFlags(nx, ny, nz, h, origin);
}

// Unlike AllocateGrid, this drops the old grid itself and leaves mBaseRatio as it was.
double VoxelizerBase::SetGrid(const int counts[3], const double origin[3], double h) {
  ClearGrid();
  mVoxelSize = h;
  AttachFlags(counts[0], counts[1], counts[2], h, origin);
  return 0.0;
}

void VoxelizerBase::ClearGrid() {
  mFlags.clear();
  mGrid.Init(nullptr, 0, 0, 0, 0.0, static_cast<const double*>(nullptr));
  mIBPoints.reset();
}

void VoxelizerBase::RasterizeTriangle(const MPoint*, const MPoint*, const MPoint*) {}

// Picks a voxel size, counts the voxels, corrects the size once and counts again. The limits are
// targets, because the padding is not scaled by the correction. With the defaults and refinement
// 1, a unit cube first gets 596 voxels per axis, far over the budget of 10485760, and ends at 222
// per axis, slightly above it.
void VoxelizerBase::SetupGrid(int refinement) {
  ClearGrid();
  mRefinement = refinement;
  const double pad = 2.0 * mPadding;
  const double nMax = std::max(1, mMaxVoxels);
  const double nMin = std::max(1, mMinVoxels);
  const double f = std::max(10.0, refinement + pad);
  // Budgets of the voxel count, kept inside the int range.
  double tMax = nMax * nMax * std::trunc(f);
  if (f > std::trunc(2147483647.0 / (nMax * nMax))) tMax = 2147483646.0;
  double tMin = nMin * nMin * std::trunc(f);
  if (f / 2.0 > std::trunc(2147483647.0 / tMax)) tMin = 1073741823.0;
  if (refinement <= 0) {
    refinement = 1;
    mRefinement = 1;
  }
  double h = mBaseVoxelSize / refinement;
  const double dx = mBounds[3] - mBounds[0], dy = mBounds[4] - mBounds[1], dz = mBounds[5] - mBounds[2];
  const double diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Keeps the diagonal between nMax and 10 * nMax voxels long before the budgets are applied.
  if (diagonal / h > 10.0 * nMax) {
    h = 0.1 * diagonal / nMax;
  } else if (diagonal / h < nMax) {
    h = diagonal / nMax;
  }
  // A polyhedron without extent gives no length scale: take unit voxels.
  if (!(h > 0.0) || !std::isfinite(h)) h = 1.0;
  const double ext[3] = {std::max(0.0, dx), std::max(0.0, dy), std::max(0.0, dz)};
  int n[3];
  auto counts = [&] {
    for (int a = 0; a < 3; ++a) n[a] = static_cast<int>(std::min(2147483647.0, ext[a] / h + pad));
  };
  counts();
  const double m = std::max(n[0], std::max(n[1], n[2])) - std::trunc(pad);
  const double total = static_cast<double>(n[0]) * n[1] * n[2];
  double c = 1.0;
  if (m < nMin) {
    c = m / nMin;
  } else if (m > nMax) {
    c = m / nMax;
  }
  // A factor above 1 coarsens and one below 1 refines. The total budget overrides the axis limits:
  // too many voxels force coarsening even when the longest axis is below nMin.
  if (total > tMax) {
    c = std::max(c, std::cbrt(total / tMax));
  } else if (total < tMin) {
    c = std::min(c, std::cbrt(total / tMin));
  }
  // A polyhedron without extent has only padding, 5 voxels per axis by default, so m and c are 0;
  // scaling by that would make the voxel size zero.
  if (c != 1.0 && c > 0.0) {
    h *= c;
    counts();
  }
  double origin[3];
  // Centres the grid on the bounds so the padding is equal on both sides: bounds 0 to 10 with 15
  // unit voxels start at -2.5.
  for (int a = 0; a < 3; ++a) origin[a] = (mBounds[a] + mBounds[3 + a] - n[a] * h) / 2.0;
  AllocateGrid(n[0], n[1], n[2], h, origin);
}

void VoxelizerBase::FillSolid() {
  RasterizeSurface(1.75);
  InsideVoxelIdentifier inside(mGrid, VoxelFlags::kMarker);
  inside.Run();
  if (!mRemark || mFlags.empty()) return;
  // Surface voxels whose six face neighbours are all solid lie inside the solid.
  // The change keeps the solid bit, so the order of the pass does not matter.
  const VoxelNeighbourhood nb(mGrid);
  const int nxy = mGrid.mNxy;
  for (int v = nxy; v < mGrid.mCount - nxy; ++v) {
    if (!(mFlags[v] & VoxelFlags::kSurfaceBit)) continue;
    int i, j, k;
    nb.Coords(v, i, j, k);
    // A neighbour beyond the grid counts as not solid, so a voxel on the grid's border stays
    // surface.
    bool enclosed = true;
    for (int f = 0; f < 6 && enclosed; ++f) {
      const int w = nb.Neighbour(i, j, k, f);
      enclosed = w >= 0 && (mFlags[w] & VoxelFlags::kSolidBit);
    }
    if (enclosed) mFlags[v] = VoxelFlags::kMarker;
  }
}

bool VoxelizerBase::IdentifyOutside(std::uint8_t marker, int flags) {
  // The re-mark setting outlasts the call and steers a later FillSolid; when both bits are given,
  // 4 wins.
  if (flags & 0x40) mRemark = false;
  if (flags & 4) mRemark = true;
  if (flags & 2) std::fill(mFlags.begin(), mFlags.end(), 0);
  OutsideVoxelIdentifier outside(mGrid, marker);
  outside.Run((flags & 0x20) != 0);
  BoundInitializer bounds(mGrid);
  if (flags & 0x100) bounds.PeelSurface();
  if (flags & 0x10) bounds.ThinSurface();
  if ((flags & 8) && !(flags & 0x20) && marker == VoxelFlags::kMarker) bounds.MarkBorder(1, 1, 1, 1, 1, 1);
  // The points are computed after peeling, thinning and border marking but before the 4 pass
  // below, so they do not see the surface voxels that pass adds.
  if (flags & 0x40) {
    mIBPoints.reset();
    mIBPoints = std::make_unique<VoxelMeshIBPoints>(GetSurfaceView());
    mIBPoints->Compute();
  }
  if ((flags & 4) && !mFlags.empty()) {
    // Marker voxels next to the opposite region become surface voxels. The change
    // leaves the tests of the other voxels unchanged, so the order does not matter.
    const VoxelNeighbourhood nb(mGrid);
    const int nxy = mGrid.mNxy;
    for (int v = nxy; v < mGrid.mCount - nxy; ++v) {
      if (!VoxelFlags::InMarkerRegion(mFlags[v])) continue;
      int i, j, k;
      nb.Coords(v, i, j, k);
      for (int f = 0; f < 6; ++f) {
        const int w = nb.Neighbour(i, j, k, f);
        if (w >= 0 && mFlags[w] < 2) {
          mFlags[v] = VoxelFlags::kSurface;
          break;
        }
      }
    }
  }
  return true;
}
