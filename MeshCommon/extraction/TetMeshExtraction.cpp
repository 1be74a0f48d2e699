// The results drawn from the Delaunay tetrahedralisation of a TetMeshContext: the
// tetrahedra inside a closed surface and the convex hull of a point set.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "MeshCommon/levelset/LevelSetSurface.h"
#include "MeshCommon/core/MPoint.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/extraction/TetMeshContext.h"
#include "MeshCommon/predicates/Orient3D.h"
#include "grid/GridField.h"
#include "platform/Error.h"

namespace {
constexpr int kFaceCorners[4][3] = {{1, 3, 2}, {2, 3, 0}, {3, 1, 0}, {0, 1, 2}};

using Triple = std::array<int, 3>;

Triple Sorted(int a, int b, int c) {
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  return {a, b, c};
}

// Triangles given as sorted corner triples, looked up by their smallest corner:
// the few triangles of a point are scanned, no hashing.
class TriangleIndex {
 public:
  TriangleIndex(int pointCount, const std::vector<Triple>& triangles)
      : mStart(static_cast<std::size_t>(pointCount) + 1, 0), mEntries(triangles.size()) {
    for (const Triple& t : triangles) ++mStart[static_cast<std::size_t>(t[0]) + 1];
    for (std::size_t i = 1; i < mStart.size(); ++i) mStart[i] += mStart[i - 1];
    std::vector<int> fill(mStart.begin(), mStart.end() - 1);
    for (std::size_t i = 0; i < triangles.size(); ++i) mEntries[fill[triangles[i][0]]++] = static_cast<int>(i);
    mTriangles = &triangles;
  }
  // Calls fn(triangle number) for every triangle equal to the sorted triple.
  template <typename Fn>
  void ForEqual(const Triple& t, Fn fn) const {
    for (int i = mStart[t[0]]; i < mStart[t[0] + 1]; ++i) {
      const Triple& u = (*mTriangles)[mEntries[i]];
      if (u[1] == t[1] && u[2] == t[2]) fn(mEntries[i]);
    }
  }

 private:
  std::vector<int> mStart;
  std::vector<int> mEntries;
  const std::vector<Triple>* mTriangles = nullptr;
};

// Adds the triangles to a sorted list, keeping it sorted.
void AddSorted(std::vector<Triple>& list, const std::vector<Triple>& more) {
  for (const Triple& t : more) list.insert(std::upper_bound(list.begin(), list.end(), t), t);
}

// The triangles of a flat group that pair into quads (p, q, x) and (p, q, y)
// which the faces tiling the group split the other way, by (x, y, p) and
// (x, y, q); those two faces are appended to `split`.
std::vector<char> PairIntoQuads(const std::vector<Triple>& group, const std::vector<Triple>& cover,
                                std::vector<Triple>& split) {
  std::vector<char> paired(group.size(), 0);
  std::vector<Triple> faces(cover);
  std::sort(faces.begin(), faces.end());
  // The group's triangles by their edges: a quad is two triangles on one edge.
  std::vector<std::pair<std::pair<int, int>, int>> edges;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const Triple& t = group[i];
    const int id = static_cast<int>(i);
    edges.push_back({{t[0], t[1]}, id});
    edges.push_back({{t[0], t[2]}, id});
    edges.push_back({{t[1], t[2]}, id});
  }
  std::sort(edges.begin(), edges.end());
  for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
    if (edges[e].first != edges[e + 1].first) continue;
    const int i = edges[e].second, j = edges[e + 1].second;
    if (paired[i] || paired[j]) continue;
    const int p = edges[e].first.first, q = edges[e].first.second;
    auto opposite = [&](const Triple& t) {
      return t[0] != p && t[0] != q ? t[0] : t[1] != p && t[1] != q ? t[1] : t[2];
    };
    const int x = opposite(group[i]), y = opposite(group[j]);
    const Triple h1 = Sorted(x, y, p), h2 = Sorted(x, y, q);
    if (std::binary_search(faces.begin(), faces.end(), h1) &&
        std::binary_search(faces.begin(), faces.end(), h2)) {
      paired[i] = paired[j] = 1;
      split.push_back(h1);
      split.push_back(h2);
    }
  }
  return paired;
}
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
    DropSurfaceSlivers();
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
  // Where the input triangles are faces of the tetrahedralisation they bound
  // the inside exactly and decide every tetrahedron. Else the votes below
  // guess near concave parts, on the tetrahedralisation as it was (the
  // flips made on the way are undone).
  if (ClassifyByInputTriangles()) return;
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

