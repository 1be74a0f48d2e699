// Topology of the triangle mesh: link edits, edge collapse, orientation,
// connected components and the corner-angle helpers.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "MeshCommon/core/MeshConstants.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/topology/TriMesh.h"

namespace {

// cos 75 degrees: the strict collapse check's limit on the turn of a triangle.
constexpr double kCos75 = 0.25881904510252074;

int CornerOf(const int* v, int point) {
  for (int k = 0; k < 3; ++k) {
    if (v[k] == point) return k;
  }
  return -1;
}

bool HasCorner(const int* v, int point) { return v[0] == point || v[1] == point || v[2] == point; }

// Arccosine table: 141 values in degrees at the knots i/100 (i < 80), i/200
// (i = 160 .. 199), i/1000 (i = 990 .. 999) and i/10000 (i = 9990 .. 10000), rounded
// to 9 decimals, with the first entry exactly 90.
struct AcosTable {
  std::array<double, 141> value{};
  AcosTable() {
    auto entry = [](double knot) { return std::round(std::acos(knot) * 180.0 / kLibraryPi * 1e9) / 1e9; };
    int n = 0;
    for (int i = 0; i < 80; ++i) value[n++] = entry(i / 100.0);
    for (int i = 160; i < 200; ++i) value[n++] = entry(i / 200.0);
    for (int i = 990; i < 1000; ++i) value[n++] = entry(i / 1000.0);
    for (int i = 9990; i <= 10000; ++i) value[n++] = entry(i / 10000.0);
    value[0] = 90.0;
    value[140] = 0.0;
  }
};

const AcosTable& Acos() {
  static const AcosTable table;
  return table;
}

}  // namespace

// ---------------------------------------------------------------------------
// Link edits

bool TriMesh::ListContains(const std::vector<int>& links, int p, int q) const {
  return !ForEachLinkWhile(links, p, [q](int v) { return v != q; });
}

void TriMesh::ReplaceLinkEntry(std::vector<int>& links, int p, int from, int to) {
  WalkLinkSlots(links, p, [&](int slot) {
    if (links[slot] == from) links[slot] = to;
    return true;
  });
}

bool TriMesh::RemoveNeighbour(int p, int key) { return RemoveLinkEntry(mNeighbourLinks, p, key); }

void TriMesh::RemoveCellLink(int cell, int p) { RemoveLinkEntry(mCellLinks, p, cell); }

bool TriMesh::AddNeighbour(int p, int value) { return AppendLinkEntry(mNeighbourLinks, p, value); }

bool TriMesh::AddCellLink(int p, int cell) { return AppendLinkEntry(mCellLinks, p, cell); }

void TriMesh::DetachCell(int cell) {
  int* v = GetCell(cell);
  for (int k = 0; k < 3; ++k) {
    if (v[k] >= 0 && v[k] < mPointCount) RemoveCellLink(cell, v[k]);
  }
  v[0] = v[1];
  InvalidateGeometry();
}

bool TriMesh::HasEdge(int p, int q) const {
  if (!mNeighbourLinks.empty() && (IsPointDeleted(p) || IsPointDeleted(q))) return false;
  return ListContains(mNeighbourLinks, p, q) || ListContains(mNeighbourLinks, q, p);
}

int TriMesh::FindNeighbourCell(int cell, int corner) {
  const int* v = GetCell(cell);
  static constexpr int kFirst[3] = {2, 0, 1};
  static constexpr int kSecond[3] = {1, 2, 0};
  const int u = v[kFirst[corner]], w = v[kSecond[corner]];
  int found = -1;
  ForEachLinkWhile(mCellLinks, u, [&](int h) {
    if (h == cell || h >= GetCellCount() || IsCellDeleted(h) || !HasCorner(GetCell(h), w)) return true;
    found = h;
    return false;
  });
  if (found < 0) ++mMissingNeighbourCount;
  return found;
}

