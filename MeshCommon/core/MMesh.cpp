/*
 * Keeps the storage shared by indexed meshes: cells as a flat array of mNodesPerCell corners each,
 * points merged by a PointLocator whose array mPoints then refers to, and per-point link lists
 * laid out in blocks. Building sets up the locator, inserts points, adds cells and ends with
 * UpdateFromLocator, which refreshes the pointer and both counts. Compaction renumbers the points
 * first, sends the cells through the resulting map, and then marks the links stale because they
 * still use the old numbers.
 */
#include "MeshCommon/core/MMesh.h"

#include <algorithm>
#include <cmath>

#include "MeshCommon/core/PointLocator.h"

namespace {
// An empty box has its minimum above its maximum, so the first ordinary coordinate replaces both.
constexpr double kEmptyMin = 1e30;
constexpr double kEmptyMax = -1e30;
}  // namespace

MMesh::MMesh() { ResetBounds(); }

// The qualified call binds to this class's own Clear; any derived part is already destroyed at
// this point.
MMesh::~MMesh() { MMesh::Clear(); }

void MMesh::ResetBounds() {
  for (int a = 0; a < 3; ++a) {
    mBounds[a] = kEmptyMin;
    mBounds[3 + a] = kEmptyMax;
  }
}

void MMesh::Clear() {
  mCells.clear();
  mCellIds.clear();
  mPointCount = 0;
  mCellCount = 0;
  PointLocator::Release(mLocator);
  // The coordinates are deleted here only if the mesh owns them; in either case mPoints is set to
  // null below, so it cannot outlive the released locator.
  if (mOwnsPoints) delete[] mPoints;
  mOwnsPoints = 0;
  mLinksStale = 1;
  mPoints = nullptr;
  ClearLinks();
  ResetBounds();
  InvalidateGeometry();
  mDeletedPointCount = 0;
  mMissingNeighbourCount = 0;
  mLinkSpare = 0;
}

bool MMesh::CollapseEdge(int, int, const MPoint*, bool) { return false; }

bool MMesh::CollapseEdgeTo(int, int, const MPoint*, bool) { return false; }

void MMesh::ComputeComponentVolumes(std::vector<int>& pointComponents, std::vector<double>& sums) {
  pointComponents.clear();
  sums.clear();
}

// Adds six times the signed volume of each cell to the component of the cell's first corner; the
// caller supplies sums already sized, and the factor six is left in. Cells without a valid
// component still count in the total. If that total is negative, the surface as a whole faces
// inward and all the sums change sign together, which keeps cavities opposite in sign to the
// bodies around them.
void MMesh::SumSurfaceComponentVolumes(const std::vector<int>& pointComponents, std::vector<double>& sums) {
  if (mLocator) mPoints = mLocator->GetPoints();
  double total = 0.0;
  const int cells = GetCellCount();
  for (int c = 0; c < cells; ++c) {
    const int* v = GetCell(c);
    const MPoint& p0 = *Point(v[0]);
    double term = p0.Dot((*Point(v[1]) - p0).Cross(*Point(v[2]) - p0));
    // Further corners extend a fan around v[0]: a cell of four corners adds (v0, v2, v3) to the
    // (v0, v1, v2) above.
    for (int k = 3; k < mNodesPerCell; ++k) term += p0.Dot((*Point(v[k - 1]) - p0).Cross(*Point(v[k]) - p0));
    const int component = v[0] < static_cast<int>(pointComponents.size()) ? pointComponents[v[0]] : -1;
    if (component >= 0 && component < static_cast<int>(sums.size())) sums[component] += term;
    total += term;
  }
  if (total < 0.0) {
    for (double& s : sums) s = -s;
  }
}

void MMesh::GrowCells(std::size_t needed) {
  const std::size_t size = mCells.size();
  if (mCells.capacity() - size < needed) {
    // Grows by a tenth to limit unused memory: a full array of 3000 entries reserves 3300. Below
    // 10 entries the tenth rounds to zero and push_back grows the array by itself.
    const std::size_t grown = size + size / 10;
    if (grown > mCells.capacity()) mCells.reserve(grown);
  }
}