bool TetMeshContext::ClassifyByInputTriangles() {
  const int n = mPointCount;
  mMissingBoundaryTriangles = 0;
  std::vector<Triple> triangles;
  triangles.reserve(static_cast<std::size_t>(mInput.mCellCount));
  for (int c = 0; c < mInput.mCellCount; ++c) {
    const int* v = mInput.GetCell(c);
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) continue;
    if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[0] >= n || v[1] >= n || v[2] >= n) continue;
    triangles.push_back(Sorted(v[0], v[1], v[2]));
  }
  if (triangles.empty()) return false;

  auto faceOf = [&](const int* r, int k, Triple& face) {
    const int a = r[kFaceCorners[k][0]], b = r[kFaceCorners[k][1]], c = r[kFaceCorners[k][2]];
    if (a >= n || b >= n || c >= n) return false;
    face = Sorted(a, b, c);
    return true;
  };
  // Calls fn(slot, face) for every face of a live tetrahedron that the index
  // holds, with the index's triangle number.
  auto forMatchingFaces = [&](const std::vector<Triple>& list, auto fn) {
    const TriangleIndex index(n, list);
    Triple face;
    for (int t = 0; t <= mStore.mHighestUsed; ++t) {
      const int* r = mStore.Record(t);
      if (r[0] < 0) continue;
      for (int k = 0; k < 4; ++k)
        if (faceOf(r, k, face)) index.ForEqual(face, [&](int i) { fn(t, k, i); });
    }
  };
  std::vector<std::uint8_t> matched(triangles.size(), 0);
  forMatchingFaces(triangles, [&](int, int, int i) { matched[i] = 1; });
  // Four points whose tetrahedron is thinner than 1e-12 of its longest edge
  // cubed: flipping them would make a sliver whose volume double precision
  // cannot tell from zero (and that the sliver filter drops again), so such a
  // quad stays split the other way. Thicker quads, such as the chamfers of
  // marching-cubes surfaces, are flipped: their sliver is exactly positive.
  auto NearlyFlat = [&](int p, int q, int x, int y) {
    const int v[4] = {p, q, x, y};
    double longest = 0.0;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) longest = std::max(longest, Pos(v[i])->Distance(Pos(v[j])));
    const double six = std::fabs(Orient3D(&Pos(p)->x, &Pos(q)->x, &Pos(x)->x, &Pos(y)->x));
    return six <= 1e-12 * longest * longest * longest;
  };
  // Flips are undone when the surface cannot be restored whole: the votes then
  // classify the Delaunay tetrahedralisation itself.
  mUndo.clear();
  const int highestBefore = mStore.mHighestUsed;
  const std::deque<int> freeBefore = mFreeSlots;
  auto undoFlips = [&]() {
    for (auto it = mUndo.rbegin(); it != mUndo.rend(); ++it) std::copy(it->second.begin(), it->second.end(), mStore.Record(it->first));
    mUndo.clear();
    mStore.mHighestUsed = highestBefore;
    mFreeSlots = freeBefore;
  };


  // Missing input triangles in pairs (p, q, x) and (p, q, y) that share an edge
  // p-q: a quad that the tetrahedralisation splits by its other diagonal x-y.
  // One out of plane gets its input diagonal back by flips. Missing triangles
  // in one plane form groups (a flat quad, or a larger flat polygon) that
  // faces of the tetrahedralisation over the same corners may tile another
  // way; those faces then stand for the input triangles.
  std::vector<std::uint8_t> nearlyFlat(triangles.size(), 0);
  std::vector<Triple> halves;
  std::vector<int> parent(triangles.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int>(i);
  auto root = [&](int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  {
    std::vector<std::pair<std::pair<int, int>, int>> edges;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
      if (matched[i]) continue;
      const Triple& t = triangles[i];
      const int id = static_cast<int>(i);
      edges.push_back({{t[0], t[1]}, id});
      edges.push_back({{t[0], t[2]}, id});
      edges.push_back({{t[1], t[2]}, id});
    }
    std::sort(edges.begin(), edges.end());
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
      if (edges[e].first != edges[e + 1].first) continue;
      const int p = edges[e].first.first, q = edges[e].first.second;
      const int i = edges[e].second, j = edges[e + 1].second;
      if (matched[i] || matched[j]) continue;
      auto opposite = [&](int tri) {
        const Triple& t = triangles[tri];
        return t[0] != p && t[0] != q ? t[0] : t[1] != p && t[1] != q ? t[1] : t[2];
      };
      const int x = opposite(i), y = opposite(j);
      if (x == y) continue;
      if (Orient3D(&Pos(p)->x, &Pos(q)->x, &Pos(x)->x, &Pos(y)->x) == 0.0) {
        parent[root(i)] = root(j);
      } else if (NearlyFlat(p, q, x, y)) {
        // Flat but for rounding (a quad of points on one circle, as on a
        // sphere): split by x-y, its two faces stand for the pair as those of
        // a flat quad do.
        int withP[2], withQ[2];
        TetrahedraOfFace(x, y, p, withP);
        TetrahedraOfFace(x, y, q, withQ);
        if (withP[0] >= 0 && withQ[0] >= 0) {
          halves.push_back(Sorted(x, y, p));
          halves.push_back(Sorted(x, y, q));
          matched[i] = matched[j] = 1;
          nearlyFlat[i] = nearlyFlat[j] = 1;
          // Kept with the polygon around it: a neighbour split some other
          // way is covered together with this pair.
          parent[root(i)] = root(j);
        } else {
          // Split some other way: the faces over the flat polygon that the
          // pair belongs to stand for it, as for an exactly flat one.
          nearlyFlat[i] = nearlyFlat[j] = 1;
          parent[root(i)] = root(j);
        }
      } else if (RecoverQuadByFlip(p, q, x, y)) {
        matched[i] = matched[j] = 1;
      }
    }
  }
  bool flatRestored = false;
  {
    // A group is every triangle joined to a missing one: the pairs given
    // their faces over a rounded-flat quad stay with the polygon they lie in.
    std::vector<std::uint8_t> open(triangles.size(), 0);
    for (std::size_t i = 0; i < triangles.size(); ++i)
      if (!matched[i]) open[static_cast<std::size_t>(root(static_cast<int>(i)))] = 1;
    std::vector<std::pair<int, int>> members;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
      const int r = root(static_cast<int>(i));
      if (open[static_cast<std::size_t>(r)] && (!matched[i] || nearlyFlat[i])) members.push_back({r, static_cast<int>(i)});
    }
    std::sort(members.begin(), members.end());
    std::vector<Triple> group;
    std::vector<std::pair<std::size_t, std::size_t>> deferred;
    std::vector<std::vector<Triple>> deferredCovers;
    for (std::size_t m = 0; m < members.size();) {
      std::size_t end = m;
      group.clear();
      while (end < members.size() && members[end].first == members[m].first)
        group.push_back(triangles[members[end++].second]);
      std::vector<Triple> cover;
      if (group.size() > 1 && CoverFlatGroup(group, cover)) {
        std::vector<Triple> split;
        const std::vector<char> paired = PairIntoQuads(group, cover, split);
        if (std::count(paired.begin(), paired.end(), 0) == 0) {
          halves.insert(halves.end(), cover.begin(), cover.end());
          for (std::size_t g = m; g < end; ++g) matched[members[g].second] = 1;
        } else {
          deferred.push_back({m, end});
          deferredCovers.push_back(cover);
        }
      }
      m = end;
    }
    // Flat polygons that the tetrahedralisation tiles other than by flat
    // quads split the other way: the flat quads among them stay so, the rest
    // gets its own triangles back where the tetrahedra allow it; else the
    // faces that tile the polygon stand for them.
    std::vector<Triple> kept;
    if (!deferred.empty()) {
      kept = halves;
      for (std::size_t i = 0; i < triangles.size(); ++i)
        if (matched[i]) kept.push_back(triangles[i]);
      std::sort(kept.begin(), kept.end());
    }
    for (std::size_t d = 0; d < deferred.size(); ++d) {
      group.clear();
      for (std::size_t g = deferred[d].first; g < deferred[d].second; ++g)
        group.push_back(triangles[members[g].second]);
      std::vector<Triple> split, rest;
      const std::vector<char> paired = PairIntoQuads(group, deferredCovers[d], split);
      for (std::size_t i = 0; i < group.size(); ++i)
        if (!paired[i]) rest.push_back(group[i]);
      AddSorted(kept, split);
      // A polygon flat but for rounding keeps the faces that tile it: a
      // cavity refilled to give back its own triangles would leave slivers
      // of no volume.
      bool roundedFlat = false;
      for (std::size_t g = deferred[d].first; g < deferred[d].second; ++g)
        roundedFlat = roundedFlat || nearlyFlat[members[g].second];
      if (!roundedFlat && rest.size() <= 24 && RecoverGroupByCavity(rest, kept)) {
        halves.insert(halves.end(), split.begin(), split.end());
        AddSorted(kept, rest);
        flatRestored = true;
      } else {
        halves.insert(halves.end(), deferredCovers[d].begin(), deferredCovers[d].end());
        AddSorted(kept, deferredCovers[d]);
      }
      for (std::size_t g = deferred[d].first; g < deferred[d].second; ++g) matched[members[g].second] = 1;
    }
  }

  // Missing triangles left over, in groups joined by shared edges: the
  // tetrahedra they cut are refilled so that they become faces. No face that
  // already stands for an input triangle is given up for it.
  if (std::count(matched.begin(), matched.end(), 0) > 0) {
    // Flat polygons given back their own triangles may have made faces of
    // missing triangles next to them.
    for (std::size_t i = 0; i < triangles.size() && flatRestored; ++i) {
      if (matched[i]) continue;
      int found[2];
      TetrahedraOfFace(triangles[i][0], triangles[i][1], triangles[i][2], found);
      if (found[0] >= 0) matched[i] = 1;
    }
    std::vector<Triple> kept;
    std::vector<int> link(triangles.size());
    for (std::size_t i = 0; i < link.size(); ++i) link[i] = static_cast<int>(i);
    auto top = [&](int i) {
      while (link[i] != i) i = link[i] = link[link[i]];
      return i;
    };
    std::vector<std::pair<std::pair<int, int>, int>> edges;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
      if (matched[i]) continue;
      const Triple& t = triangles[i];
      const int id = static_cast<int>(i);
      edges.push_back({{t[0], t[1]}, id});
      edges.push_back({{t[0], t[2]}, id});
      edges.push_back({{t[1], t[2]}, id});
    }
    std::sort(edges.begin(), edges.end());
    for (std::size_t e = 0; e + 1 < edges.size(); ++e)
      if (edges[e].first == edges[e + 1].first) link[top(edges[e].second)] = top(edges[e + 1].second);
    std::vector<std::pair<int, int>> members;
    for (std::size_t i = 0; i < triangles.size(); ++i)
      if (!matched[i]) members.push_back({top(static_cast<int>(i)), static_cast<int>(i)});
    std::sort(members.begin(), members.end());
    std::vector<Triple> group;
    for (std::size_t m = 0; m < members.size();) {
      std::size_t end = m;
      group.clear();
      while (end < members.size() && members[end].first == members[m].first)
        group.push_back(triangles[members[end++].second]);
      // Groups with quads too flat to split by their own diagonal stay as
      // they are.
      bool tooFlat = false;
      for (std::size_t g = m; g < end; ++g) tooFlat = tooFlat || nearlyFlat[members[g].second];
      if (!tooFlat && group.size() <= 16 && kept.empty()) {
        kept = halves;
        for (std::size_t i = 0; i < triangles.size(); ++i)
          if (matched[i]) kept.push_back(triangles[i]);
        std::sort(kept.begin(), kept.end());
      }
      if (!tooFlat && group.size() <= 16 && RecoverGroupByCavity(group, kept)) {
        for (std::size_t g = m; g < end; ++g) matched[members[g].second] = 1;
        AddSorted(kept, group);
      }
      m = end;
    }
  }

  // Faces that separate inside from outside: the input triangles and the
  // faces that tile flat groups.
  const int slots = mStore.mHighestUsed + 1;
  std::vector<std::uint8_t> barrier(4 * static_cast<std::size_t>(slots), 0);
  forMatchingFaces(triangles, [&](int t, int k, int) { barrier[4 * static_cast<std::size_t>(t) + k] = 1; });
  if (!halves.empty()) {
    forMatchingFaces(halves, [&](int t, int k, int) { barrier[4 * static_cast<std::size_t>(t) + k] = 1; });
  }
  mMissingBoundaryTriangles = static_cast<int>(std::count(matched.begin(), matched.end(), 0));
  if (mMissingBoundaryTriangles > 0) {
    undoFlips();
    return false;
  }

  // Regions: outside from a tetrahedron with an auxiliary corner, switching at
  // every separating face; a surface that does not close gives a contradiction.
  std::vector<signed char> label(static_cast<std::size_t>(slots), -1);
  std::vector<int> queue;
  for (int t = 0; t < slots && queue.empty(); ++t) {
    const int* r = mStore.Record(t);
    if (r[0] >= 0 && !IsInputTetrahedron(t)) {
      label[t] = 0;
      queue.push_back(t);
    }
  }
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const int t = queue[head];
    const int* r = mStore.Record(t);
    for (int k = 0; k < 4; ++k) {
      const int u = r[4 + k];
      if (u < 0) continue;
      const signed char want = static_cast<signed char>(label[t] ^ barrier[4 * static_cast<std::size_t>(t) + k]);
      if (label[u] < 0) {
        label[u] = want;
        queue.push_back(u);
      } else if (label[u] != want) {
        undoFlips();
        return false;
      }
    }
  }
  for (int t = 0; t < slots; ++t) {
    if (label[t] == 1 && !IsInputTetrahedron(t)) {
      undoFlips();
      return false;
    }
  }
  mUndo.clear();
  std::vector<int>& keep = mStore.mMarks;
  for (int t = 0; t < slots; ++t) keep[t] = label[t] == 1 ? 1 : 0;
  return true;
}

