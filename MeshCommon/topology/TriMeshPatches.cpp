// Patch segmentation, dihedral edge filtering and the local edits of the
// triangle mesh: centroid split, guarded vertex move and the neighbour triangles
// around a vertex.
#include <cmath>

#include "MeshCommon/core/MeshConstants.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/topology/TriMesh.h"

namespace {

// Patch p owns the list entries from offset p up to, but not including, offset p + 1. Edge offsets
// count edges, so they must be doubled to index the edge list.
enum PatchTable { kCellOffsets = 0, kCellList = 1, kEdgeOffsets = 2, kEdgeList = 3 };

// Writes the value into the first free of the cell's three slots; a full cell
// ignores it (only cells on non-manifold edges can have more than three).
void PutInFreeSlot(std::vector<int>& adjacency, int cell, int value) {
  int* slots = adjacency.data() + 3 * static_cast<long>(cell);
  for (int k = 0; k < 3; ++k) {
    if (slots[k] == MMesh::kFreeSlot) {
      slots[k] = value;
      return;
    }
  }
}

}  // namespace

// Sorts the edges into smooth and bounding ones, records both in the adjacency slots, then floods
// across the smooth ones. The tables are refilled on each call, so pointers into them from an
// earlier call no longer hold.
int TriMesh::SegmentMeshPatches(double angle, std::vector<std::pair<int, int>>& edges, std::vector<int>& adjacency) {
  mPatchCount = 0;
  for (std::vector<int>& table : mPatchTables) table.clear();
  std::vector<int>& cellOffsets = mPatchTables[kCellOffsets];
  std::vector<int>& cellList = mPatchTables[kCellList];
  std::vector<int>& edgeOffsets = mPatchTables[kEdgeOffsets];
  std::vector<int>& edgeList = mPatchTables[kEdgeList];

  UpdateFromLocator();
  GetEdges(edges);
  UpdateFacetNormals();
  // Cosines are compared instead of angles, and a larger cosine means a flatter edge. With 60
  // degrees c is 0.5: a bend of 30 degrees (0.87) is smooth, one of 90 degrees (0) bounds a patch.
  const double c = std::cos(angle * kLibraryPi / 180.0);
  const int cells = GetCellCount();
  adjacency.assign(3 * static_cast<std::size_t>(cells) + 1, kFreeSlot);

  std::vector<int> onEdge;
  for (std::size_t l = 0; l < edges.size(); ++l) {
    const double d = EdgeDihedralCosine(edges[l].first, edges[l].second, onEdge);
    if (onEdge.size() == 2 && d >= c) {
      PutInFreeSlot(adjacency, onEdge[0], onEdge[1]);
      PutInFreeSlot(adjacency, onEdge[1], onEdge[0]);
    } else {
      // The complement makes edge numbers negative, so they cannot be confused with cell indices:
      // edge 0 is stored as -1, edge 5 as -6.
      for (int t : onEdge) PutInFreeSlot(adjacency, t, ~static_cast<int>(l));
    }
  }

  // Breadth-first flood fill from the lowest cell not yet in a patch. Deleted
  // cells belong to no patch.
  std::vector<int> patch(static_cast<std::size_t>(cells), -1);
  int count = 0;
  int seed = 0;
  auto nextSeed = [&](int from) {
    while (from < cells && (patch[from] != -1 || IsCellDeleted(from))) ++from;
    return from;
  };
  // Cells behind the seed are already placed or deleted, so the search never goes back, and
  // patches are numbered in the order of their lowest cell.
  for (seed = nextSeed(0); seed < cells; seed = nextSeed(seed + 1)) {
    cellOffsets.push_back(static_cast<int>(cellList.size()));
    edgeOffsets.push_back(static_cast<int>(edgeList.size() / 2));
    // The cell list doubles as the queue: the walk reads entries while new cells are appended. It
    // is an index because appending may reallocate the list.
    std::size_t walk = cellList.size();
    cellList.push_back(seed);
    patch[seed] = count;
    for (; walk < cellList.size(); ++walk) {
      const int* slots = adjacency.data() + 3 * static_cast<long>(cellList[walk]);
      for (int k = 0; k < 3; ++k) {
        const int v = slots[k];
        // The free mark must be ruled out first, since the tests below would take it for an edge
        // or a cell.
        if (v == kFreeSlot) continue;
        if (v < 0) {
          // An edge is written once per cell of the patch that holds it, so a sharp edge with the
          // same patch on both sides appears twice.
          edgeList.push_back(edges[~v].first);
          edgeList.push_back(edges[~v].second);
        } else if (patch[v] == -1) {
          // Marking on entry to the queue, not on visiting, keeps a cell from being queued twice.
          patch[v] = count;
          cellList.push_back(v);
        }
      }
    }
    ++count;
  }
  // The closing offsets give the last patch an end: patches of 4 and 2 cells yield 0, 4, 6.
  cellOffsets.push_back(static_cast<int>(cellList.size()));
  edgeOffsets.push_back(static_cast<int>(edgeList.size() / 2));
  return count;
}

