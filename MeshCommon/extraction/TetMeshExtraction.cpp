// The results drawn from the Delaunay tetrahedralisation of a TetMeshContext: the
// tetrahedra inside a closed surface and the convex hull of a point set.
#include <cmath>
#include <memory>

#include "MeshCommon/levelset/LevelSetSurface.h"
#include "MeshCommon/core/MPoint.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/extraction/TetMeshContext.h"
#include "grid/GridField.h"

namespace {
constexpr int kFaceCorners[4][3] = {{1, 3, 2}, {2, 3, 0}, {3, 1, 0}, {0, 1, 2}};
}  // namespace

TetraMesh* TetMeshContext::Tetrahedralize() {
  if (mOrderMode == kOrderNone) mOrderMode = kOrderSurface;
  if (mInput.mPointCount <= 0) {
    mOutput.Clear();
    return &mOutput;
  }
  InsertAllPoints();

  mOutput.Clear();
  PointLocator* shared = mInput.GetLocator();
  if (shared != nullptr && shared->GetShareCount() > 0) {
    shared->AddReference();
    mOutput.mLocator = shared;
    shared->SetTolerance(mOutput.mTolerance);
  }
  std::vector<int>& keep = mStore.mMarks;
  std::fill(keep.begin(), keep.end(), 1);
  int count = 0;
  if (mKeepAll) {
    for (int t = 0; t <= mStore.mHighestUsed; ++t) {
      if (IsInputTetrahedron(t)) {
        ++count;
      } else {
        keep[t] = 0;
      }
    }
  } else if (mLevelSetField != nullptr) {
    ClassifyByLevelSet();
  } else {
    ClassifyBySurface();
  }
  mOutput.ReserveCells(count);
  for (int t = 0; t <= mStore.mHighestUsed; ++t) {
    if (keep[t] != 1) continue;
    const int* r = mStore.Record(t);
    mOutput.mCells.insert(mOutput.mCells.end(), r, r + 4);
    ++mOutput.mCellCount;
  }
  mOutput.UpdateFromLocator();
  return &mOutput;
}

void TetMeshContext::ClassifyBySurface() {
  mInput.OrientCells(true);
  mInput.UpdateFacetNormals();
  mInput.BuildLinks(0);
  mInput.UpdateFromLocator();
  std::vector<int>& keep = mStore.mMarks;
  std::fill(keep.begin(), keep.end(), 1);
  for (int t = 0; t <= mStore.mHighestUsed; ++t) {
    if (keep[t] != 1) continue;
    if (!IsInputTetrahedron(t)) {
      keep[t] = 0;
      continue;
    }
    const int* r = mStore.Record(t);
    const MPoint m = (*Pos(r[0]) + *Pos(r[1]) + *Pos(r[2]) + *Pos(r[3])) * 0.25;
    bool inside = false, outside = false;
    for (int k = 0; k < 4; ++k) {
      double smallestPositive = 1e23, largestOther = -1e23;
      mInput.ForEachLink(mInput.mCellLinks, r[k], [&](int cell) {
        if (cell < 0 || cell >= static_cast<int>(mInput.mCellNormals.size())) return;
        const double d = (m - *Pos(mInput.GetCell(cell)[0])).Dot(mInput.mCellNormals[cell]);
        if (d > 0.0) {
          if (d < smallestPositive) smallestPositive = d;
        } else if (d > largestOther) {
          largestOther = d;
        }
      });
      if (smallestPositive > 9e22) {
        inside = true;
      } else if (largestOther < -9e22) {
        outside = true;
      }
    }
    if (!inside || outside) keep[t] = 0;
  }
  // Second sweep: a tetrahedron of input points between kept ones stays.
  for (int t = 0; t <= mStore.mHighestUsed; ++t) {
    if (keep[t] != 0 || !IsInputTetrahedron(t)) continue;
    const int* r = mStore.Record(t);
    int kept = 0;
    for (int k = 0; k < 4; ++k)
      if (r[4 + k] >= 0 && keep[r[4 + k]] == 1) ++kept;
    if (kept > 2) keep[t] = 1;
  }
}

void TetMeshContext::ClassifyByLevelSet() {
  mInput.UpdateFromLocator();
  GridField* field = mLevelSetField;
  std::unique_ptr<LevelSetSurface> built;
  std::unique_ptr<GridField> own;
  if (field == nullptr) {
    const double d = mInput.GetBoundsDiagonal();
    if (mSpacing <= 0.0) {
      mSpacing = d / 256.0;
    } else if (d / mSpacing > 2048.0) {
      mSpacing = d / 2048.0;
    } else if (d / mSpacing < 128.0) {
      mSpacing = d / 128.0;
    }
    built = std::make_unique<LevelSetSurface>(mInput.mBounds, mSpacing);
    std::vector<int> triangles(mInput.mCells.begin(), mInput.mCells.end());
    built->SetPolyhedron(mInput.GetCellCount(), triangles.data(), mInput.mPointCount, mInput.mPoints, false);
    own = std::make_unique<GridField>(built->GetGrid(), built->GetLevelSet());
    own->mSampleMode = 0;
    own->mCellCentred = false;
    field = own.get();
  }
  std::vector<int>& keep = mStore.mMarks;
  for (int t = 0; t <= mStore.mHighestUsed; ++t) {
    if (keep[t] != 1) continue;
    if (!IsInputTetrahedron(t)) {
      keep[t] = 0;
      continue;
    }
    const int* r = mStore.Record(t);
    const MPoint m = (*Pos(r[0]) + *Pos(r[1]) + *Pos(r[2]) + *Pos(r[3])) * 0.25;
    if (field->ValueAt(m.x, m.y, m.z, 0) > 1e-5) keep[t] = 0;
  }
}

TriMesh* TetMeshContext::BuildConvexHull() {
  if (mOrderMode == kOrderNone) mOrderMode = kOrderRandom;
  SetKeepAll(true);
  mHull.Clear();
  if (mInput.mPointCount <= 0) return &mHull;
  InsertAllPoints();

  mHull.Clear();
  mHull.ResetLocator(mInput.mBounds, mInput.mPointCount);
  std::vector<int>& keep = mStore.mMarks;
  int count = 0;
  for (int t = 0; t <= mStore.mHighestUsed; ++t) {
    keep[t] = IsInputTetrahedron(t) ? 1 : 0;
    count += keep[t];
  }
  mHull.ReserveCells(count);
  PointLocator* locator = mHull.GetLocator();
  for (int t = 0; t <= mStore.mHighestUsed; ++t) {
    if (keep[t] != 1) continue;
    const int* r = mStore.Record(t);
    for (int k = 0; k < 4; ++k) {
      const int u = r[4 + k];
      if (u >= 0 && keep[u] == 1) continue;
      const MPoint* x = Pos(r[kFaceCorners[k][0]]);
      const MPoint* y = Pos(r[kFaceCorners[k][1]]);
      const MPoint* z = Pos(r[kFaceCorners[k][2]]);
      const int iz = locator->InsertUniquePoint(z->x, z->y, z->z);
      const int iy = locator->InsertUniquePoint(y->x, y->y, y->z);
      const int ix = locator->InsertUniquePoint(x->x, x->y, x->z);
      mHull.AddTriangle(ix, iy, iz);
    }
  }
  mHull.UpdateFromLocator();
  return &mHull;
}
