#pragma once

#include <cstdint>
#include <vector>

#include "MeshCommon/core/MPoint.h"

class PointLocator;

// Base container of the mesh library: cells over the points of a shared
// PointLocator, per-cell ids, per-point values, per-point link blocks, bounds and
// cached area and volume. The data members are public: the algorithms of the library
// (voxelisers, extraction, decimation, smoothing) are separate classes that work on
// them directly.
//
// Link blocks: point i owns the slots mLinkOffsets[i] .. mLinkOffsets[i + 1] - 1 of
// both link arrays (neighbour points and cells, slot for slot). A value >= 0 is an
// entry, -j continues in the block of point j, kFreeSlot and kDeletedMark end the
// list. The last slot of a block is never an entry; kDeletedMark there in the
// neighbour array marks a deleted point.
class MMesh {
 public:
  static constexpr int kFreeSlot = 0x7FFFFFFF;
  static constexpr int kDeletedMark = 0x7FFFFFFE;

  MMesh();
  MMesh(const MMesh&) = delete;
  MMesh& operator=(const MMesh&) = delete;
  virtual ~MMesh();

  // Virtual operations, in slot order.
  // Removes deleted cells and points; with force the point pass runs even when no
  // point is marked deleted.
  virtual void Compact(bool force);
  // Compact with the old -> new point map (-1 for a removed point; empty when no
  // point moved), for holders of per-point data of their own.
  void CompactMapped(bool force, std::vector<int>& pointMap);
  virtual void ComputeAreaVolume() = 0;
  virtual void Clear();
  virtual int GetCellCount() const { return mCellCount; }
  virtual int* GetCell(int cell) = 0;
  virtual void BuildLinks(int spare) = 0;
  // Removes deleted cells (and points); pointMap receives old -> new point index,
  // -1 for a removed point.
  virtual void CompactCells(std::vector<int>& pointMap) = 0;
  // Room for `count` cells of NodesPerCell() corners each.
  void ReserveCells(int count);
  virtual bool CollapseEdge(int a, int b, const MPoint* target, bool strict);
  virtual bool CollapseEdgeTo(int a, int b, const MPoint* target, bool strict);
  virtual void ComputePointNormals() {}
  virtual void DeleteCell(int cell) = 0;
  // Sets marks[p] = 1 for every corner p of the cell.
  void MarkCellPoints(int cell, std::uint8_t* marks) const;
  // Per-component sums of six times the enclosed volume; the base empties both.
  virtual void ComputeComponentVolumes(std::vector<int>& pointComponents, std::vector<double>& sums);
  // The sums for a surface mesh: each cell is fanned from its first corner into
  // triangles; the dominant orientation counts as positive.
  void SumSurfaceComponentVolumes(const std::vector<int>& pointComponents, std::vector<double>& sums);
  virtual int GetLiveCellCount() const = 0;

  // Builds a triangle mesh: all points first (merged through a new locator), then
  // the triangles through the point map. Triangles that lose a corner by merging or
  // that name a point outside the input are dropped; ids are the input positions of
  // the kept triangles.
  bool BuildFromTriangles(int triangleCount, const int* triangles, int pointCount, const double* points);
  // Appends triangles whose corners are merged through the present locator (one is
  // made over the new points when the mesh has none); ids[i] or i per kept triangle.
  void AppendTriangles(int triangleCount, const int* triangles, const double* points, const int* ids);
  // Appends the triangle (a, b, c) unless two indices are equal (then -1); returns
  // its cell index.
  int AddTriangle(int a, int b, int c);
  void SetPointValues(const double* values);
  // Point pointer and counts from the locator; call after every insertion.
  void UpdateFromLocator();