// Returns a pointer into the patch table, valid until the table changes, or null for an unknown
// patch.
int* TriMesh::GetPatchCells(int patch) {
  const std::vector<int>& offsets = mPatchTables[kCellOffsets];
  if (patch < 0 || patch + 1 >= static_cast<int>(offsets.size()) || mPatchTables[kCellList].empty()) return nullptr;
  return mPatchTables[kCellList].data() + offsets[patch];
}

int TriMesh::GetPatchCellCount(int patch) const {
  const std::vector<int>& offsets = mPatchTables[kCellOffsets];
  if (patch < 0 || patch + 1 >= static_cast<int>(offsets.size())) return 0;
  return offsets[patch + 1] - offsets[patch];
}

void TriMesh::FilterFeatureEdges(std::vector<std::pair<int, int>>& edges, double angle, int flags) {
  UpdateFromLocator();
  GetEdges(edges);
  UpdateFacetNormals();
  const double c = std::cos(angle * kLibraryPi / 180.0);
  std::vector<int> onEdge;
  std::size_t kept = 0;
  for (const std::pair<int, int>& e : edges) {
    const double d = EdgeDihedralCosine(e.first, e.second, onEdge);
    const std::size_t n = onEdge.size();
    bool keep;
    // The number of triangles decides before the angle does, so boundary and non-manifold edges
    // depend on their own flags alone.
    if (n == 1) {
      keep = (flags & 8) != 0;
    } else if (n >= 3) {
      keep = (flags & 16) != 0;
    } else if (d >= c) {
      keep = false;
    } else if (flags == 4) {
      keep = d < -c;  // folded edges only
    } else if (flags & 4) {
      // Flag 4 combined with another, such as 12, keeps sharp edges whether folded or not; 4 by
      // itself keeps the folded ones. With 30 degrees, folded means a cosine below -0.87, a bend
      // beyond 150 degrees.
      keep = true;
    } else {
      keep = d > -c;  // sharp but not folded
    }
    // Kept edges overwrite entries already read, and the vector is shortened after the loop, so
    // the iteration stays valid.
    if (keep) edges[kept++] = e;
  }
  edges.resize(kept);
}

// Piece i is the old triangle with corner i replaced by the centroid, which preserves the winding.
// For cell (7, 8, 9), centroid 20 and corner 1, the cell becomes (7, 20, 9) and the added pieces
// are (20, 8, 9) and (7, 8, 20). Invalid input sets all three outputs to -1.
void TriMesh::SplitCellAtCentroid(int cell, int out[3], int corner) {
  if (!out) throw MMeshNULLArgumentException(__FILE__, __LINE__, "TriMesh::SplitCellAtCentroid");
  UpdateFromLocator();
  if (cell < 0 || cell >= GetCellCount() || corner < 0 || corner > 2 || IsCellDeleted(cell) || !mLocator) {
    out[0] = out[1] = out[2] = -1;
    return;
  }
  // The corners are copied because the loop below overwrites the cell while still needing them.
  const int v[3] = {GetCell(cell)[0], GetCell(cell)[1], GetCell(cell)[2]};
  const MPoint centre = (*Point(v[0]) + *Point(v[1]) + *Point(v[2])) * (1.0 / 3.0);
  const int before = mPointCount;
  // Must be evaluated before the insertion, while the offsets can still match the old point count.
  // The same count later tells a new centroid, whose index equals it, from one merged into an
  // existing point.
  const bool linked = !mLinksStale && static_cast<int>(mLinkOffsets.size()) == before + 1;
  const int m = mLocator->InsertUniquePoint(centre.x, centre.y, centre.z);
  UpdateFromLocator();
  const bool newPoint = m == before;

  const bool withIds = static_cast<int>(mCellIds.size()) >= GetCellCount();
  const bool withNormals = static_cast<int>(mCellNormals.size()) == StoredCellCount() &&
                           static_cast<int>(mCellDoubleAreas.size()) == StoredCellCount();
  const int id = withIds ? mCellIds[cell] : 0;
  for (int i = 0; i < 3; ++i) {
    int w[3] = {v[0], v[1], v[2]};
    w[i] = m;
    if (i == corner) {
      int* t = GetCell(cell);
      t[0] = w[0];
      t[1] = w[1];
      t[2] = w[2];
      // The kept piece loses just this corner; its links from the other two corners remain
      // correct.
      if (linked) RemoveCellLink(cell, v[i]);
      out[i] = cell;
    } else {
      const int added = AddTriangle(w[0], w[1], w[2]);
      out[i] = added;
      if (added < 0) continue;
      if (withIds) mCellIds.push_back(id);
      if (withNormals) {
        // Placeholders keep normals and areas as long as the cell list; the real values are
        // computed at the end of this pass.
        mCellNormals.emplace_back();
        mCellDoubleAreas.push_back(0.0);
      }
      if (linked) {
        AddCellLink(v[(i + 1) % 3], added);
        AddCellLink(v[(i + 2) % 3], added);
      }
    }
    if (withNormals && out[i] >= 0) {
      mCellDoubleAreas[out[i]] = Point(w[0])->FacetNormal(Point(w[1]), Point(w[2]), &mCellNormals[out[i]]);
    }
  }
  InvalidateGeometry();
  if (!linked) return;
  if (!newPoint) {
    // The centroid merged with a point that has a block already: leave the lists to
    // the next rebuild.
    mLinksStale = 1;
    return;
  }
  // The centroid's block goes to the end of both link arrays: per triangle the
  // corner that follows the centroid and the triangle, closed by two free slots.
  for (int i = 0; i < 3; ++i) AddNeighbour(v[i], m);
  for (int i = 0; i < 3; ++i) {
    if (out[i] < 0) continue;
    // For corners (7, 8, 9) the neighbour entries are 8, 9, 7, paired with out[0], out[1] and
    // out[2].
    mNeighbourLinks.push_back(v[(i + 1) % 3]);
    mCellLinks.push_back(out[i]);
  }
  for (int k = 0; k < 2; ++k) {
    mNeighbourLinks.push_back(kFreeSlot);
    mCellLinks.push_back(kFreeSlot);
  }
  // One offset table serves both link arrays, so they must grow in step. The new end offset
  // restores the rule of one more offset than points.
  mLinkOffsets.push_back(static_cast<int>(mCellLinks.size()));
}