// Returns the index of the new cell, or -1 when two corners are the same point, which happens once
// the locator has merged close points. The index is the old mCellCount, so that count must match
// the stored cells when this is called.
int MMesh::AddTriangle(int a, int b, int c) {
  GrowCells(3);
  if (a == b || b == c || a == c) return -1;
  mCells.push_back(a);
  mCells.push_back(b);
  mCells.push_back(c);
  InvalidateGeometry();
  return mCellCount++;
}

// Needed after points are inserted or compacted, because the locator's coordinates may have moved
// and mPoints would still refer to the old place.
void MMesh::UpdateFromLocator() {
  if (mLocator) {
    mPointCount = mLocator->GetPointCount();
    // Every stored cell is counted: loops over the cells skip deleted ones by their
    // mark, so none at the end of the array is left out.
    mCellCount = StoredCellCount();
    mPoints = mLocator->GetPoints();
  } else {
    mPointCount = 0;
    mCellCount = 0;
    mPoints = nullptr;
  }
}

// With null values the array is only brought to the point count; entries it already held within
// that count stay.
void MMesh::SetPointValues(const double* values) {
  mPointValues.resize(static_cast<std::size_t>(mPointCount));
  if (values) std::copy(values, values + mPointCount, mPointValues.begin());
}

void MMesh::UpdateBounds(int pointCount, const double* points) {
  ResetBounds();
  for (int i = 0; i < pointCount; ++i) {
    for (int a = 0; a < 3; ++a) {
      const double c = points[3 * static_cast<long>(i) + a];
      mBounds[a] = std::min(mBounds[a], c);
      mBounds[3 + a] = std::max(mBounds[3 + a], c);
    }
  }
  if (pointCount <= 0) return;
  const double ext[3] = {mBounds[3] - mBounds[0], mBounds[4] - mBounds[1], mBounds[5] - mBounds[2]};
  if (ext[0] != 0.0 && ext[1] != 0.0 && ext[2] != 0.0) return;
  // A flat box gets some thickness in one axis so the locator grid has volume.
  const double g = 0.001 * std::max(ext[0], std::max(ext[1], ext[2]));
  int axis;
  // Takes the first flat axis in the order x, y, z. Extents 10, 4, 0 give g = 0.01 and widen z by
  // that much on both sides. Points on a line leave a second axis flat, and a single point gives g
  // = 0; ResetLocator has a fallback for such boxes.
  if (ext[0] == 0.0) {
    axis = 0;
  } else if (ext[1] != 0.0) {
    axis = 2;
  } else {
    axis = 1;
  }
  mBounds[axis] -= g;
  mBounds[3 + axis] += g;
}