void TetMeshContext::DropSurfaceSlivers() {
  std::vector<int>& keep = mStore.mMarks;
  for (int t = 0; t <= mStore.mHighestUsed; ++t) {
    if (keep[t] != 1) continue;
    const int* r = mStore.Record(t);
    double longest = 0.0;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) longest = std::max(longest, Pos(r[i])->Distance(Pos(r[j])));
    const double six = Orient3D(&Pos(r[1])->x, &Pos(r[0])->x, &Pos(r[2])->x, &Pos(r[3])->x);
    if (six > 1e-12 * longest * longest * longest) continue;
    // Exactly two faces on the boundary: without the sliver the boundary takes
    // its two other faces, over the same four points.
    int boundary = 0;
    for (int k = 0; k < 4; ++k)
      if (r[4 + k] < 0 || keep[r[4 + k]] != 1) ++boundary;
    if (boundary == 2) keep[t] = 0;
  }
}

void TetMeshContext::TetrahedraAround(int a, std::vector<int>& star) {
  star.clear();
  auto has = [](const int* r, int v) { return r[0] == v || r[1] == v || r[2] == v || r[3] == v; };
  int start = a < static_cast<int>(mIncident.size()) ? mIncident[a] : -1;
  if (start >= 0 && (mStore.Record(start)[0] < 0 || !has(mStore.Record(start), a))) start = -1;
  if (start < 0) {
    for (int t = 0; t <= mStore.mHighestUsed; ++t) {
      const int* r = mStore.Record(t);
      if (r[0] >= 0 && has(r, a)) star.push_back(t);
    }
    return;
  }
  // Breadth first over the faces that contain a; the search marks (a new
  // stamp) tell the tetrahedra already in the star.
  if (mSearchMarks.size() < static_cast<std::size_t>(mStore.GetSlotCount()))
    mSearchMarks.resize(static_cast<std::size_t>(mStore.GetSlotCount()), 0);
  const int mark = ++mSearchStamp;
  star.push_back(start);
  mSearchMarks[static_cast<std::size_t>(start)] = mark;
  for (std::size_t head = 0; head < star.size(); ++head) {
    const int* r = mStore.Record(star[head]);
    for (int k = 0; k < 4; ++k) {
      const int u = r[4 + k];
      if (r[k] == a || u < 0 || mSearchMarks[static_cast<std::size_t>(u)] == mark) continue;
      mSearchMarks[static_cast<std::size_t>(u)] = mark;
      star.push_back(u);
    }
  }
}

void TetMeshContext::TetrahedraOfFace(int a, int b, int c, int found[2]) {
  found[0] = found[1] = -1;
  std::vector<int> star;
  TetrahedraAround(a, star);
  int count = 0;
  for (int t : star) {
    const int* r = mStore.Record(t);
    const bool hasB = r[0] == b || r[1] == b || r[2] == b || r[3] == b;
    const bool hasC = r[0] == c || r[1] == c || r[2] == c || r[3] == c;
    if (hasB && hasC && count < 2) found[count++] = t;
  }
}

bool TetMeshContext::RecoverQuadByFlip(int p, int q, int x, int y) {
  auto at = [&](int v) { return &Pos(v)->x; };
  auto sign = [](double v) { return v > 0.0 ? 1 : v < 0.0 ? -1 : 0; };
  auto fourth = [&](int t, int a, int b, int c) {
    const int* r = mStore.Record(t);
    for (int k = 0; k < 4; ++k)
      if (r[k] != a && r[k] != b && r[k] != c) return r[k];
    return -1;
  };
  int withP[2];
  TetrahedraOfFace(x, y, p, withP);
  for (int first : withP) {
    if (first < 0) continue;
    // Around x-y from the face (x, y, p) to the face (x, y, q): the chain of the
    // tetrahedra's other corners p, a1, ..., ak, q.
    std::vector<int> ring(1, first);
    std::vector<int> chain = {p};
    int t = first, from = p;
    bool reached = false;
    while (ring.size() <= 32) {
      const int next = fourth(t, x, y, from);
      if (next < 0) break;
      chain.push_back(next);
      if (next == q) {
        reached = true;
        break;
      }
      const int* r = mStore.Record(t);
      int u = -1;
      for (int k = 0; k < 4; ++k)
        if (r[k] == from) u = r[4 + k];
      if (u < 0 || u == first) break;
      ring.push_back(u);
      from = next;
      t = u;
    }
    if (!reached) continue;
    // The sliver lies on this side of the faces (x, y, p) and (x, y, q).
    const int k = static_cast<int>(chain.size()) - 1;
    if (sign(Orient3D(at(x), at(y), at(p), at(q))) != sign(Orient3D(at(x), at(y), at(p), at(chain[1])))) continue;
    if (sign(Orient3D(at(x), at(y), at(q), at(p))) != sign(Orient3D(at(x), at(y), at(q), at(chain[k - 1])))) continue;
    // A fan of the closed polygon chain[0..k] from one of its corners: x and y
    // must lie strictly on opposite sides of every fan triangle, x on the same
    // side of all of them.
    const int m = k + 1;
    for (int apex = 0; apex < m; ++apex) {
      std::vector<std::array<int, 4>> tets = {{{p, q, x, y}}};
      int sx = 0;
      bool valid = true;
      for (int i = 1; i + 1 < m && valid; ++i) {
        const int b = chain[(apex + i) % m], c = chain[(apex + i + 1) % m], a = chain[apex];
        const int ox = sign(Orient3D(at(a), at(b), at(c), at(x)));
        const int oy = sign(Orient3D(at(a), at(b), at(c), at(y)));
        if (ox == 0 || oy != -ox || (sx != 0 && ox != sx)) valid = false;
        sx = ox;
        tets.push_back({{a, b, c, x}});
        tets.push_back({{a, b, c, y}});
      }
      if (!valid) continue;
      ReplaceTetrahedra(ring, tets);
      return true;
    }
  }
  return false;
}

