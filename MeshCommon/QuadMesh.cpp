/*
 * Four-corner form of the mesh operations. DeleteCell keeps the cell's slot, so the other cells
 * keep their numbers; CompactCells marks the links stale.
 */
#include "MeshCommon/QuadMesh.h"

#include "MeshCommon/PointLocator.h"

QuadMesh::QuadMesh() { mNodesPerCell = 4; }

QuadMesh::~QuadMesh() { QuadMesh::Clear(); }

void QuadMesh::Clear() {
  MMesh::Clear();
  mCellNormals.clear();
  mCellValues.clear();
}

void QuadMesh::ComputeAreaVolume() { SumCellAreaVolume(); }

void QuadMesh::BuildLinks(int spare) { FillLinkBlocks(spare, spare > 0 ? spare + 5 : 3, true, false); }

void QuadMesh::DeleteCell(int cell) {
  int* v = GetCell(cell);
  // Links go first, while v still names the corners whose lists hold the cell.
  for (int k = 0; k < 4; ++k) RemoveLinkEntry(mCellLinks, v[k], cell);
  v[0] = v[1] = v[2] = v[3];
  InvalidateGeometry();
}

void QuadMesh::ComputeComponentVolumes(std::vector<int>& pointComponents, std::vector<double>& sums) {
  if (mLocator) mPoints = mLocator->GetPoints();
  double total = 0.0;
  const int cells = GetCellCount();
  for (int c = 0; c < cells; ++c) {
    const int* v = GetCell(c);
    const MPoint& p0 = *Point(v[0]);
    // Six times the signed volume of the tetrahedron from the origin to corners 0, 1, 2; corners
    // 0, 2, 3 follow. A deleted cell has equal corners and adds 0.
    double term = p0.Dot((*Point(v[1]) - p0).Cross(*Point(v[2]) - p0));
    term += p0.Dot((*Point(v[2]) - p0).Cross(*Point(v[3]) - p0));
    const int component = v[0] < static_cast<int>(pointComponents.size()) ? pointComponents[v[0]] : -1;
    if (component >= 0 && component < static_cast<int>(sums.size())) sums[component] += term;
    total += term;
  }
  // All sums flip together, so their relative signs survive: 6 and -8 become -6 and 8.
  if (total < 0.0) {
    for (double& s : sums) s = -s;
  }
}

void QuadMesh::CompactCells(std::vector<int>& pointMap) {
  if (mDeletedPointCount > 0) {
    CompactPoints(pointMap);
    CompactFourCornerCells(pointMap, &mCellNormals);
    mDeletedPointCount = 0;
    // Links are looked up by point number, which compaction can change.
    mLinkOffsets.clear();
    mNeighbourLinks.clear();
    mCellLinks.clear();
  }
  UpdateFromLocator();
  mLinksStale = 1;
  InvalidateGeometry();
}