void MMesh::ResetLocator(const double box[6], int expectedPoints) {
  double ext[3];
  for (int a = 0; a < 3; ++a) ext[a] = std::max(0.0, box[3 + a] - box[a]);
  // Aims at one bucket per ten expected points, with a floor of 10000 buckets.
  const double k = std::max(expectedPoints / 10, 10000);
  int counts[3] = {1, 1, 1};
  const double volume = ext[0] * ext[1] * ext[2];
  bool sized = false;
  if (volume > 0.0 && std::isfinite(volume)) {
    // Buckets per unit of length, equal on all axes. For 200000 points in a box of 2 x 1 x 1, k is
    // 20000, h about 21.5 and the counts are 44, 22 and 22.
    const double h = std::cbrt(k / volume);
    double total = 1.0;
    for (int a = 0; a < 3; ++a) total *= std::trunc(ext[a] * h) + 1.0;
    // The total is formed in double before any count is cast to int, since a thin box can exceed
    // the int range. Extents 1e6, 1e-4 and 1e-4 with k = 10000 give h = 100 and about 1e8 buckets
    // along x alone, so the box goes to the fallback.
    if (total <= 8.0 * k) {
      for (int a = 0; a < 3; ++a) counts[a] = static_cast<int>(ext[a] * h) + 1;
      sized = true;
    }
  }
  if (!sized) {
    // A box without volume (points on a plane, a line or in one point), or one so
    // skinny that the rule above would explode: spread the buckets over the axes
    // that have extent, one bucket on an axis too short to divide.
    bool active[3];
    for (int a = 0; a < 3; ++a) active[a] = ext[a] > 0.0 && std::isfinite(ext[a]);
    // A pass either drops an axis that would get less than one bucket or sets the counts, so three
    // passes suffice. In the thin box above, the first pass drops y and z; the second has h = 0.01
    // and puts about 10000 buckets along x. With no axis left to divide, the counts stay at one.
    for (int pass = 0; pass < 3; ++pass) {
      int n = 0;
      double product = 1.0;
      for (int a = 0; a < 3; ++a) {
        if (active[a]) {
          ++n;
          product *= ext[a];
        }
      }
      if (n == 0) break;
      const double h = std::pow(k / product, 1.0 / n);
      bool changed = false;
      for (int a = 0; a < 3; ++a) {
        if (active[a] && ext[a] * h < 1.0) {
          active[a] = false;
          changed = true;
        }
      }
      if (changed) continue;
      for (int a = 0; a < 3; ++a) counts[a] = active[a] ? static_cast<int>(ext[a] * h) + 1 : 1;
      break;
    }
  }
  PointLocator::Release(mLocator);
  mLocator = new PointLocator();
  // The mesh keeps its bounds as three minima followed by three maxima; the locator takes a
  // minimum and maximum pair per axis.
  const double locatorBox[6] = {box[0], box[3], box[1], box[4], box[2], box[5]};
  mLocator->Init(counts, locatorBox, expectedPoints);
  mLocator->SetTolerance(mTolerance);
}