void TriMesh::MergeLinks(int c, int x) {
  RemoveNeighbour(c, x);
  RemoveNeighbour(x, c);
  const bool survivorLive = !IsPointDeleted(c);
  // c's list does not change below; it is read from a copy.
  int cList[32];
  int cCount = 0;
  const bool cListComplete = ForEachLinkWhile(mNeighbourLinks, c, [&](int n) {
    if (cCount == 32) return false;
    cList[cCount++] = n;
    return true;
  });
  FilterLinkList(mNeighbourLinks, x, [&](int n) {
    // An entry naming a point merged away earlier is stale: it goes.
    if (n >= mPointCount || IsPointDeleted(n)) return false;
    const bool inC = cListComplete ? std::find(cList, cList + cCount, n) != cList + cCount
                                   : ListContains(mNeighbourLinks, c, n);
    const bool shared = survivorLive && (inC || ListContains(mNeighbourLinks, n, c));
    if (shared) {
      RemoveNeighbour(n, x);
      return false;
    }
    ReplaceLinkEntry(mNeighbourLinks, n, x, c);
    return true;
  });
  const int slot = ListEndSlot(mNeighbourLinks, c, nullptr);
  if (slot >= 0) mNeighbourLinks[slot] = -x;
}

bool TriMesh::NeighbourContinuationFits(int c, int x) const {
  // After x is removed from c's list, the end of c's last block moves down by the
  // number of x entries in that block; the continuation must land before the
  // block's last slot, which belongs to the deletion mark.
  int owner = c;
  int slot = mLinkOffsets[c], end = mLinkOffsets[c + 1];
  int inLastBlock = 0;
  int jumps = 0;
  while (slot < end) {
    const int v = mNeighbourLinks[slot];
    if (v >= kDeletedMark) break;
    if (v < 0) {
      owner = -v;
      if (owner + 1 >= static_cast<int>(mLinkOffsets.size()) || ++jumps > mPointCount) return false;
      slot = mLinkOffsets[owner];
      end = mLinkOffsets[owner + 1];
      inLastBlock = 0;
      continue;
    }
    if (v == x) ++inLastBlock;
    ++slot;
  }
  if (slot >= end) return false;
  return slot - inLastBlock < mLinkOffsets[owner + 1] - 1;
}