bool TetMeshContext::CoverFlatGroup(const std::vector<Triple>& group, std::vector<Triple>& cover) {
  auto at = [&](int v) { return &Pos(v)->x; };
  std::vector<int> corners;
  for (const Triple& t : group) corners.insert(corners.end(), t.begin(), t.end());
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  auto isCorner = [&](int v) { return std::binary_search(corners.begin(), corners.end(), v); };
  // Whether the four points lie in one plane, exactly or but for rounding.
  auto InPlane = [&](int a, int b, int c, int d) {
    const double six = std::fabs(Orient3D(at(a), at(b), at(c), at(d)));
    if (six == 0.0) return true;
    const int v[4] = {a, b, c, d};
    double longest = 0.0;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) longest = std::max(longest, Pos(v[i])->Distance(Pos(v[j])));
    return six <= 1e-12 * longest * longest * longest;
  };
  // A point off the plane, for side tests within it.
  const Triple& t0 = group.front();
  const double* off = nullptr;
  for (int a = mPointCount; a < mPointCount + 6 && off == nullptr; ++a)
    if (Orient3D(at(t0[0]), at(t0[1]), at(t0[2]), at(a)) != 0.0) off = at(a);
  if (off == nullptr) return false;
  auto inside = [&](const Triple& t, const double* m) {
    const double s = Orient3D(at(t[0]), at(t[1]), at(t[2]), off);
    // Closed triangles: the centre of a face that crosses a diagonal of the
    // group may lie on it.
    auto same = [&](double v) { return v == 0.0 || (v > 0.0) == (s > 0.0); };
    return same(Orient3D(at(t[0]), at(t[1]), m, off)) && same(Orient3D(at(t[1]), at(t[2]), m, off)) &&
           same(Orient3D(at(t[2]), at(t[0]), m, off));
  };
  auto area = [&](const Triple& t) {
    const MPoint u = *Pos(t[1]) - *Pos(t[0]), v = *Pos(t[2]) - *Pos(t[0]);
    return u.Cross(v).Length() / 2.0;
  };
  // Faces over the group's corners whose centre lies in one of its triangles.
  std::vector<Triple> faces;
  std::vector<int> star;
  for (int v : corners) {
    TetrahedraAround(v, star);
    for (int t : star) {
      const int* r = mStore.Record(t);
      for (int k = 0; k < 4; ++k) {
        const int a = r[kFaceCorners[k][0]], b = r[kFaceCorners[k][1]], c = r[kFaceCorners[k][2]];
        if (std::min({a, b, c}) != v || !isCorner(a) || !isCorner(b) || !isCorner(c)) continue;
        const Triple f = Sorted(a, b, c);
        if (std::find(faces.begin(), faces.end(), f) != faces.end()) continue;
        if (!InPlane(a, b, c, t0[0])) continue;
        double m[3];
        for (int d = 0; d < 3; ++d) m[d] = (at(a)[d] + at(b)[d] + at(c)[d]) / 3.0;
        for (const Triple& g : group)
          if (inside(g, m)) {
            faces.push_back(f);
            break;
          }
      }
    }
  }
  // Faces of a tetrahedralisation never overlap: inside the polygon and of the
  // same total area, they tile it.
  double groupArea = 0.0, faceArea = 0.0;
  for (const Triple& g : group) groupArea += area(g);
  for (const Triple& f : faces) faceArea += area(f);
  if (faces.empty() || std::fabs(faceArea - groupArea) > 1e-9 * groupArea) return false;
  cover.insert(cover.end(), faces.begin(), faces.end());
  return true;
}

bool TetMeshContext::RecoverGroupByCavity(const std::vector<Triple>& group, const std::vector<Triple>& kept) {
  // Faces that stand for the surface inside the tetrahedra taken out join
  // the group: they keep dividing its two sides.
  std::vector<Triple> sheet(group), more;
  for (int attempt = 0; attempt < 12 && sheet.size() <= 40; ++attempt) {
    more.clear();
    const int status = RefillAcrossSheet(sheet, kept, more);
    if (status != 2) return status == 1;
    sheet.insert(sheet.end(), more.begin(), more.end());
  }
  return false;
}

