/*
 * Builds level-set fields on a regular grid and combines them node by node with the field of
 * another surface. The constructors and CreateOnGrid fix the grid first, and the field is then
 * changed in place. Union and Subtract walk the other grid's nodes through MapOtherNodes, since
 * nodes it does not reach stay as they are; Intersect walks its own nodes, since those outside the
 * overlap must be overwritten. The combinations step both grids by one node at a time, so the two
 * voxel sizes have to be equal.
 */
#include "MeshCommon/levelset/LevelSetSurface.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>
#include <stdexcept>

#include "platform/Error.h"

LevelSetSurface::LevelSetSurface(int nx, int ny, int nz, double h, const double origin[3], const double* values) {
  InitGrid(nx, ny, nz, h, origin);
  if (values && !mLevelSet.empty()) std::memcpy(mLevelSet.data(), values, mLevelSet.size() * sizeof(double));
}

LevelSetSurface::LevelSetSurface(const double bounds[6], double h) {
  if (!bounds) throw MMeshNULLArgumentException(__FILE__, __LINE__, "LevelSetSurface::LevelSetSurface");
  // The negated comparison rejects NaN along with zero and negative sizes; the second test rejects
  // infinity.
  if (!(h > 0.0) || !std::isfinite(h)) throw tovrane::InvalidArgumentError("level-set grid needs a positive voxel size");
  WidenBand();
  const double b = mBand;
  const double origin[3] = {bounds[0] - b * h, bounds[1] - b * h, bounds[2] - b * h};
  int n[3];
  for (int a = 0; a < 3; ++a) {
    // The band is added on both sides: an extent of 10 with h = 0.5 and a band of 3 gives trunc(20
    // + 6) = 26 nodes.
    const double count = std::trunc((bounds[3 + a] - bounds[a]) / h + 2.0 * b);
    // Tested as a double, because converting NaN or a value beyond the int range is undefined.
    if (!(count >= 0.0) || count > 2147483647.0) throw tovrane::LengthError("level-set grid too large");
    n[a] = static_cast<int>(count);
  }
  InitGrid(n[0], n[1], n[2], h, origin);
}

LevelSetSurface::~LevelSetSurface() = default;

LevelSetSurface* LevelSetSurface::CreateOnGrid(const BoundSurfaces& source, const double bounds[6]) {
  if (!bounds) throw MMeshNULLArgumentException(__FILE__, __LINE__, "LevelSetSurface::CreateOnGrid");
  int nx = 0, ny = 0, nz = 0;
  double h = 0.0, corner[3];
  source.GetGrid().AlignedSubBox(bounds, source.GetBand(), nx, ny, nz, h, corner);
  // The holder frees the surface if InitGrid throws; on success the caller owns the returned
  // pointer.
  std::unique_ptr<LevelSetSurface> surface(new LevelSetSurface());
  surface->InitGrid(nx, ny, nz, h, corner);
  return surface.release();
}

// Added to a node index of the other grid, the offset gives the index here. With origins 0.3 apart
// and h = 0.1 the quotient is 2.9999999999999996, which would truncate to 2; the addition makes it
// 3.
void LevelSetSurface::NodeOffset(const BoundSurfaces& other, double offset[3]) const {
  // The small addition lets positions that differ by whole voxels land on the
  // right node despite rounding.
  for (int a = 0; a < 3; ++a) offset[a] = (other.GetGrid().mOrigin[a] - mGrid.mOrigin[a]) / mGrid.mH + 0.00001;
}

template <class Combine>
void LevelSetSurface::MapOtherNodes(const BoundSurfaces& other, Combine combine) {
  const MeshGrid& g = other.GetGrid();
  const double* values = other.GetLevelSet();
  if (!values || mLevelSet.empty() || g.mCount <= 0) return;
  double o[3];
  NodeOffset(other, o);
  // Nodes at or near +band carry no surface of the other body and are skipped; the negated test
  // below skips NaN too.
  const double limit = 0.999 * mBand;
  const int nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz;
  const int onx = g.mNx, ony = g.mNy, count = g.mCount;
  // A translation by whole voxels: no two nodes of the other grid share a target.
#pragma omp parallel for schedule(static)
  for (int n = 0; n < count; ++n) {
    const double v = values[n];
    if (!(v < limit)) continue;
    const double x = (n % onx) + o[0];
    const double y = ((n / onx) % ony) + o[1];
    const double z = (n / (onx * ony)) + o[2];
    // Checked before truncation, which would otherwise turn -0.5 into node 0.
    if (!(x >= 0.0 && x < nx && y >= 0.0 && y < ny && z >= 0.0 && z < nz)) continue;
    const int target = static_cast<int>(x) + nx * (static_cast<int>(y) + ny * static_cast<int>(z));
    combine(target, n, v);
  }
}

bool LevelSetSurface::Union(const BoundSurfaces& other) {
  // Taken before the count grows: with 12 triangles here, the other's source id 5 becomes 17.
  const int shift = mTriangleCount;
  MapOtherNodes(other, [&](int target, int n, double v) {
    if (mLevelSet[target] > v) {
      mLevelSet[target] = v;
      const int s = other.GetVoxelSourceId(n);
      if (s >= 0) mSourceIds[target] = s + shift;
    }
  });
  mTriangleCount += other.GetTriangleCount();
  return true;
}

bool LevelSetSurface::Subtract(const BoundSurfaces& other) {
  MapOtherNodes(other, [&](int target, int, double v) {
    if (mLevelSet[target] < -v) mLevelSet[target] = -v;
  });
  return true;
}

bool LevelSetSurface::Intersect(const BoundSurfaces& other) {
  const MeshGrid& g = other.GetGrid();
  const double* values = other.GetLevelSet();
  if (mLevelSet.empty()) return true;
  double o[3];
  NodeOffset(other, o);
  const int own[3] = {mGrid.mNx, mGrid.mNy, mGrid.mNz};
  const int dims[3] = {g.mNx, g.mNy, g.mNz};
  // Whole-voxel shift of the other grid, rounded down so that a grid starting
  // below this one maps its nodes onto the right ones.
  int shift[3], lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    // An offset of -2.99999 must give -3, where a plain cast would give -2.
    shift[a] = static_cast<int>(std::floor(o[a]));
    // The outermost node layer is left out of the overlap, so it receives +band and the result
    // cannot reach the grid's border.
    lo[a] = std::max(shift[a], 1);
    hi[a] = std::min(shift[a] + dims[a], own[a] - 1);
    // Without a field in the other surface the range is empty and every node becomes +band, an
    // empty intersection.
    if (!values) hi[a] = lo[a];
  }
  const int nx = own[0], ny = own[1], nz = own[2];
  const int onx = g.mNx, onxy = g.mNxy;
  const double band = mBand;
#pragma omp parallel for schedule(static)
  for (int k = 0; k < nz; ++k) {
    for (int j = 0; j < ny; ++j) {
      double* row = mLevelSet.data() + static_cast<long>(k) * mGrid.mNxy + static_cast<long>(j) * nx;
      const bool rowInside = k >= lo[2] && k < hi[2] && j >= lo[1] && j < hi[1];
      for (int i = 0; i < nx; ++i) {
        if (!rowInside || i < lo[0] || i >= hi[0]) {
          row[i] = band;
          continue;
        }
        const double v = values[(i - shift[0]) + onx * (j - shift[1]) + onxy * (k - shift[2])];
        row[i] = std::max(row[i], v);
      }
    }
  }
  return true;
}