bool TriMesh::MoveVertexIfValid(int point, const MPoint* position, double limit) {
  if (!position) throw MMeshNULLArgumentException(__FILE__, __LINE__, "TriMesh::MoveVertexIfValid");
  UpdateFromLocator();
  if (point < 0 || point >= mPointCount || !mPoints) return false;
  const MPoint target = *position;
  // The negated test also refuses a distance that is not a number, and a distance equal to the
  // limit.
  if (!(Point(point)->Distance(&target) < limit)) return false;
  if (mLinksStale || static_cast<int>(mLinkOffsets.size()) != mPointCount + 1) BuildLinks(mLinkSpare);
  const int stored = StoredCellCount();
  if (static_cast<int>(mCellNormals.size()) < stored || static_cast<int>(mCellDoubleAreas.size()) < stored) {
    UpdateFacetNormals();
  }
  // No second point is involved in a plain move, hence -1. The point is written after this last
  // check, so a refusal leaves it where it was.
  if (!MovedNormalsAccepted(point, -1, target, true)) return false;
  *Point(point) = target;
  // The moved triangles' normals and areas follow the point, so the next check
  // measures from where they are now.
  const int cells = GetCellCount();
  ForEachLink(mCellLinks, point, [&](int t) {
    if (t >= cells || IsCellDeleted(t)) return;
    const int* v = GetCell(t);
    mCellDoubleAreas[t] = Point(v[0])->FacetNormal(Point(v[1]), Point(v[2]), &mCellNormals[t]);
  });
  InvalidateGeometry();
  return true;
}

// For each cell around the point, looks for the cell beyond the edge opposite the point. This
// relies on neighbouring cells running their shared edge in opposite directions. An opposite edge
// on the boundary adds nothing.
void TriMesh::CollectNeighbourTriangles(int point, std::vector<int>& out) {
  out.clear();
  if (point < 0 || point >= mPointCount) return;
  if (mLinksStale || static_cast<int>(mLinkOffsets.size()) != mPointCount + 1) BuildLinks(mLinkSpare);
  const int cells = GetCellCount();
  auto shared = [&](const int* a, const int* d) {
    int n = 0;
    for (int i = 0; i < 3; ++i) n += CornerIndex(d, a[i]) >= 0 ? 1 : 0;
    return n;
  };
  ForEachLink(mCellLinks, point, [&](int a) {
    if (a < 0 || a >= cells || IsCellDeleted(a)) return;
    const int* va = GetCell(a);
    const int k = CornerIndex(va, point);
    if (k < 0) return;
    const int q = va[(k + 1) % 3];
    if (q < 0 || q == point || q >= mPointCount) return;
    ForEachLinkWhile(mCellLinks, q, [&](int d) {
      if (d == a || d < 0 || d >= cells || IsCellDeleted(d)) return true;
      const int* vd = GetCell(d);
      const int j = CornerIndex(vd, q);
      // Take point 1, a = (1, 2, 3) and q = 2. The cell (3, 2, 4) shares two corners and has 4
      // after q, so 4 is the apex. The cell (2, 1, 5) has the point itself after q: it lies across
      // an edge at the point and is passed over. Sharing exactly two corners also excludes cells
      // that touch at q alone or repeat all three corners.
      if (j < 0 || shared(va, vd) != 2 || vd[(j + 1) % 3] == point) return true;
      out.push_back(vd[(j + 1) % 3]);
      out.push_back(a);
      out.push_back(d);
      // Returning false ends the walk, so a cell contributes at most one triple.
      return false;
    });
  });
}