void TriMesh::CompactVertexList(int p, std::vector<int>& links) {
  if (links.empty() || p < 0 || p + 1 >= static_cast<int>(mLinkOffsets.size())) return;
  std::vector<int> entries;
  std::vector<int> blocks{p};
  ForEachLink(links, p, [&](int v) { entries.push_back(v); });
  {
    // The chain of blocks that the list runs through.
    int slot = mLinkOffsets[p], end = mLinkOffsets[p + 1];
    int jumps = 0;
    while (slot < end) {
      const int v = links[slot];
      if (v >= kDeletedMark) break;
      if (v < 0) {
        const int q = -v;
        if (q + 1 >= static_cast<int>(mLinkOffsets.size()) || ++jumps > mPointCount) return;
        blocks.push_back(q);
        slot = mLinkOffsets[q];
        end = mLinkOffsets[q + 1];
        continue;
      }
      ++slot;
    }
  }
  // Every block keeps its last two slots: one for a continuation or the end of the
  // list, one for the mark of a deleted point. Nothing changes when the entries
  // would not fit that way.
  std::size_t room = 0;
  for (int b : blocks) room += static_cast<std::size_t>(std::max(0, mLinkOffsets[b + 1] - mLinkOffsets[b] - 2));
  if (room < entries.size()) return;
  std::size_t next = 0;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const int start = mLinkOffsets[blocks[k]];
    const int capacity = std::max(0, mLinkOffsets[blocks[k] + 1] - start - 2);
    int slot = start;
    while (next < entries.size() && slot < start + capacity) links[slot++] = entries[next++];
    if (next < entries.size()) {
      links[slot] = -blocks[k + 1];
    } else {
      links[slot] = kFreeSlot;
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Edge collapse

void TriMesh::PrefetchCellsAround(int point) const {
  // The checks and edits of a collapse read the cells around both points, their
  // stored normals and areas and their corners, scattered over memory: the reads
  // are announced together so that they overlap instead of waiting one by one.
  const int stored = StoredCellCount();
  const bool normals = static_cast<int>(mCellNormals.size()) >= stored &&
                       static_cast<int>(mCellDoubleAreas.size()) >= stored;
  ForEachLink(mCellLinks, point, [&](int t) {
    if (t >= stored) return;
    __builtin_prefetch(mCells.data() + 3L * t);
    if (normals) {
      __builtin_prefetch(&mCellNormals[t]);
      __builtin_prefetch(&mCellDoubleAreas[t]);
    }
  });
  ForEachLink(mCellLinks, point, [&](int t) {
    if (t >= stored) return;
    const int* v = GetCell(t);
    for (int k = 0; k < 3; ++k) {
      if (v[k] >= 0 && v[k] < mPointCount) __builtin_prefetch(Point(v[k]));
    }
  });
  // The link test and the merge of the lists walk every neighbour's own list;
  // the triangles on the edge leave their apexes' cell lists.
  if (mNeighbourLinks.empty()) return;
  const bool cellLinks = mCellLinks.size() == mNeighbourLinks.size();
  ForEachLink(mNeighbourLinks, point, [&](int n) {
    if (n >= mPointCount) return;
    __builtin_prefetch(mNeighbourLinks.data() + mLinkOffsets[n]);
    if (cellLinks) __builtin_prefetch(mCellLinks.data() + mLinkOffsets[n]);
  });
}

bool TriMesh::MovedNormalsAccepted(int moving, int other, const MPoint& target, bool strict) const {
  const int cells = GetCellCount();
  return ForEachLinkWhile(mCellLinks, moving, [&](int t) {
    if (t >= cells || IsCellDeleted(t)) return true;
    const int* v = GetCell(t);
    if (HasCorner(v, other)) return true;
    const int k = CornerOf(v, moving);
    if (k < 0) return true;
    const MPoint& s = *Point(v[(k + 1) % 3]);
    const MPoint& r = *Point(v[(k + 2) % 3]);
    // Right-hand normal of the cell with the moving corner at the target; a zero
    // normal stays unnormalised and fails every positive threshold.
    MPoint n = (s - target).Cross(r - target);
    const double length = std::sqrt(n.LengthSquared());
    if (length > 0.0) {
      n.x /= length;
      n.y /= length;
      n.z /= length;
    }
    const double turn = n.Dot(mCellNormals[t]);
    if (strict) return !(turn < kCos75 || length < 0.001 * mCellDoubleAreas[t]);
    return !(turn < mFeatureCosine || length < 0.01 * mCellDoubleAreas[t]);
  });
}

bool TriMesh::CollapseEdgeTo(int a, int b, const MPoint* target, bool strict) {
  if (!target) throw MMeshNULLArgumentException(__FILE__, __LINE__, "TriMesh::CollapseEdgeTo");
  if (a == b || a < 0 || b < 0 || a >= mPointCount || b >= mPointCount) return false;
  const int c = std::min(a, b), x = std::max(a, b);
  if (!HasEdge(c, x)) return false;
  const int stored = StoredCellCount();
  if (static_cast<int>(mCellNormals.size()) < stored || static_cast<int>(mCellDoubleAreas.size()) < stored) {
    UpdateFacetNormals();
  }
  // The target may be one of the two points: copy it before anything moves.
  const MPoint p = *target;
  PrefetchCellsAround(c);
  PrefetchCellsAround(x);
  if (!MovedNormalsAccepted(c, x, p, strict) || !MovedNormalsAccepted(x, c, p, strict)) return false;

  // Link condition: at most two live common neighbours (the apexes on the edge).
  int xList[32];
  int xCount = 0;
  bool xListComplete = ForEachLinkWhile(mNeighbourLinks, x, [&](int n) {
    if (xCount == 32) return false;
    xList[xCount++] = n;
    return true;
  });
  int common = 0;
  ForEachLink(mNeighbourLinks, c, [&](int n) {
    if (n == x || n == c || n >= mPointCount || IsPointDeleted(n)) return;
    const bool inX = xListComplete ? std::find(xList, xList + xCount, n) != xList + xCount
                                   : ListContains(mNeighbourLinks, x, n);
    if (inX || ListContains(mNeighbourLinks, n, x)) ++common;
  });
  if (common >= 3) return false;
  if (!NeighbourContinuationFits(c, x)) return false;

  *Point(c) = p;
  *Point(x) = p;
  std::vector<int>& onEdge = mCollapsedCells;
  onEdge.clear();
  ForEachLink(mCellLinks, x, [&](int t) {
    if (t >= stored || IsCellDeleted(t)) return;
    int* v = GetCell(t);
    if (HasCorner(v, c)) {
      onEdge.push_back(t);
      return;
    }
    for (int k = 0; k < 3; ++k) {
      if (v[k] == x) v[k] = c;
    }
  });
  for (int t : onEdge) DetachCell(t);
  MergeLinks(c, x);
  // c's cell list goes on with x's remaining cells.
  const int cellSlot = ListEndSlot(mCellLinks, c, nullptr);
  if (cellSlot >= 0) mCellLinks[cellSlot] = -x;
  if (!mNeighbourLinks.empty()) {
    mNeighbourLinks[mLinkOffsets[x + 1] - 1] = kDeletedMark;
    ++mDeletedPointCount;
  }
  ForEachLink(mCellLinks, c, [&](int t) {
    if (t >= stored || IsCellDeleted(t)) return;
    const int* v = GetCell(t);
    mCellDoubleAreas[t] = Point(v[0])->FacetNormal(Point(v[1]), Point(v[2]), &mCellNormals[t]);
  });
  mDeletedCellCount += static_cast<int>(onEdge.size());
  InvalidateGeometry();
  return true;
}

// ---------------------------------------------------------------------------
// Orientation and components

bool TriMesh::OrientFromSeed(int seed) {
  bool flipped = false;
  const int cells = GetCellCount();
  mWorkQueue.clear();
  mWorkQueue.push_back(seed);
  mCellMarks[seed] = true;
  for (std::size_t read = 0; read < mWorkQueue.size(); ++read) {
    const int t = mWorkQueue[read];
    const int* tv = GetCell(t);
    const int v[3] = {tv[0], tv[1], tv[2]};
    for (int k = 0; k < 3; ++k) {
      const int u = v[k], w = v[(k + 1) % 3];
      // Every unoriented cell across the edge u -> w must run it as w -> u.
      ForEachLink(mCellLinks, u, [&](int h) {
        if (h >= cells || mCellMarks[h] || IsCellDeleted(h)) return;
        int* hv = GetCell(h);
        const int iu = CornerOf(hv, u);
        if (iu < 0 || !HasCorner(hv, w)) return;
        if (hv[(iu + 1) % 3] == w) {
          std::swap(hv[0], hv[1]);
          flipped = true;
        }
        mCellMarks[h] = true;
        mWorkQueue.push_back(h);
      });
    }
  }
  return flipped;
}

void TriMesh::OrientCells(bool outward) {
  const int cells = GetCellCount();
  mWorkQueue.clear();
  mCellMarks.assign(static_cast<std::size_t>(cells), false);
  mPointClasses.assign(static_cast<std::size_t>(mPointCount), 0);
  BuildLinks(2);
  bool flipped = false;
  // Seeds in point order: the first live cell of the lowest point whose patch has
  // not been reached sets that patch's orientation.
  for (int p = 0; p < mPointCount; ++p) {
    int first = -1;
    ForEachLinkWhile(mCellLinks, p, [&](int t) {
      if (t >= cells || IsCellDeleted(t)) return true;
      first = t;
      return false;
    });
    if (first < 0) {
      mPointClasses[p] = 7;
      continue;
    }
    if (mCellMarks[first]) continue;
    mPointClasses[p] = 7;
    flipped = OrientFromSeed(first) || flipped;
  }
  mWorkQueue.clear();
  mCellMarks.clear();
  mPointClasses.clear();
  if (flipped) mLinksStale = 1;
  if (!outward) return;
  ComputeAreaVolume();
  if (mVolume < 0.0) {
    int* data = mCells.data();
#pragma omp parallel for schedule(static)
    for (int t = 0; t < cells; ++t) std::swap(data[3L * t], data[3L * t + 1]);
    mVolume = -mVolume;
    mLinksStale = 1;
  }
}

int TriMesh::LabelPointComponents(std::vector<int>& ids) {
  BuildLinks(0);
  ids.assign(static_cast<std::size_t>(mPointCount), -1);
  std::vector<int> queue;
  int count = 0;
  for (int seed = 0; seed < mPointCount; ++seed) {
    if (ids[seed] >= 0) continue;
    ids[seed] = count;
    queue.assign(1, seed);
    for (std::size_t read = 0; read < queue.size(); ++read) {
      ForEachLink(mNeighbourLinks, queue[read], [&](int q) {
        if (q < mPointCount && ids[q] < 0) {
          ids[q] = count;
          queue.push_back(q);
        }
      });
    }
    ++count;
  }
  return count;
}

std::vector<int>& TriMesh::LabelCellComponents() {
  BuildLinks(2);
  const int cells = GetCellCount();
  mCellComponents.assign(static_cast<std::size_t>(cells), -1);
  mPointClasses.assign(static_cast<std::size_t>(mPointCount), 0);
  int component = 0;
  for (int seed = 0; seed < mPointCount; ++seed) {
    if (mPointClasses[seed] == 7) continue;
    mPointClasses[seed] = 7;
    mWorkQueue.assign(1, seed);
    for (std::size_t read = 0; read < mWorkQueue.size(); ++read) {
      const int p = mWorkQueue[read];
      ForEachLink(mCellLinks, p, [&](int t) {
        if (t < cells && mCellComponents[t] < 0) mCellComponents[t] = component;
      });
      ForEachLink(mNeighbourLinks, p, [&](int q) {
        if (q < mPointCount && mPointClasses[q] == 0) {
          mPointClasses[q] = 7;
          mWorkQueue.push_back(q);
        }
      });
    }
    // Seeds without cells take a number too.
    ++component;
  }
  mWorkQueue.clear();
  mPointClasses.clear();
  mCellMarks.clear();
  return mCellComponents;
}

int TriMesh::RemoveInvertedShells() {
  std::vector<int> ids;
  int count = 0;
  if (mPointCount > 0) count = LabelPointComponents(ids);
  std::vector<double> sums(static_cast<std::size_t>(count), 0.0);
  ComputeComponentVolumes(ids, sums);
  if (!mNeighbourLinks.empty()) {
    for (int p = 0; p < mPointCount; ++p) {
      if (ids[p] < 0 || sums[ids[p]] >= 0.0 || IsPointDeleted(p)) continue;
      mNeighbourLinks[mLinkOffsets[p + 1] - 1] = kDeletedMark;
      ++mDeletedPointCount;
    }
  }
  Compact(false);
  return count;
}

// ---------------------------------------------------------------------------
// Angles

void TriMesh::EdgeLengthsSquared(int cell, MPoint* out) const {
  const int* v = GetCell(cell);
  const MPoint& p0 = *Point(v[0]);
  const MPoint& p1 = *Point(v[1]);
  const MPoint& p2 = *Point(v[2]);
  out->x = (p1 - p2).LengthSquared();
  out->y = (p0 - p2).LengthSquared();
  out->z = (p0 - p1).LengthSquared();
}

double TriMesh::AngleFromSquaredSides(double a, double b, double c) {
  if (b * c <= 0.0) return 180.0;
  return AcosDegrees((b + c - a) / (2.0 * std::sqrt(b * c)));
}

double TriMesh::CornerAngle(int cell, int corner) const {
  MPoint l;
  EdgeLengthsSquared(cell, &l);
  const double s[3] = {l.x, l.y, l.z};
  return AngleFromSquaredSides(s[corner], s[(corner + 1) % 3], s[(corner + 2) % 3]);
}

void TriMesh::CornerAngles(int cell, MPoint* out) const {
  MPoint l;
  EdgeLengthsSquared(cell, &l);
  out->x = AngleFromSquaredSides(l.x, l.y, l.z);
  out->y = AngleFromSquaredSides(l.y, l.z, l.x);
  out->z = AngleFromSquaredSides(l.z, l.x, l.y);
}

double TriMesh::AcosDegrees(double x) {
  if (std::isnan(x)) return std::numeric_limits<double>::quiet_NaN();
  if (x < 0.0) return 180.0 - AcosDegrees(-x);
  if (x >= 1.0) return 0.0;
  double scaled;
  int offset;
  if (x < 0.8) {
    scaled = 100.0 * x;
    offset = 0;
  } else if (x < 0.99) {
    scaled = 200.0 * x;
    offset = 80;
  } else if (x < 0.999) {
    scaled = 1000.0 * x;
    offset = 870;
  } else {
    scaled = 10000.0 * x;
    offset = 9860;
  }
  static constexpr int kFirstEntry[4] = {0, 80, 120, 130};
  const int segment = offset == 0 ? 0 : offset == 80 ? 1 : offset == 870 ? 2 : 3;
  const int k = static_cast<int>(scaled);
  double f = scaled - k;
  int j = std::min(k - offset, 139);
  // A product that rounds just below its segment's first knot reads that knot.
  if (j < kFirstEntry[segment]) {
    j = kFirstEntry[segment];
    f = 0.0;
  }
  const std::array<double, 141>& table = Acos().value;
  return (1.0 - f) * table[j] + f * table[j + 1];
}