  // Bounds of the points, a box flat in one axis widened by 0.001 of its largest
  // extent.
  void UpdateBounds(int pointCount, const double* points);
  // Replaces the locator by a new one over the box (xmin, ymin, zmin, xmax, ymax,
  // zmax) sized for about ten points per bucket.
  void ResetLocator(const double box[6], int expectedPoints);
  double GetBoundsDiagonal() const;
  // Largest distance from q to the points in point i's neighbour list.
  double MaxNeighbourDistance(int point, const MPoint* q) const;
  // The same for two positions in one walk of the list.
  void MaxNeighbourDistances(int point, const MPoint& a, const MPoint& b, double* toA, double* toB) const;

  // Marks one more ring of cells around the marked ones (links rebuilt).
  void GrowCellMarkers();
  // Deletes every cell whose marker is 0, then compacts.
  void DeleteUnmarkedCells();

  // Runs only when the deleted point count is at least 1; fills the map and moves
  // the kept points down in the locator's array, whose buckets are then rebuilt.
  void CompactPoints(std::vector<int>& pointMap);

  // Calls fn(entry) for every entry of the list of point p in the given link
  // array, following continuations.
  template <class Fn>
  void ForEachLink(const std::vector<int>& links, int p, Fn fn) const;
  // As ForEachLink, but stops as soon as fn(entry) returns false; returns false then.
  template <class Fn>
  bool ForEachLinkWhile(const std::vector<int>& links, int p, Fn fn) const;
  // The walk under both: calls fn(slot) with the position of every entry of p's
  // list, following continuations; stops and returns false when fn does.
  template <class Fn>
  bool WalkLinkSlots(const std::vector<int>& links, int p, Fn fn) const;
  // Removes every entry equal to key from p's list in the given link array.
  bool RemoveLinkEntry(std::vector<int>& links, int p, int key);
  // Keeps the entries of p's list for which keep(entry) is true, copying them down
  // over the dropped ones. A continuation is copied down and both positions move
  // into the continued block; when entries were dropped, the list is closed with a
  // free slot (a terminator already in place, such as a deletion mark, stays).
  // Returns whether anything was dropped.
  template <class Keep>
  bool FilterLinkList(std::vector<int>& links, int p, Keep keep);

  MPoint* Point(int i) { return MPoint::At(mPoints + 3 * static_cast<long>(i)); }
  const MPoint* Point(int i) const { return MPoint::At(mPoints + 3 * static_cast<long>(i)); }
  double GetArea() const { return mArea; }
  double GetVolume() const { return mVolume; }
  PointLocator* GetLocator() const { return mLocator; }
  // Any edit of points or cells calls it: the cached area and volume are stale.
  void InvalidateGeometry() {
    mArea = -1.0;
    mVolume = -1.0;
  }

  std::vector<int> mCells;
  int mPointCount = 0;
  int mCellCount = 0;
  double* mPoints = nullptr;
  PointLocator* mLocator = nullptr;
  std::vector<int> mCellIds;
  std::vector<double> mPointValues;
  std::vector<int> mLinkOffsets;
  std::vector<int> mNeighbourLinks;
  std::vector<int> mCellLinks;
  double mBounds[6];
  double mArea = -1.0;
  double mVolume = -1.0;
  int mDeletedPointCount = 0;
  int mMissingNeighbourCount = 0;
  std::uint8_t mOwnsPoints = 0;
  std::uint8_t mLinksStale = 1;
  int mLinkSpare = 0;
  std::vector<MPoint> mPointNormals;
  std::vector<std::uint8_t> mCellMarkers;
  double mTolerance = 1e-6;