int TetMeshContext::RefillAcrossSheet(const std::vector<Triple>& group, const std::vector<Triple>& kept,
                                      std::vector<Triple>& more) {
  // Pos without the call: the predicates here ask for millions of points.
  auto at = [&](int v) { return &mInput.Point(v)->x; };
  auto sign = [](double v) { return v > 0.0 ? 1 : v < 0.0 ? -1 : 0; };
  // Whether the open segment u-w crosses the open triangle (a, b, c), once u
  // and w are known to lie strictly on opposite sides of its plane: the line
  // u-w passes the triangle's three edges on one side. The callers keep the
  // sides of a point to a plane in tables, since many segments share an end;
  // an end at a corner of the triangle lies in its plane (no crossing), and
  // needs no predicate (it would take its slow exact path for the 0).
  auto crossesBetween = [&](int u, int w, int a, int b, int c) {
    const int s1 = sign(Orient3D(at(u), at(w), at(a), at(b)));
    return s1 != 0 && sign(Orient3D(at(u), at(w), at(b), at(c))) == s1 &&
           sign(Orient3D(at(u), at(w), at(c), at(a))) == s1;
  };
  using Edge = std::pair<int, int>;
  std::vector<Edge> edges, rim;
  for (const Triple& t : group) edges.insert(edges.end(), {{t[0], t[1]}, {t[0], t[2]}, {t[1], t[2]}});
  std::sort(edges.begin(), edges.end());
  for (std::size_t e = 0; e < edges.size();) {
    std::size_t end = e;
    while (end < edges.size() && edges[end] == edges[e]) ++end;
    if (end - e == 1) rim.push_back(edges[e]);
    if (end - e > 2) return 0;
    e = end;
  }
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  // A point off the plane of each triangle of the group, for side tests
  // within that plane.
  std::vector<int> offPlane(group.size(), -1);
  for (std::size_t i = 0; i < group.size(); ++i) {
    const Triple& t = group[i];
    for (int a = mPointCount; a < mPointCount + 6 && offPlane[i] < 0; ++a)
      if (Orient3D(at(t[0]), at(t[1]), at(t[2]), at(a)) != 0.0) offPlane[i] = a;
    if (offPlane[i] < 0) return 0;
  }
  // Whether the open segments u-w and a-b, both in the plane of the triangle
  // with the point o off it, cross.
  // Segments that share an end do not cross.
  auto crossesInPlane = [&](int u, int w, int a, int b, int o) {
    if (u == a || u == b || w == a || w == b) return false;
    const int sa = sign(Orient3D(at(u), at(w), at(a), at(o)));
    const int su = sign(Orient3D(at(a), at(b), at(u), at(o)));
    return sa != 0 && su != 0 && sign(Orient3D(at(u), at(w), at(b), at(o))) == -sa &&
           sign(Orient3D(at(a), at(b), at(w), at(o))) == -su;
  };
  // The group's corners, and its edges as pairs of places among them.
  std::vector<int> groupCorners;
  for (const Triple& t : group) groupCorners.insert(groupCorners.end(), t.begin(), t.end());
  std::sort(groupCorners.begin(), groupCorners.end());
  groupCorners.erase(std::unique(groupCorners.begin(), groupCorners.end()), groupCorners.end());
  auto placeOfCorner = [&](int v) {
    return static_cast<int>(std::lower_bound(groupCorners.begin(), groupCorners.end(), v) - groupCorners.begin());
  };
  std::vector<std::pair<int, int>> edgePlaces;
  edgePlaces.reserve(edges.size());
  for (const Edge& e : edges) edgePlaces.push_back({placeOfCorner(e.first), placeOfCorner(e.second)});
  // The sides of the group's corners to the planes of the four faces of the
  // tetrahedron under test, filled as they are needed: every edge of the group
  // at a corner asks the same question of each face.
  constexpr signed char kUnknownSide = 2;
  std::vector<std::array<signed char, 4>> cornerSides(groupCorners.size());
  // The sides of the tetrahedra's corners to the planes of the group's
  // triangles, a row per point: the tetrahedra tested share their corners.
  std::unordered_map<int, std::size_t> pointRows;
  std::vector<signed char> pointSides;
  // Bounding boxes: every crossing below has a point in common with the
  // tetrahedron and with the group's triangle or edge, so boxes apart on one
  // axis (a comparison of the coordinates themselves) rule it out.
  using Box = std::array<double, 6>;
  auto boxOf = [&](const int* corners, int count) {
    Box box{{at(corners[0])[0], at(corners[0])[1], at(corners[0])[2], at(corners[0])[0], at(corners[0])[1],
             at(corners[0])[2]}};
    for (int i = 1; i < count; ++i)
      for (int d = 0; d < 3; ++d) {
        box[d] = std::min(box[d], at(corners[i])[d]);
        box[3 + d] = std::max(box[3 + d], at(corners[i])[d]);
      }
    return box;
  };
  auto apart = [](const Box& p, const Box& q) {
    return p[3] < q[0] || q[3] < p[0] || p[4] < q[1] || q[4] < p[1] || p[5] < q[2] || q[5] < p[2];
  };
  std::vector<Box> triangleBoxes, edgeBoxes;
  for (const Triple& t : group) triangleBoxes.push_back(boxOf(t.data(), 3));
  for (const Edge& e : edges) {
    const int ends[2] = {e.first, e.second};
    edgeBoxes.push_back(boxOf(ends, 2));
  }
  // A tetrahedron is cut when one of its edges crosses a triangle of the
  // group (or, lying in its plane, one of the triangle's edges), or an edge of
  // the group crosses one of its faces.
  auto cut = [&](int slot) {
    const int* r = mStore.Record(slot);
    const Box box = boxOf(r, 4);
    for (std::array<signed char, 4>& s : cornerSides) s.fill(kUnknownSide);
    // The side of the group corner at the place to the plane of face k: 0
    // for a corner of the face, without the predicate.
    auto sideOf = [&](int place, int k) {
      signed char& s = cornerSides[static_cast<std::size_t>(place)][static_cast<std::size_t>(k)];
      if (s == kUnknownSide) {
        const int x = groupCorners[static_cast<std::size_t>(place)];
        const int a = r[kFaceCorners[k][0]], b = r[kFaceCorners[k][1]], c = r[kFaceCorners[k][2]];
        s = static_cast<signed char>(x == a || x == b || x == c ? 0 : sign(Orient3D(at(a), at(b), at(c), at(x))));
      }
      return static_cast<int>(s);
    };
    std::size_t rows[4];
    for (int i = 0; i < 4; ++i) {
      const auto found = pointRows.emplace(r[i], pointSides.size());
      if (found.second) pointSides.resize(pointSides.size() + group.size(), kUnknownSide);
      rows[i] = found.first->second;
    }
    for (std::size_t g = 0; g < group.size(); ++g) {
      if (apart(box, triangleBoxes[g])) continue;
      const Triple& t = group[g];
      // The sides of the triangle's plane the corners lie on, for all six
      // edges at once.
      int side[4];
      for (int i = 0; i < 4; ++i) {
        signed char& known = pointSides[rows[i] + g];
        if (known == kUnknownSide)
          known = static_cast<signed char>(r[i] == t[0] || r[i] == t[1] || r[i] == t[2]
                                               ? 0
                                               : sign(Orient3D(at(t[0]), at(t[1]), at(t[2]), at(r[i]))));
        side[i] = known;
      }
      for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
          if (side[i] != 0 && side[j] == -side[i] && crossesBetween(r[i], r[j], t[0], t[1], t[2])) return true;
          if (side[i] != 0 || side[j] != 0) continue;
          for (int k = 0; k < 3; ++k)
            if (crossesInPlane(r[i], r[j], t[k], t[(k + 1) % 3], offPlane[g])) return true;
        }
    }
    for (std::size_t n = 0; n < edges.size(); ++n) {
      if (apart(box, edgeBoxes[n])) continue;
      const Edge& e = edges[n];
      const int pu = edgePlaces[n].first, pw = edgePlaces[n].second;
      for (int k = 0; k < 4; ++k) {
        const int a = r[kFaceCorners[k][0]], b = r[kFaceCorners[k][1]], c = r[kFaceCorners[k][2]];
        if (e.first == a || e.first == b || e.first == c || e.second == a || e.second == b || e.second == c)
          continue;
        const int su = sideOf(pu, k);
        if (su != 0 && sideOf(pw, k) == -su && crossesBetween(e.first, e.second, a, b, c)) return true;
      }
      // An edge of the tetrahedron through an edge of the group.
      for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
          // Edges that share an end do not cross.
          if (r[i] == e.first || r[i] == e.second || r[j] == e.first || r[j] == e.second) continue;
          // Through a point of the edge i-j the group edge lies in the plane
          // of each face at that edge or passes it from one side to the other:
          // both ends strictly on one side rule it out.
          bool oneSide = false;
          for (int k = 0; k < 4 && !oneSide; ++k) {
            if (k == i || k == j) continue;
            const int su = sideOf(pu, k);
            oneSide = su != 0 && sideOf(pw, k) == su;
          }
          if (oneSide) continue;
          if (Orient3D(at(r[i]), at(r[j]), at(e.first), at(e.second)) != 0.0) continue;
          for (int o = mPointCount; o < mPointCount + 6; ++o)
            if (Orient3D(at(r[i]), at(r[j]), at(e.first), at(o)) != 0.0) {
              if (crossesInPlane(r[i], r[j], e.first, e.second, o)) return true;
              break;
            }
        }
    }
    return false;
  };
  constexpr std::size_t kMostTetrahedra = 160;
  std::vector<int> region, star;
  auto inRegion = [&](int t) { return std::find(region.begin(), region.end(), t) != region.end(); };
  {
    // The tetrahedra tested already: those cut are in the region, the others
    // need no second test (the stars of the corners overlap).
    std::vector<int> tested;
    auto cutOnce = [&](int t) {
      const auto it = std::lower_bound(tested.begin(), tested.end(), t);
      if (it != tested.end() && *it == t) return false;
      tested.insert(it, t);
      return cut(t);
    };
    for (int v : groupCorners) {
      TetrahedraAround(v, star);
      for (int t : star)
        if (!inRegion(t) && cutOnce(t)) region.push_back(t);
    }
    for (std::size_t head = 0; head < region.size(); ++head) {
      const int* r = mStore.Record(region[head]);
      for (int k = 0; k < 4; ++k) {
        const int u = r[4 + k];
        if (u >= 0 && !inRegion(u) && cutOnce(u)) region.push_back(u);
      }
      if (region.size() > kMostTetrahedra) return 0;
    }
  }
  if (region.empty()) return 0;
  // Edges inside the group and triangles of it that are faces already lie
  // inside the tetrahedra taken out, so that each side stays one polyhedron
  // around them.
  {
    std::vector<Edge> inner;
    std::set_difference(edges.begin(), edges.end(), rim.begin(), rim.end(), std::back_inserter(inner));
    auto has = [&](const int* r, int v) { return r[0] == v || r[1] == v || r[2] == v || r[3] == v; };
    for (const Edge& e : inner) {
      TetrahedraAround(e.first, star);
      for (int t : star)
        if (has(mStore.Record(t), e.second) && !inRegion(t)) region.push_back(t);
    }
    for (const Triple& t : group) {
      int found[2];
      TetrahedraOfFace(t[0], t[1], t[2], found);
      for (int u : found)
        if (u >= 0 && !inRegion(u)) region.push_back(u);
    }
    if (region.size() > kMostTetrahedra) return 0;
  }

  // The group's triangles, oriented alike within each piece joined by edges:
  // neighbours run through a shared edge in opposite directions.
  std::vector<Triple> sheet(group.size());
  std::vector<int> piece(group.size(), -1);
  int pieces = 0;
  {
    auto runs = [](const Triple& t, int a, int b) {
      return (t[0] == a && t[1] == b) || (t[1] == a && t[2] == b) || (t[2] == a && t[0] == b);
    };
    for (std::size_t seed = 0; seed < group.size(); ++seed) {
      if (piece[seed] >= 0) continue;
      sheet[seed] = group[seed];
      piece[seed] = pieces;
      for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < group.size(); ++i) {
          if (piece[i] >= 0) continue;
          for (std::size_t j = 0; j < group.size() && piece[i] < 0; ++j) {
            if (piece[j] != pieces) continue;
            const Triple& o = sheet[j];
            for (int k = 0; k < 3 && piece[i] < 0; ++k) {
              const int a = o[k], b = o[(k + 1) % 3];
              const Triple& g = group[i];
              if (std::count(g.begin(), g.end(), a) == 0 || std::count(g.begin(), g.end(), b) == 0) continue;
              const int c = g[0] != a && g[0] != b ? g[0] : g[1] != a && g[1] != b ? g[1] : g[2];
              sheet[i] = {b, a, c};
              piece[i] = pieces;
              grew = true;
            }
          }
        }
      }
      ++pieces;
    }
    for (std::size_t i = 0; i < group.size(); ++i)
      for (std::size_t j = 0; j < group.size(); ++j)
        for (int k = 0; k < 3; ++k)
          if (i != j && runs(sheet[j], sheet[i][k], sheet[i][(k + 1) % 3])) return 0;
  }

  using Face = std::array<int, 3>;
  // Fills a closed shell (faces listed with their normals inwards) by taking
  // off one tetrahedron at a time: a face and a corner of the shell that make
  // a positive tetrahedron holding no other corner, whose new edges and faces
  // cross no face and edge of the shell. Each one taken off leaves the rest
  // of the shell; the tetrahedra are appended when the shell is used up.
  auto PeelShell = [&](std::vector<Face> shell, std::vector<std::array<int, 4>>& out) {
    std::vector<std::array<int, 4>> peeled;
    // The corner set only shrinks as tetrahedra are taken off. The sides of
    // the corners to the plane of each shell face are kept in a table with a
    // row per face (rowOf follows the shell's order), filled as they are
    // needed: the above test, the containment tests and the crossings of new
    // edges ask them again and again, and a face keeps its row while it stays
    // on the shell.
    std::vector<int> columns;
    for (const Face& f : shell) columns.insert(columns.end(), f.begin(), f.end());
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    const std::size_t width = columns.size();
    auto columnOf = [&](int v) {
      return static_cast<int>(std::lower_bound(columns.begin(), columns.end(), v) - columns.begin());
    };
    std::vector<signed char> table(shell.size() * width, kUnknownSide);
    // What earlier steps learnt of a face and a corner, in the same rows:
    // what kept their tetrahedron from being taken off (kind 0: the corner in
    // column a inside it; 1: the shell edge of key a through its new face k;
    // 2: the shell face of row a crossed by its new edge from f[k]). The
    // tests are exact and a row's face never changes, so such a hindrance
    // stays one while its corner, edge or face is on the shell; the shell
    // changes little from step to step, so mostly it is.
    struct Seen {
      signed char kind = -1;
      signed char k = 0;
      int a = -1;
    };
    std::vector<Seen> seen(table.size());
    // Whether the face of a row is on the shell.
    std::vector<char> rowOnShell(shell.size(), 1);
    std::vector<int> rowOf(shell.size());
    for (std::size_t i = 0; i < rowOf.size(); ++i) rowOf[i] = static_cast<int>(i);
    // The sign of Orient3D(g[0], g[1], g[2], x) for the corner x in column c,
    // 0 for a corner of g without the predicate.
    auto sideTo = [&](const Face& g, int c) {
      const int x = columns[static_cast<std::size_t>(c)];
      return static_cast<signed char>(x == g[0] || x == g[1] || x == g[2]
                                          ? 0
                                          : sign(Orient3D(at(g[0]), at(g[1]), at(g[2]), at(x))));
    };
    auto faceSide = [&](std::size_t h, int c) {
      signed char& s = table[static_cast<std::size_t>(rowOf[h]) * width + static_cast<std::size_t>(c)];
      if (s == kUnknownSide) s = sideTo(shell[h], c);
      return static_cast<int>(s);
    };
    // The same for the three faces of the tetrahedron under test that are not
    // the shell face: row k for its face k.
    std::vector<signed char> fresh(3 * width);
    std::vector<int> edgeColumns;
    std::vector<int> across[3];
    // The shell faces at each corner and at each edge, kept up to date as
    // faces leave and join: the corners of a step are the columns still in
    // use, in order, and its edges the keys (columns lo, hi as lo * width +
    // hi, in the order of the corners) still in use, kept sorted.
    std::vector<int> uses(width, 0), edgeUses(width * width, 0), edgeKeys;
    auto edgeKey = [&](int c1, int c2) { return std::min(c1, c2) * static_cast<int>(width) + std::max(c1, c2); };
    // Also, by directed edge (from, to as from * width + to), the shell
    // faces that run it and the sum of the columns of their third corners:
    // the third corner itself when one face runs it, as on a closed shell.
    std::vector<int> runs(width * width, 0), runThirds(width * width, 0);
    auto use = [&](const Face& f, int change) {
      const int c[3] = {columnOf(f[0]), columnOf(f[1]), columnOf(f[2])};
      for (int k = 0; k < 3; ++k) {
        uses[static_cast<std::size_t>(c[k])] += change;
        const std::size_t run = static_cast<std::size_t>(c[k]) * width + static_cast<std::size_t>(c[(k + 1) % 3]);
        runs[run] += change;
        runThirds[run] += change * c[(k + 2) % 3];
        const int key = edgeKey(c[k], c[(k + 1) % 3]);
        int& count = edgeUses[static_cast<std::size_t>(key)];
        const auto place = std::lower_bound(edgeKeys.begin(), edgeKeys.end(), key);
        if (change > 0 && count++ == 0) edgeKeys.insert(place, key);
        if (change < 0 && --count == 0) edgeKeys.erase(place);
      }
    };
    for (const Face& f : shell) use(f, 1);
    std::vector<int> corners, cornerColumns;
    std::vector<Edge> shellEdges;
    for (int step = 0; step < 200 && !shell.empty(); ++step) {
      corners.clear();
      cornerColumns.clear();
      for (std::size_t c = 0; c < width; ++c)
        if (uses[c] > 0) {
          corners.push_back(columns[c]);
          cornerColumns.push_back(static_cast<int>(c));
        }
      shellEdges.clear();
      edgeColumns.clear();
      for (int key : edgeKeys) {
        const int lo = key / static_cast<int>(width), hi = key % static_cast<int>(width);
        shellEdges.push_back({columns[static_cast<std::size_t>(lo)], columns[static_cast<std::size_t>(hi)]});
        edgeColumns.insert(edgeColumns.end(), {lo, hi});
      }
      bool took = false;
      for (std::size_t fi = 0; fi < shell.size() && !took; ++fi) {
        const Face f = shell[fi];
        const int fColumns[3] = {columnOf(f[0]), columnOf(f[1]), columnOf(f[2])};
        // New face k of a tetrahedron on f, (f1, v, f2), (f2, v, f0) or
        // (v, f1, f0), is a shell face (in one of its rotations) when a shell
        // face runs the edge f2-f1, f0-f2 or f1-f0 that way with v after it:
        // the columns of the corners v for which that holds.
        const int runFrom[3] = {fColumns[2], fColumns[0], fColumns[1]};
        const int runTo[3] = {fColumns[1], fColumns[2], fColumns[0]};
        for (int k = 0; k < 3; ++k) {
          across[k].clear();
          const std::size_t run = static_cast<std::size_t>(runFrom[k]) * width + static_cast<std::size_t>(runTo[k]);
          if (runs[run] == 1) {
            across[k].push_back(runThirds[run]);
          } else if (runs[run] > 1) {
            const int from = columns[static_cast<std::size_t>(runFrom[k])];
            const int to = columns[static_cast<std::size_t>(runTo[k])];
            for (const Face& h : shell)
              for (int j = 0; j < 3; ++j)
                if (h[j] == from && h[(j + 1) % 3] == to) across[k].push_back(columnOf(h[(j + 2) % 3]));
          }
        }
        int best = -1, bestShared = -1;
        for (std::size_t vi = 0; vi < corners.size(); ++vi) {
          const int v = corners[vi], cv = cornerColumns[vi];
          if (v == f[0] || v == f[1] || v == f[2]) continue;
          const std::array<int, 4> t{{f[0], f[1], f[2], v}};
          // The corner must lie above f (its normal points away from it).
          if (faceSide(fi, cv) >= 0) continue;
          Seen& known = seen[static_cast<std::size_t>(rowOf[fi]) * width + static_cast<std::size_t>(cv)];
          // Only a corner sharing more faces with the shell than the best so
          // far can replace it: the costly clearance tests are for those.
          bool onShell[3];
          int shared = 0;
          for (int k = 0; k < 3; ++k) {
            onShell[k] = std::find(across[k].begin(), across[k].end(), cv) != across[k].end();
            if (onShell[k]) ++shared;
          }
          if (shared <= bestShared) continue;
          std::fill(fresh.begin(), fresh.end(), kUnknownSide);
          auto newFace = [&](int k) {
            return Face{t[kFaceCorners[k][0]], t[kFaceCorners[k][1]], t[kFaceCorners[k][2]]};
          };
          auto newSide = [&](int k, int c) {
            signed char& s = fresh[3 * static_cast<std::size_t>(c) + static_cast<std::size_t>(k)];
            if (s == kUnknownSide) s = sideTo(newFace(k), c);
            return static_cast<int>(s);
          };
          // Whether the corner in column c lies in the closed tetrahedron t:
          // on the inner side of all four faces (the shell face's normal
          // points away from t).
          auto holds = [&](int c) {
            return faceSide(fi, c) <= 0 && newSide(0, c) <= 0 && newSide(1, c) <= 0 && newSide(2, c) <= 0;
          };
          // Whether the shell edge u-w crosses the new face k, or the new edge
          // from f[k] to v the shell face at h.
          auto edgeThroughNewFace = [&](int k, int u, int w, int cu, int cw) {
            const Face g = newFace(k);
            if (u == g[0] || u == g[1] || u == g[2] || w == g[0] || w == g[1] || w == g[2]) return false;
            const int su = newSide(k, cu);
            return su != 0 && newSide(k, cw) == -su && crossesBetween(u, w, g[0], g[1], g[2]);
          };
          auto newEdgeThroughFace = [&](int k, std::size_t h) {
            const Face& g = shell[h];
            const int u = f[k];
            if (u == g[0] || u == g[1] || u == g[2] || v == g[0] || v == g[1] || v == g[2]) return false;
            const int su = faceSide(h, fColumns[k]);
            return su != 0 && faceSide(h, cv) == -su && crossesBetween(u, v, g[0], g[1], g[2]);
          };
          // The hindrance seen last, if it is still there; else every test,
          // each stopping at its first failure.
          bool clear = true;
          if (known.kind == 0) {
            clear = uses[static_cast<std::size_t>(known.a)] == 0;
          } else if (known.kind == 1) {
            clear = edgeUses[static_cast<std::size_t>(known.a)] == 0 || onShell[known.k];
          } else if (known.kind == 2) {
            clear = !rowOnShell[static_cast<std::size_t>(known.a)];
          }
          for (std::size_t i = 0; i < corners.size() && clear; ++i) {
            const int w = corners[i];
            if (w == f[0] || w == f[1] || w == f[2] || w == v || !holds(cornerColumns[i])) continue;
            clear = false;
            known.kind = 0;
            known.a = cornerColumns[i];
          }
          for (int k = 0; k < 3 && clear; ++k) {
            if (onShell[k]) continue;
            for (std::size_t i = 0; i < shellEdges.size() && clear; ++i)
              if (edgeThroughNewFace(k, shellEdges[i].first, shellEdges[i].second, edgeColumns[2 * i],
                                     edgeColumns[2 * i + 1])) {
                clear = false;
                known.kind = 1;
                known.k = static_cast<signed char>(k);
                known.a = edgeKeys[i];
              }
          }
          for (int k = 0; k < 3 && clear; ++k)
            for (std::size_t i = 0; i < shell.size() && clear; ++i)
              if (newEdgeThroughFace(k, i)) {
                clear = false;
                known.kind = 2;
                known.k = static_cast<signed char>(k);
                known.a = rowOf[i];
              }
          if (!clear) continue;
          best = v;
          bestShared = shared;
          if (shared == 3) break;
        }
        if (best < 0) continue;
        const std::array<int, 4> t{{f[0], f[1], f[2], best}};
        peeled.push_back(t);
        use(shell[fi], -1);
        shell.erase(shell.begin() + static_cast<std::ptrdiff_t>(fi));
        rowOnShell[static_cast<std::size_t>(rowOf[fi])] = 0;
        rowOf.erase(rowOf.begin() + static_cast<std::ptrdiff_t>(fi));
        for (int k = 0; k < 3; ++k) {
          const Face g{t[kFaceCorners[k][0]], t[kFaceCorners[k][1]], t[kFaceCorners[k][2]]};
          bool removed = false;
          for (std::size_t i = 0; i < shell.size() && !removed; ++i) {
            const Face& h = shell[i];
            if (h == g || (h[0] == g[1] && h[1] == g[2] && h[2] == g[0]) ||
                (h[0] == g[2] && h[1] == g[0] && h[2] == g[1])) {
              use(shell[i], -1);
              shell.erase(shell.begin() + static_cast<std::ptrdiff_t>(i));
              rowOnShell[static_cast<std::size_t>(rowOf[i])] = 0;
              rowOf.erase(rowOf.begin() + static_cast<std::ptrdiff_t>(i));
              removed = true;
            }
          }
          if (!removed) {
            shell.push_back({g[0], g[2], g[1]});
            use(shell.back(), 1);
            rowOf.push_back(static_cast<int>(table.size() / width));
            rowOnShell.push_back(1);
            table.resize(table.size() + width, kUnknownSide);
            seen.resize(table.size());
          }
        }
        took = true;
      }
      if (!took) return false;
    }
    if (!shell.empty()) return false;
    out.insert(out.end(), peeled.begin(), peeled.end());
    return true;
  };
  for (int round = 0; round < 8; ++round) {
    // The faces around the region, listed with their normals into it, with
    // the tetrahedra beyond them.
    std::vector<Face> faces;
    std::vector<int> beyond;
    for (int t : region) {
      const int* r = mStore.Record(t);
      for (int k = 0; k < 4; ++k) {
        const int u = r[4 + k];
        const int a = r[kFaceCorners[k][0]], b = r[kFaceCorners[k][1]], c = r[kFaceCorners[k][2]];
        if (u >= 0 && inRegion(u)) {
          const Triple f = Sorted(a, b, c);
          if (std::binary_search(kept.begin(), kept.end(), f) &&
              std::find(group.begin(), group.end(), f) == group.end() &&
              std::find(more.begin(), more.end(), f) == more.end())
            more.push_back(f);
          continue;
        }
        faces.push_back({a, b, c});
        beyond.push_back(u);
      }
    }
    if (!more.empty()) return 2;
    // The first place of a face in that list, or -1; a binary search over the
    // faces sorted with their places.
    std::vector<std::pair<Face, int>> faceOrder(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) faceOrder[i] = {faces[i], static_cast<int>(i)};
    std::sort(faceOrder.begin(), faceOrder.end());
    auto placeOf = [&](const Face& f) {
      const auto it = std::lower_bound(faceOrder.begin(), faceOrder.end(), std::make_pair(f, -1));
      return it != faceOrder.end() && it->first == f ? it->second : -1;
    };
    // The group's rim divides them into parts, at least one on each side of
    // the group.
    std::vector<std::pair<Edge, int>> faceEdges;
    for (std::size_t i = 0; i < faces.size(); ++i)
      for (int k = 0; k < 3; ++k) {
        const int a = faces[i][k], b = faces[i][(k + 1) % 3];
        faceEdges.push_back({{std::min(a, b), std::max(a, b)}, static_cast<int>(i)});
      }
    std::sort(faceEdges.begin(), faceEdges.end());
    std::vector<int> side(faces.size());
    for (std::size_t i = 0; i < side.size(); ++i) side[i] = static_cast<int>(i);
    auto top = [&](int i) {
      while (side[i] != i) i = side[i] = side[side[i]];
      return i;
    };
    // An edge of more than two of these faces (tetrahedra of the region that
    // meet only there) takes the tetrahedra around it in.
    std::size_t pinched = 0;
    for (std::size_t e = 0; e < faceEdges.size();) {
      std::size_t end = e;
      while (end < faceEdges.size() && faceEdges[end].first == faceEdges[e].first) ++end;
      if (end - e != 2) {
        const Edge& pinch = faceEdges[e].first;
        TetrahedraAround(pinch.first, star);
        for (int t : star) {
          const int* r = mStore.Record(t);
          if ((r[0] == pinch.second || r[1] == pinch.second || r[2] == pinch.second ||
               r[3] == pinch.second) &&
              !inRegion(t)) {
            region.push_back(t);
            ++pinched;
          }
        }
      } else if (!std::binary_search(rim.begin(), rim.end(), faceEdges[e].first)) {
        side[top(faceEdges[e].second)] = top(faceEdges[e + 1].second);
      }
      e = end;
    }
    if (pinched > 0) {
      if (region.size() > kMostTetrahedra) return 0;
      continue;
    }
    // Each part closed by the pieces of the group it meets, turned to meet it;
    // every triangle of the group closes two parts, from its two sides.
    std::vector<int> roots;
    for (std::size_t i = 0; i < faces.size(); ++i)
      if (std::find(roots.begin(), roots.end(), top(static_cast<int>(i))) == roots.end())
        roots.push_back(top(static_cast<int>(i)));
    if (roots.size() < 2) return 0;
    std::vector<std::vector<Face>> shells(roots.size());
    for (std::size_t i = 0; i < faces.size(); ++i)
      shells[std::find(roots.begin(), roots.end(), top(static_cast<int>(i))) - roots.begin()].push_back(
          faces[i]);
    std::vector<int> closings(group.size(), 0);
    for (std::vector<Face>& shell : shells) {
      std::vector<Edge> directed;
      for (const Face& f : shell)
        for (int k = 0; k < 3; ++k) directed.push_back({f[k], f[(k + 1) % 3]});
      std::sort(directed.begin(), directed.end());
      for (int p = 0; p < pieces; ++p) {
        int way = 0;
        for (std::size_t i = 0; i < group.size() && way == 0; ++i) {
          if (piece[i] != p) continue;
          for (int k = 0; k < 3 && way == 0; ++k) {
            const int u = sheet[i][k], w = sheet[i][(k + 1) % 3];
            if (std::binary_search(directed.begin(), directed.end(), Edge{w, u})) way = 1;
            if (std::binary_search(directed.begin(), directed.end(), Edge{u, w})) way = -1;
          }
        }
        if (way == 0) continue;
        for (std::size_t i = 0; i < group.size(); ++i) {
          if (piece[i] != p) continue;
          ++closings[i];
          shell.push_back(way > 0 ? sheet[i] : Face{sheet[i][1], sheet[i][0], sheet[i][2]});
          for (int k = 0; k < 3; ++k) directed.push_back({shell.back()[k], shell.back()[(k + 1) % 3]});
        }
      }
      std::sort(directed.begin(), directed.end());
      for (std::size_t e = 0; e < directed.size(); ++e) {
        if (e + 1 < directed.size() && directed[e] == directed[e + 1]) return 0;
        if (!std::binary_search(directed.begin(), directed.end(),
                                Edge{directed[e].second, directed[e].first}))
          return 0;
      }
    }
    if (std::count(closings.begin(), closings.end(), 2) != static_cast<long>(group.size())) return 0;
    // A corner of each part that sees every face of the part not at it; else
    // the part is taken off tetrahedron by tetrahedron.
    std::vector<std::array<int, 4>> tets;
    std::vector<int> grow;
    bool filled = true;
    for (std::size_t s = 0; s < shells.size(); ++s) {
      const std::vector<Face>& shell = shells[s];
      std::vector<int> corners;
      for (const Face& f : shell) corners.insert(corners.end(), f.begin(), f.end());
      std::sort(corners.begin(), corners.end());
      corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
      int apex = -1;
      std::vector<int> blockers, fewest;
      bool anyCandidate = false;
      for (int v : corners) {
        blockers.clear();
        bool growable = true;
        for (std::size_t i = 0; i < shell.size() && growable; ++i) {
          const Face& f = shell[i];
          if (f[0] == v || f[1] == v || f[2] == v) continue;
          if (Orient3D(at(f[1]), at(f[0]), at(f[2]), at(v)) > 0.0) continue;
          // Faces of the group or of the surface, or with nothing beyond, cannot
          // be moved away.
          const int place = placeOf(f);
          if (place < 0 || beyond[place] < 0 ||
              std::binary_search(kept.begin(), kept.end(), Sorted(f[0], f[1], f[2]))) {
            growable = false;
          } else {
            blockers.push_back(beyond[place]);
          }
        }
        if (!growable) continue;
        if (blockers.empty()) {
          apex = v;
          break;
        }
        if (!anyCandidate || blockers.size() < fewest.size()) fewest = blockers;
        anyCandidate = true;
      }
      if (apex < 0 && PeelShell(shell, tets)) continue;
      if (apex < 0) {
        filled = false;
        grow.insert(grow.end(), fewest.begin(), fewest.end());
        // No corner is blocked by movable faces only: the side takes in the
        // tetrahedra beyond all its faces, whose corners may see the group.
        if (!anyCandidate)
          for (const Face& f : shell) {
            const int place = placeOf(f);
            if (place >= 0 && beyond[place] >= 0 &&
                !std::binary_search(kept.begin(), kept.end(), Sorted(f[0], f[1], f[2])))
              grow.push_back(beyond[place]);
          }
        continue;
      }
      for (const Face& f : shell)
        if (f[0] != apex && f[1] != apex && f[2] != apex) tets.push_back({{f[0], f[1], f[2], apex}});
    }
    if (filled) {
      // The new tetrahedra must have the region's faces as their boundary:
      // every other face twice, in opposite directions.
      std::vector<std::pair<Triple, int>> own;
      auto add = [&](int a, int b, int c, int way) {
        const Triple t = Sorted(a, b, c);
        const bool even = (t[0] == a && t[1] == b) || (t[0] == b && t[1] == c) || (t[0] == c && t[1] == a);
        own.push_back({t, even ? way : -way});
      };
      for (const auto& t : tets)
        for (int k = 0; k < 4; ++k)
          add(t[kFaceCorners[k][0]], t[kFaceCorners[k][1]], t[kFaceCorners[k][2]], 1);
      for (const Face& f : faces) add(f[0], f[1], f[2], -1);
      std::sort(own.begin(), own.end());
      for (std::size_t i = 0; i < own.size();) {
        std::size_t end = i;
        int sum = 0;
        while (end < own.size() && own[end].first == own[i].first) sum += own[end++].second;
        if (sum != 0 || end - i > 3) return 0;
        i = end;
      }
      ReplaceTetrahedra(region, tets);
      return 1;
    }
    std::sort(grow.begin(), grow.end());
    grow.erase(std::unique(grow.begin(), grow.end()), grow.end());
    std::size_t added = 0;
    for (int t : grow)
      if (!inRegion(t)) {
        region.push_back(t);
        ++added;
      }
    if (added == 0 || region.size() > kMostTetrahedra) return 0;
  }
  return 0;
}

