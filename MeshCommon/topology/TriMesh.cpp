/*
 * Turns raw triangle arrays into a mesh whose coincident corners are merged, swaps in new
 * connectivity, and packs out what has been deleted. Cells, ids and facet normals are parallel
 * arrays that share the cell index, so whatever adds or drops a cell must treat them alike.
 * Deletion marks a cell in place by repeating an index; the numbering changes later, in the
 * compaction. That pass renumbers points first, then cells, and drops the links, so cell and point
 * indices held from before it must be translated or looked up again.
 */
#include "MeshCommon/topology/TriMesh.h"

#include <algorithm>

#include "MeshCommon/core/PointLocator.h"

TriMesh::TriMesh() { mNodesPerCell = 3; }

// Delegating to the default constructor sets the node count per cell before the build starts.
TriMesh::TriMesh(int triangleCount, const int* triangles, int pointCount, const double* points, const int* ids)
    : TriMesh() {
  BuildFromArrays(triangleCount, triangles, pointCount, points, ids);
}

TriMesh::~TriMesh() { TriMesh::Clear(); }

void TriMesh::Clear() {
  MMesh::Clear();
  mCellNormals.clear();
  mCellDoubleAreas.clear();
  mWorkQueue.clear();
  mCellMarks.clear();
  mPointClasses.clear();
  for (std::vector<int>& table : mPatchTables) table.clear();
  mPatchCount = 0;
  mCellComponents.clear();
  mDeletedCellCount = 0;
}

bool TriMesh::BuildFromArrays(int triangleCount, const int* triangles, int pointCount, const double* points,
                              const int* ids) {
  Clear();
  // The bounds come first because the locator is set up from them.
  UpdateBounds(pointCount, points);
  ResetLocator(mBounds, pointCount);
  ReserveCells(triangleCount);
  mCellIds.reserve(static_cast<std::size_t>(std::max(0, triangleCount)));
  for (int t = 0; t < triangleCount; ++t) {
    const int* v = triangles + 3L * t;
    if (v[0] < 0 || v[0] >= pointCount || v[1] < 0 || v[1] >= pointCount || v[2] < 0 || v[2] >= pointCount) continue;
    // Third corner first: this order fixes the numbering of new points.
    const double* pc = points + 3L * v[2];
    const double* pb = points + 3L * v[1];
    const double* pa = points + 3L * v[0];
    const int c = mLocator->InsertUniquePoint(pc[0], pc[1], pc[2]);
    const int b = mLocator->InsertUniquePoint(pb[0], pb[1], pb[2]);
    const int a = mLocator->InsertUniquePoint(pa[0], pa[1], pa[2]);
    // A negative result means the triangle was refused, so its id is skipped too: ids 7, 8, 9 with
    // the middle triangle dropped leave 7, 9.
    if (AddTriangle(a, b, c) >= 0) mCellIds.push_back(ids ? ids[t] : t);
  }
  UpdateFromLocator();
  return true;
}

void TriMesh::SetCells(int triangleCount, const int* triangles, const int* ids) {
  const std::size_t n = static_cast<std::size_t>(std::max(0, triangleCount));
  mCells.assign(triangles, triangles + 3 * n);
  if (ids) {
    mCellIds.assign(ids, ids + n);
  } else {
    // Growing keeps the ids already there: 4, 5 with three new triangles becomes 4, 5, 0.
    mCellIds.resize(n, 0);
  }
  mDeletedCellCount = 0;
  UpdateFromLocator();
  mCellCount = static_cast<int>(n);
  mLinksStale = 1;
  InvalidateGeometry();
}

void TriMesh::ComputeAreaVolume() { SumCellAreaVolume(); }

void TriMesh::BuildLinks(int spare) { FillLinkBlocks(spare, spare > 0 ? spare + 7 : 3, true, true); }

bool TriMesh::CollapseEdge(int a, int b, const MPoint* target, bool strict) {
  return CollapseEdgeTo(a, b, target, strict);
}

void TriMesh::DeleteCell(int cell) {
  int* v = GetCell(cell);
  v[0] = v[1];
  InvalidateGeometry();
}

void TriMesh::ComputeComponentVolumes(std::vector<int>& pointComponents, std::vector<double>& sums) {
  SumSurfaceComponentVolumes(pointComponents, sums);
}

void TriMesh::CompactCells(std::vector<int>& pointMap) {
  if (mDeletedCellCount > 0 || mDeletedPointCount > 0) {
    const int oldPointCount = mPointCount;
    CompactPoints(pointMap);
    // An empty map is taken as "no point was renumbered"; the identity is filled in so that the
    // loops below can index it by old point.
    if (pointMap.empty()) {
      pointMap.resize(static_cast<std::size_t>(oldPointCount));
      for (int i = 0; i < oldPointCount; ++i) pointMap[i] = i;
    }
    const int stored = StoredCellCount();
    if (static_cast<int>(mCellNormals.size()) < stored) mCellNormals.resize(stored);
    const bool haveIds = static_cast<int>(mCellIds.size()) >= stored;
    int kept = 0;
    for (int c = 0; c < stored; ++c) {
      const int* v = GetCell(c);
      int m[3];
      bool valid = true;
      for (int k = 0; k < 3; ++k) {
        // A corner outside the map or without a new number becomes -1, which drops the cell.
        m[k] = (v[k] >= 0 && v[k] < static_cast<int>(pointMap.size())) ? pointMap[v[k]] : -1;
        valid = valid && m[k] >= 0;
      }
      if (!valid || m[0] == m[1] || m[1] == m[2] || m[0] == m[2]) continue;
      // The write position never passes the read position, so packing in place is sound: with cell
      // 1 of four dropped, 2 moves to 1 and 3 to 2.
      int* w = GetCell(kept);
      w[0] = m[0];
      w[1] = m[1];
      w[2] = m[2];
      mCellNormals[kept] = mCellNormals[c];
      if (haveIds) mCellIds[kept] = mCellIds[c];
      ++kept;
    }
    mCells.resize(3 * static_cast<std::size_t>(kept));
    mCellIds.resize(static_cast<std::size_t>(kept), 0);
    mCellNormals.resize(static_cast<std::size_t>(kept));
    mCellCount = kept;
    mDeletedCellCount = 0;
    mDeletedPointCount = 0;
    if (static_cast<int>(mPointClasses.size()) == oldPointCount) {
      int newCount = 0;
      for (int i = 0; i < oldPointCount; ++i) {
        if (pointMap[i] >= 0) {
          // Moving classes within one array needs a map that sends no point to a higher index;
          // otherwise a class would be overwritten before it is read.
          mPointClasses[pointMap[i]] = mPointClasses[i];
          newCount = std::max(newCount, pointMap[i] + 1);
        }
      }
      mPointClasses.resize(static_cast<std::size_t>(mLocator ? mLocator->GetPointCount() : newCount));
    }
  }
  // Links hold old cell and point numbers, so they go even when nothing was deleted.
  ClearLinks();
  FinishCompaction();
}