 protected:
  // The cell normals that AppendTriangles fills; null for meshes without them.
  virtual std::vector<MPoint>* CellNormalArray() { return nullptr; }
  int NodesPerCell() const { return mNodesPerCell; }
  // Number of cells stored in the connectivity, deleted ones included.
  int StoredCellCount() const { return static_cast<int>(mCells.size()) / mNodesPerCell; }
  // Grows the connectivity by about 10 % when fewer than `needed` places are free.
  void GrowCells(std::size_t needed);
  void ResetBounds();
  // Area and volume sums over the cells (cells of four corners as two triangles).
  void SumCellAreaVolume();
  // Link blocks of max(occurrences + spare + 1, minimum) slots per point. With
  // neighbours each corner lists the corner that follows it (skipping equal
  // corners when asked) and the cell; otherwise only the cell links are filled.
  void FillLinkBlocks(int spare, int minimum, bool neighbours, bool skipEqual);
  // Compaction of cells of four corners: keeps those whose mapped corners are valid
  // and pairwise different; ids and normals move along when they cover every cell.
  void CompactFourCornerCells(const std::vector<int>& pointMap, std::vector<MPoint>* normals);
  // CompactCells of the meshes of four-corner cells: when points were deleted,
  // compacts the points, then the cells (normals move along when given), and
  // drops the links; then FinishCompaction.
  void CompactFourCornerMesh(std::vector<int>& pointMap, std::vector<MPoint>* normals);
  // Appends in place under the spare-slot rule; false (links-stale set) otherwise.
  bool AppendLinkEntry(std::vector<int>& links, int p, int value);
  // Whether an append to p's list would fit.
  bool CanAppendLinkEntry(const std::vector<int>& links, int p) const;
  // Slot of the first free value at the end of p's list (following continuations)
  // and the point whose block holds it; -1 when there is none.
  int ListEndSlot(const std::vector<int>& links, int p, int* block) const;
  // Drops the point links; they are built again when next needed.
  void ClearLinks();
  // The last step of every compaction: the mesh takes the locator's points, its
  // links count as stale and the cached geometry is dropped.
  void FinishCompaction();

  // 3 for triangles, 4 for tetrahedra and quadrilaterals; set by each class.
  int mNodesPerCell = 3;
};

template <class Fn>
bool MMesh::WalkLinkSlots(const std::vector<int>& links, int p, Fn fn) const {
  if (links.empty() || p < 0 || p + 1 >= static_cast<int>(mLinkOffsets.size())) return true;
  int slot = mLinkOffsets[p];
  int end = mLinkOffsets[p + 1];
  // A continuation chain can never be longer than the number of points.
  int jumps = 0;
  while (slot < end) {
    const int v = links[slot];
    if (v >= kDeletedMark) return true;
    if (v < 0) {
      const int q = -v;
      if (q + 1 >= static_cast<int>(mLinkOffsets.size()) || ++jumps > mPointCount) return true;
      slot = mLinkOffsets[q];
      end = mLinkOffsets[q + 1];
      continue;
    }
    if (!fn(slot)) return false;
    ++slot;
  }
  return true;
}

template <class Fn>
void MMesh::ForEachLink(const std::vector<int>& links, int p, Fn fn) const {
  WalkLinkSlots(links, p, [&](int slot) {
    fn(links[slot]);
    return true;
  });
}

template <class Fn>
bool MMesh::ForEachLinkWhile(const std::vector<int>& links, int p, Fn fn) const {
  return WalkLinkSlots(links, p, [&](int slot) { return static_cast<bool>(fn(links[slot])); });
}

template <class Keep>
bool MMesh::FilterLinkList(std::vector<int>& links, int p, Keep keep) {
  if (links.empty() || p < 0 || p + 1 >= static_cast<int>(mLinkOffsets.size())) return false;
  int read = mLinkOffsets[p], readEnd = mLinkOffsets[p + 1];
  int write = read;
  bool dropped = false;
  int jumps = 0;
  while (read < readEnd) {
    const int v = links[read];
    if (v >= kDeletedMark) break;
    if (v < 0) {
      links[write] = v;
      const int q = -v;
      if (q + 1 >= static_cast<int>(mLinkOffsets.size()) || ++jumps > mPointCount) return dropped;
      read = write = mLinkOffsets[q];
      readEnd = mLinkOffsets[q + 1];
      continue;
    }
    if (keep(v)) {
      links[write++] = v;
    } else {
      dropped = true;
    }
    ++read;
  }
  // When nothing moved in the last block, the write position holds the list's own
  // terminator, which may be a deletion mark: it is kept.
  if (dropped && write < readEnd && links[write] < kDeletedMark) links[write] = kFreeSlot;
  return dropped;
}