void TetMeshContext::ReplaceTetrahedra(const std::vector<int>& slots,
                                       const std::vector<std::array<int, 4>>& tets) {
  // The outer faces of the old tetrahedra with their neighbours.
  std::vector<std::pair<Triple, int>> outer;
  for (int t : slots) {
    const int* r = mStore.Record(t);
    for (int k = 0; k < 4; ++k) {
      const int u = r[4 + k];
      if (u >= 0 && std::find(slots.begin(), slots.end(), u) != slots.end()) continue;
      outer.push_back({Sorted(r[kFaceCorners[k][0]], r[kFaceCorners[k][1]], r[kFaceCorners[k][2]]), u});
    }
  }
  auto save = [&](int slot) {
    std::array<int, 8> old;
    const int* r = mStore.Record(slot);
    std::copy(r, r + 8, old.begin());
    mUndo.push_back({slot, old});
  };
  std::vector<int> target(slots.begin(), slots.end());
  while (target.size() < tets.size()) {
    int slot;
    if (!mFreeSlots.empty()) {
      slot = mFreeSlots.back();
      mFreeSlots.pop_back();
    } else {
      slot = mStore.mHighestUsed + 1;
    }
    if (slot >= mStore.GetSlotCount() && !mStore.Grow(slot + 1)) return;
    mStore.mHighestUsed = std::max(mStore.mHighestUsed, slot);
    target.push_back(slot);
  }
  for (int t : target) save(t);
  for (const auto& o : outer)
    if (o.second >= 0) save(o.second);
  for (std::size_t i = 0; i < tets.size(); ++i) {
    int* r = mStore.Record(target[i]);
    int v[4] = {tets[i][0], tets[i][1], tets[i][2], tets[i][3]};
    if (Orient3D(&Pos(v[1])->x, &Pos(v[0])->x, &Pos(v[2])->x, &Pos(v[3])->x) < 0.0) std::swap(v[0], v[1]);
    for (int k = 0; k < 4; ++k) {
      r[k] = v[k];
      r[4 + k] = -1;
      mIncident[v[k]] = target[i];
    }
  }
  for (std::size_t i = 0; i < tets.size(); ++i) {
    int* r = mStore.Record(target[i]);
    for (int k = 0; k < 4; ++k) {
      const Triple face = Sorted(r[kFaceCorners[k][0]], r[kFaceCorners[k][1]], r[kFaceCorners[k][2]]);
      int neighbour = -1;
      bool inner = false;
      for (std::size_t j = 0; j < tets.size() && !inner; ++j) {
        if (j == i) continue;
        const int m = TetFaceIndex(mStore.Record(target[j]), face[0], face[1], face[2]);
        if (m >= 0) {
          neighbour = target[j];
          inner = true;
        }
      }
      if (!inner) {
        for (const auto& o : outer)
          if (o.first == face) neighbour = o.second;
        if (neighbour >= 0) {
          int* ru = mStore.Record(neighbour);
          const int back = TetFaceIndex(ru, face[0], face[1], face[2]);
          if (back >= 0) ru[4 + back] = target[i];
        }
      }
      r[4 + k] = neighbour;
    }
  }
  for (std::size_t i = tets.size(); i < target.size(); ++i) {
    mStore.Record(target[i])[0] = -1;
    mFreeSlots.push_back(target[i]);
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
    if (!built->SetPolyhedron(mInput.GetCellCount(), triangles.data(), mInput.mPointCount, mInput.mPoints, false))
      throw tovrane::RunError("the level set of the input surface could not be built");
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
