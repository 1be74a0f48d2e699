/*
 * Holds a mesh of four-corner cells and thins it out around points that lie in few quads, leaving
 * shared area, link and compaction work to the base class. The two clean-up passes visit points in
 * index order and edit cells and cell links together, so later points see earlier merges. Deleted
 * quads keep their slot, marked by four equal corners.
 */
#include "MeshCommon/core/QuadMesh.h"

#include "MeshCommon/core/PointLocator.h"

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
  // Links go first, while the old corners can still be read from the cell.
  for (int k = 0; k < 4; ++k) RemoveLinkEntry(mCellLinks, v[k], cell);
  v[0] = v[1] = v[2] = v[3];
  InvalidateGeometry();
}

void QuadMesh::ComputeComponentVolumes(std::vector<int>& pointComponents, std::vector<double>& sums) {
  SumSurfaceComponentVolumes(pointComponents, sums);
}

void QuadMesh::CompactCells(std::vector<int>& pointMap) { CompactFourCornerMesh(pointMap, &mCellNormals); }

namespace {

int QuadCorner(const int* v, int point) {
  for (int k = 0; k < 4; ++k) {
    if (v[k] == point) return k;
  }
  return -1;
}

bool IsQuadDeleted(const int* v) { return v[0] == v[1] && v[1] == v[2] && v[2] == v[3]; }

}  // namespace

// Counting goes on past capacity, so a caller with room for two entries can still tell two quads
// from three without an overrun. A listed cell counts only if it is in range, live and still has
// the point as a corner.
int QuadMesh::LiveCellsAround(int point, int* cells, int capacity) const {
  int n = 0;
  const int stored = StoredCellCount();
  ForEachLink(mCellLinks, point, [&](int c) {
    if (c < 0 || c >= stored) return;
    const int* v = mCells.data() + 4 * static_cast<long>(c);
    if (IsQuadDeleted(v) || QuadCorner(v, point) < 0) return;
    if (n < capacity) cells[n] = c;
    ++n;
  });
  return n;
}

void QuadMesh::RemoveValence2Vertices(const std::uint8_t* classes) {
  if (!classes) throw MMeshNULLArgumentException(__FILE__, __LINE__, "QuadMesh::RemoveValence2Vertices");
  UpdateFromLocator();
  if (mLinksStale || static_cast<int>(mLinkOffsets.size()) != mPointCount + 1) BuildLinks(0);
  for (int i = 0; i < mPointCount; ++i) {
    if (classes[i] > 2) continue;
    int around[2];
    if (LiveCellsAround(i, around, 2) != 2) continue;
    const int b = around[0], a = around[1];
    int* vb = GetCell(b);
    int* va = GetCell(a);
    // Two steps on in cyclic order is the far corner. With i = 5, b = (5, 1, 2, 3) and a = (5, 3,
    // 4, 1), it is 2 and a becomes (2, 3, 4, 1).
    const int opposite = vb[(QuadCorner(vb, i) + 2) % 4];
    // b goes; a takes b's far corner in place of i and so covers both quads.
    for (int k = 0; k < 4; ++k) RemoveLinkEntry(mCellLinks, vb[k], b);
    va[QuadCorner(va, i)] = opposite;
    AppendLinkEntry(mCellLinks, opposite, a);
    RemoveLinkEntry(mCellLinks, i, a);
    // Four equal corners mark b deleted; its links were removed above, while its corners were
    // still intact.
    vb[0] = vb[1] = vb[2] = vb[3] = i;
    InvalidateGeometry();
  }
}

void QuadMesh::RemoveValence3Vertices(const std::uint8_t* classes) {
  if (!classes) throw MMeshNULLArgumentException(__FILE__, __LINE__, "QuadMesh::RemoveValence3Vertices");
  UpdateFromLocator();
  if (mLinksStale || static_cast<int>(mLinkOffsets.size()) != mPointCount + 1) BuildLinks(0);
  for (int i = 0; i < mPointCount; ++i) {
    if (classes[i] > 2) continue;
    int around[3];
    if (LiveCellsAround(i, around, 3) != 3) continue;
    for (int n = 0; n < 3; ++n) {
      const int a = around[n];
      const int* va = GetCell(a);
      const int b = va[(QuadCorner(va, i) + 2) % 4];
      int unused[3];
      if (LiveCellsAround(b, unused, 3) != 3) continue;
      // A point b with a class above 2 keeps its position; otherwise it moves to the midpoint of b
      // and i.
      if (classes[b] <= 2) *Point(b) = (*Point(b) + *Point(i)) * 0.5;
      DeleteCell(a);
      // The other two quads of i take b in its place: the three quads around i and
      // b become two.
      for (int m = 0; m < 3; ++m) {
        if (m == n) continue;
        const int q = around[m];
        int* vq = GetCell(q);
        vq[QuadCorner(vq, i)] = b;
        AppendLinkEntry(mCellLinks, b, q);
        RemoveLinkEntry(mCellLinks, i, q);
      }
      InvalidateGeometry();
      // One collapse uses up i: its quads are deleted or now hold b, so the entries in around no
      // longer apply.
      break;
    }
  }
}

void QuadMesh::SmoothVertex(int point) {
  UpdateFromLocator();
  if (point < 0 || point >= mPointCount || !mPoints) return;
  if (mLinksStale || static_cast<int>(mLinkOffsets.size()) != mPointCount + 1) BuildLinks(0);
  // The point counts itself, so one without neighbours stays put; coordinates 0, 3 and 6 average
  // to 3.
  MPoint sum = *Point(point);
  int n = 1;
  ForEachLink(mNeighbourLinks, point, [&](int q) {
    if (q >= mPointCount) return;
    sum += *Point(q);
    ++n;
  });
  *Point(point) = sum * (1.0 / n);
  InvalidateGeometry();
}