double MMesh::GetBoundsDiagonal() const {
  const double dx = mBounds[3] - mBounds[0], dy = mBounds[4] - mBounds[1], dz = mBounds[5] - mBounds[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double MMesh::MaxNeighbourDistance(int point, const MPoint* q) const {
  // The largest squared distance, then one root: the same value as the largest root.
  double largest = 0.0;
  ForEachLink(mNeighbourLinks, point, [&](int n) {
    if (n < mPointCount) largest = std::max(largest, (*q - *Point(n)).LengthSquared());
  });
  return std::sqrt(largest);
}

// One walk over the links serves both positions and gives what two calls of MaxNeighbourDistance
// would. A point without linked neighbours yields 0 for both.
void MMesh::MaxNeighbourDistances(int point, const MPoint& a, const MPoint& b, double* toA, double* toB) const {
  double largestA = 0.0, largestB = 0.0;
  ForEachLink(mNeighbourLinks, point, [&](int n) {
    if (n >= mPointCount) return;
    const MPoint& p = *Point(n);
    largestA = std::max(largestA, (a - p).LengthSquared());
    largestB = std::max(largestB, (b - p).LengthSquared());
  });
  *toA = std::sqrt(largestA);
  *toB = std::sqrt(largestB);
}

bool MMesh::RemoveLinkEntry(std::vector<int>& links, int p, int key) {
  return FilterLinkList(links, p, [key](int v) { return v != key; });
}

// Extends the marked cells by one ring, to the cells that share a point with them. The links are
// brought up first because the second loop reads the cells around a point from them.
void MMesh::GrowCellMarkers() {
  BuildLinks(0);
  const int cells = GetCellCount();
  if (static_cast<int>(mCellMarkers.size()) < cells) mCellMarkers.resize(cells, 0);
  // Points are marked in a pass of their own. Setting cell markers during the scan would let cells
  // marked on the way pass the mark on, and one call could spread over many rings.
  std::vector<std::uint8_t> pointMarks(static_cast<std::size_t>(mPointCount), 0);
  for (int c = 0; c < cells; ++c) {
    if (mCellMarkers[c]) MarkCellPoints(c, pointMarks.data());
  }
  for (int p = 0; p < mPointCount; ++p) {
    if (!pointMarks[p]) continue;
    ForEachLink(mCellLinks, p, [&](int cell) {
      if (cell < cells) mCellMarkers[cell] = 1;
    });
  }
}

void MMesh::DeleteUnmarkedCells() {
  const int cells = GetCellCount();
  // Cells beyond the end of the marker array get 0 and are therefore deleted too.
  if (static_cast<int>(mCellMarkers.size()) < cells) mCellMarkers.resize(cells, 0);
  for (int c = 0; c < cells; ++c) {
    if (!mCellMarkers[c]) DeleteCell(c);
  }
  Compact(true);
}

// Slides the kept points down over the deleted ones and fills pointMap with the new index of each
// old point, or -1 for a deleted one: deleting point 1 of four gives 0, -1, 1, 2. With no
// deletions pending it returns early and leaves pointMap as it was; without a locator the map is
// the identity.
void MMesh::CompactPoints(std::vector<int>& pointMap) {
  if (mDeletedPointCount < 1) return;
  pointMap.assign(static_cast<std::size_t>(mPointCount), -1);
  if (!mLocator) {
    for (int i = 0; i < mPointCount; ++i) pointMap[i] = i;
    return;
  }
  std::vector<double>& coords = mLocator->PointArray();
  const int stored = mLocator->GetPointCount();
  const int count = std::min(mPointCount, stored);
  const bool haveLinks = !mNeighbourLinks.empty() && static_cast<int>(mLinkOffsets.size()) > count;
  int next = 0;
  for (int i = 0; i < count; ++i) {
    // A deleted point is known by the mark in the last slot of its neighbour block. Without links
    // that mark cannot be read and every point is kept.
    const bool kept = !haveLinks || mNeighbourLinks[mLinkOffsets[i + 1] - 1] != kDeletedMark;
    if (!kept) continue;
    if (next < i) {
      for (int a = 0; a < 3; ++a) coords[3 * static_cast<std::size_t>(next) + a] = coords[3 * static_cast<std::size_t>(i) + a];
    }
    pointMap[i] = next++;
  }
  coords.resize(3 * static_cast<std::size_t>(next));
  // The buckets still name the old indices: file the kept points again so that
  // later insertions merge against the right points.
  mLocator->RebuildBuckets();
  mPoints = mLocator->GetPoints();
}

void MMesh::Compact(bool force) {
  std::vector<int> pointMap;
  CompactMapped(force, pointMap);
}

void MMesh::CompactMapped(bool force, std::vector<int>& pointMap) {
  // CompactPoints and CompactFourCornerMesh do nothing at a count of zero, so a forced run raises
  // it to at least one.
  if (force) mDeletedPointCount = std::max(mDeletedPointCount, 1);
  const int oldPointCount = mPointCount;
  pointMap.clear();
  CompactCells(pointMap);
  // CompactCells ends with UpdateFromLocator, so mPointCount is the new count.
  if (static_cast<int>(mPointValues.size()) >= mPointCount && !mPointValues.empty()) {
    // An empty map, left when no points were renumbered, moves no values.
    const int mapped = std::min<int>(static_cast<int>(pointMap.size()), oldPointCount);
    for (int i = 0; i < mapped; ++i) {
      const int to = pointMap[i];
      if (to >= 0 && i < static_cast<int>(mPointValues.size())) mPointValues[to] = mPointValues[i];
    }
    mPointValues.resize(static_cast<std::size_t>(mPointCount));
  }
  FinishCompaction();
}

namespace {

// Adds twice the area and six times the signed volume; SumCellAreaVolume divides once at the end.
// Corners (1,0,0), (0,1,0), (0,0,1) have the cross product (1,1,1) and so add 1 to the volume sum,
// for a true volume of 1/6.
void AddTriangleAreaVolume(const MPoint& p0, const MPoint& p1, const MPoint& p2, double& area, double& volume) {
  const MPoint c = (p1 - p0).Cross(p2 - p0);
  area += c.Length();
  volume += p0.Dot(c);
}

}  // namespace

// Merges triangles into the mesh, keeping what is already there. The indices are used without a
// range test, so they must lie within points. Triangles that collapse when their corners merge are
// passed over and get neither id nor normal.
void MMesh::AppendTriangles(int triangleCount, const int* triangles, const double* points, const int* ids) {
  if (triangleCount <= 0 || !triangles || !points) return;
  if (!mLocator) {
    // No locator yet: make one over the points the triangles use.
    double box[6] = {kEmptyMin, kEmptyMin, kEmptyMin, kEmptyMax, kEmptyMax, kEmptyMax};
    for (long i = 0; i < 3L * triangleCount; ++i) {
      const double* p = points + 3L * triangles[i];
      for (int a = 0; a < 3; ++a) {
        box[a] = std::min(box[a], p[a]);
        box[3 + a] = std::max(box[3 + a], p[a]);
      }
    }
    ResetLocator(box, 3 * triangleCount);
  }
  std::vector<MPoint>* normals = CellNormalArray();
  for (int t = 0; t < triangleCount; ++t) {
    const MPoint* p0 = MPoint::At(points + 3L * triangles[3 * t]);
    const MPoint* p1 = MPoint::At(points + 3L * triangles[3 * t + 1]);
    const MPoint* p2 = MPoint::At(points + 3L * triangles[3 * t + 2]);
    MPoint n;
    p0->FacetNormal(p1, p2, &n);
    const int c = mLocator->InsertUniquePoint(p2->x, p2->y, p2->z);
    const int b = mLocator->InsertUniquePoint(p1->x, p1->y, p1->z);
    const int a = mLocator->InsertUniquePoint(p0->x, p0->y, p0->z);
    const int cell = AddTriangle(a, b, c);
    if (cell < 0) continue;
    // Earlier cells may have no id, so the array is padded up to this cell: with 5 ids stored and
    // a new cell 8, entries 5 to 7 become 0 and the id lands at 8. The normals below follow the
    // same rule.
    if (static_cast<int>(mCellIds.size()) < cell) mCellIds.resize(cell, 0);
    mCellIds.push_back(ids ? ids[t] : t);
    if (normals) {
      if (static_cast<int>(normals->size()) < cell) normals->resize(cell);
      normals->push_back(n);
    }
  }
  UpdateFromLocator();
  InvalidateGeometry();
}

bool MMesh::BuildFromTriangles(int triangleCount, const int* triangles, int pointCount, const double* points) {
  Clear();
  UpdateBounds(pointCount, points);
  ResetLocator(mBounds, pointCount);
  ReserveCells(triangleCount);
  mCellIds.reserve(static_cast<std::size_t>(std::max(0, triangleCount)));
  // Input point to merged point. If input points 0 and 3 coincide, both map to one index and a
  // triangle (0, 3, 1) is dropped by AddTriangle.
  std::vector<int> map(static_cast<std::size_t>(std::max(0, pointCount)));
  for (int i = 0; i < pointCount; ++i) {
    const double* p = points + 3L * i;
    map[i] = mLocator->InsertUniquePoint(p[0], p[1], p[2]);
  }
  for (int t = 0; t < triangleCount; ++t) {
    const int* v = triangles + 3L * t;
    if (v[0] < 0 || v[0] >= pointCount || v[1] < 0 || v[1] >= pointCount || v[2] < 0 || v[2] >= pointCount) continue;
    // The id is the input triangle's number, so cells can still be traced to their source after
    // others were skipped.
    if (AddTriangle(map[v[0]], map[v[1]], map[v[2]]) >= 0) mCellIds.push_back(t);
  }
  UpdateFromLocator();
  return true;
}

void MMesh::SumCellAreaVolume() {
  if (mLocator) mPoints = mLocator->GetPoints();
  double area = 0.0, volume = 0.0;
  const int cells = GetCellCount();
  for (int c = 0; c < cells; ++c) {
    const int* v = mCells.data() + static_cast<long>(mNodesPerCell) * c;
    AddTriangleAreaVolume(*Point(v[0]), *Point(v[1]), *Point(v[2]), area, volume);
    // Cells of four corners count as the triangles (v0, v1, v2) and (v0, v2, v3).
    if (mNodesPerCell == 4) AddTriangleAreaVolume(*Point(v[0]), *Point(v[2]), *Point(v[3]), area, volume);
  }
  mArea = 0.5 * area;
  mVolume = volume / 6.0;
}

// Lays out the link blocks in two passes over the cells: the first counts how often each point
// occurs and turns the counts into offsets, the second fills the blocks. A neighbour and its cell
// share the same slot number in the two arrays.
void MMesh::FillLinkBlocks(int spare, int minimum, bool neighbours, bool skipEqual) {
  const int n = mNodesPerCell;
  const int cells = GetCellCount();
  std::vector<int> occurrences(static_cast<std::size_t>(mPointCount), 0);
  for (int c = 0; c < cells; ++c) {
    const int* v = mCells.data() + static_cast<long>(n) * c;
    for (int k = 0; k < n; ++k) {
      if (v[k] >= 0 && v[k] < mPointCount) ++occurrences[v[k]];
    }
  }
  mLinkOffsets.assign(static_cast<std::size_t>(mPointCount) + 1, 0);
  for (int p = 0; p < mPointCount; ++p) {
    // The extra slot leaves a free entry behind the list to end it: a point in 6 cells with spare
    // 2 gets 9 slots, or more if minimum asks for it.
    mLinkOffsets[p + 1] = mLinkOffsets[p] + std::max(occurrences[p] + spare + 1, minimum);
  }
  const std::size_t total = static_cast<std::size_t>(mLinkOffsets[mPointCount]);
  mCellLinks.assign(total, kFreeSlot);
  if (neighbours) {
    mNeighbourLinks.assign(total, kFreeSlot);
  } else {
    mNeighbourLinks.clear();
  }
  std::vector<int> cursor(mLinkOffsets.begin(), mLinkOffsets.end() - 1);
  auto add = [&](int at, int neighbour, int cell) {
    if (at < 0 || at >= mPointCount) return;
    const int slot = cursor[at]++;
    if (neighbours) mNeighbourLinks[slot] = neighbour;
    mCellLinks[slot] = cell;
  };
  for (int c = 0; c < cells; ++c) {
    const int* v = mCells.data() + static_cast<long>(n) * c;
    if (!neighbours) {
      for (int k = 0; k < n; ++k) add(v[k], -1, c);
      continue;
    }
    // Each corner lists the corner that follows it in the cell.
    for (int k = 0; k < n; ++k) {
      // Cell (4, 7, 9) files 7 under point 4, 9 under point 7 and 4 under point 9.
      const int next = v[(k + 1) % n];
      if (skipEqual && v[k] == next) continue;
      add(v[k], next, c);
    }
  }
  mLinksStale = 0;
}

// The order matters: CompactPoints reads the deletion marks from the links, so they are cleared
// only after it has run, and the cells need the map it fills.
void MMesh::CompactFourCornerMesh(std::vector<int>& pointMap, std::vector<MPoint>* normals) {
  if (mDeletedPointCount > 0) {
    CompactPoints(pointMap);
    CompactFourCornerCells(pointMap, normals);
    mDeletedPointCount = 0;
    ClearLinks();
  }
  FinishCompaction();
}

void MMesh::ClearLinks() {
  mLinkOffsets.clear();
  mNeighbourLinks.clear();
  mCellLinks.clear();
}

void MMesh::FinishCompaction() {
  UpdateFromLocator();
  mLinksStale = 1;
  InvalidateGeometry();
}

// Shared by the tetrahedral and the quadrilateral mesh: keeps the cells whose four
// mapped corners are valid and pairwise different; moves the per-cell arrays that
// cover every cell along.
void MMesh::CompactFourCornerCells(const std::vector<int>& pointMap, std::vector<MPoint>* normals) {
  MMesh& mesh = *this;
  const int stored = static_cast<int>(mesh.mCells.size() / 4);
  const bool haveIds = static_cast<int>(mesh.mCellIds.size()) >= stored;
  const bool haveNormals = normals && static_cast<int>(normals->size()) >= stored;
  int kept = 0;
  for (int c = 0; c < stored; ++c) {
    const int* v = mesh.mCells.data() + 4L * c;
    int m[4];
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
      // A corner that is negative, lies beyond the map or names a dropped point becomes -1, and
      // its cell goes with it.
      m[k] = (v[k] >= 0 && v[k] < static_cast<int>(pointMap.size())) ? pointMap[v[k]] : -1;
      valid = valid && m[k] >= 0;
    }
    for (int a = 0; a < 4 && valid; ++a)
      for (int b = a + 1; b < 4; ++b) valid = valid && m[a] != m[b];
    if (!valid) continue;
    // The write position is at most c, so no cell still to be read is overwritten.
    int* w = mesh.mCells.data() + 4L * kept;
    for (int k = 0; k < 4; ++k) w[k] = m[k];
    if (haveIds) mesh.mCellIds[kept] = mesh.mCellIds[c];
    if (haveNormals) (*normals)[kept] = (*normals)[c];
    ++kept;
  }
  mesh.mCells.resize(4 * static_cast<std::size_t>(kept));
  if (haveIds) mesh.mCellIds.resize(static_cast<std::size_t>(kept));
  if (haveNormals) normals->resize(static_cast<std::size_t>(kept));
  mesh.mCellCount = kept;
}

void MMesh::ReserveCells(int count) {
  if (count > 0) mCells.reserve(static_cast<std::size_t>(mNodesPerCell) * static_cast<std::size_t>(count));
}

// Corners are not range-tested here: the cell must hold valid point indices, and marks needs an
// entry for each of them.
void MMesh::MarkCellPoints(int cell, std::uint8_t* marks) const {
  const int* v = mCells.data() + static_cast<std::size_t>(mNodesPerCell) * static_cast<std::size_t>(cell);
  for (int k = 0; k < mNodesPerCell; ++k) marks[v[k]] = 1;
}

// Finds the slot that ends the list of p, or -1 if there is none. A value from kDeletedMark up
// ends the list, and a negative value continues it in the block of the negated point: after 12,
// 15, -40 the walk goes on in the block of point 40. The jump count stops a chain that runs in a
// circle. block receives the point whose block holds the end.
int MMesh::ListEndSlot(const std::vector<int>& links, int p, int* block) const {
  if (links.empty() || p < 0 || p + 1 >= static_cast<int>(mLinkOffsets.size())) return -1;
  int owner = p;
  int slot = mLinkOffsets[p], end = mLinkOffsets[p + 1];
  int jumps = 0;
  while (slot < end) {
    const int v = links[slot];
    if (v >= kDeletedMark) {
      if (block) *block = owner;
      return slot;
    }
    if (v < 0) {
      owner = -v;
      if (owner + 1 >= static_cast<int>(mLinkOffsets.size()) || ++jumps > mPointCount) return -1;
      slot = mLinkOffsets[owner];
      end = mLinkOffsets[owner + 1];
      continue;
    }
    ++slot;
  }
  return -1;
}

// Asks for a second free slot in the same block so that the list still has an end after the
// append. In a block of slots 20 to 24, a list ending at 23 can take one more entry; one ending at
// 24 cannot.
bool MMesh::CanAppendLinkEntry(const std::vector<int>& links, int p) const {
  int block = -1;
  const int slot = ListEndSlot(links, p, &block);
  return slot >= 0 && slot + 1 < mLinkOffsets[block + 1] && links[slot + 1] >= kDeletedMark;
}

// When there is no room, the entry is not stored and the links are marked stale, since they no
// longer match the mesh.
bool MMesh::AppendLinkEntry(std::vector<int>& links, int p, int value) {
  if (!CanAppendLinkEntry(links, p)) {
    mLinksStale = 1;
    return false;
  }
  links[ListEndSlot(links, p, nullptr)] = value;
  return true;
}
