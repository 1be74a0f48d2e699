// Normals, edges, edge checks and the feature-preserving smoothing of the
// triangle mesh.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "MeshCommon/core/MeshConstants.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/topology/TriMesh.h"

namespace {

// Smooths the mesh while holding its features, and reports edge and shape quality. BuildEdgeList
// rebuilds the links and lists the edges; EdgeDihedralCosine then needs those links and current
// stored normals, so UpdateFacetNormals runs between the two. SmoothFeaturePreserving turns the
// edge results into point classes, moves flat and curved points on a working copy, and ends with
// ImproveQuality. CheckMeshEdges counts edges from the same results, and MeshQualityReport adds
// the aspect ratios.
int CornerOf(const int* v, int point) {
  for (int k = 0; k < 3; ++k) {
    if (v[k] == point) return k;
  }
  return -1;
}

// Point classes of the smoothing.
constexpr std::uint8_t kFlat = 1;
// The order of the values matters: raise() in SmoothFeaturePreserving only goes up, so a sharp
// point can't fall back to curved, nor a boundary point to sharp.
constexpr std::uint8_t kCurved = 2;
constexpr std::uint8_t kSharp = 3;
constexpr std::uint8_t kNonManifold = 4;
constexpr std::uint8_t kBoundary = 5;

}  // namespace

void TriMesh::UpdateFacetNormals() {
  const int stored = StoredCellCount();
  mCellNormals.resize(static_cast<std::size_t>(stored));
  mCellDoubleAreas.resize(static_cast<std::size_t>(stored));
  if (!mPoints) return;
#pragma omp parallel for schedule(static)
  for (int t = 0; t < stored; ++t) {
    const int* v = GetCell(t);
    mCellDoubleAreas[t] = Point(v[0])->FacetNormal(Point(v[1]), Point(v[2]), &mCellNormals[t]);
  }
}

void TriMesh::ComputePointNormals() {
  if (mLinksStale) BuildLinks(1);
  UpdateFacetNormals();
  const int cells = GetCellCount();
  mPointNormals.assign(static_cast<std::size_t>(mPointCount), MPoint());
  for (int i = 0; i < mPointCount; ++i) {
    MPoint sum;
    ForEachLink(mCellLinks, i, [&](int t) {
      if (t >= cells || IsCellDeleted(t)) return;
      const int k = CornerOf(GetCell(t), i);
      if (k < 0) return;
      const double angle = CornerAngle(t, k);
      // Weighting by corner angle makes the result independent of how a flat face is split: two
      // corners of 45 degrees count like one of 90. Corners of 1 degree or less are left out.
      if (angle <= 1.0) return;
      sum += mCellNormals[t] * angle;
    });
    sum.Normalize();
    mPointNormals[i] = sum;
  }
}

// Edges come out as (lower, higher) point. The incidence array shares the block layout of the
// neighbour links: the edge ids of point p start at mLinkOffsets[p].
void TriMesh::BuildEdgeList(std::vector<std::pair<int, int>>& edges, std::vector<int>& incidence) {
  BuildLinks(mLinkSpare);
  edges.clear();
  edges.reserve(mNeighbourLinks.size() / 2 + 1);
  incidence.assign(mNeighbourLinks.size() + 2, kFreeSlot);
  if (BuildEdgeListFromFreshLinks(edges, incidence)) return;
  edges.clear();
  incidence.assign(mNeighbourLinks.size() + 2, kFreeSlot);
  std::vector<int> cursor(mLinkOffsets.begin(), mLinkOffsets.end() - 1);
  auto listed = [&](int point, int a, int b) {
    for (int s = mLinkOffsets[point]; s < cursor[point]; ++s) {
      const std::pair<int, int>& e = edges[incidence[s]];
      if (e.first == a && e.second == b) return true;
    }
    return false;
  };
  auto full = [&](int point) { return cursor[point] >= mLinkOffsets[point + 1]; };
  for (int i = 0; i < mPointCount; ++i) {
    for (int slot = mLinkOffsets[i]; slot < mLinkOffsets[i + 1]; ++slot) {
      const int j = mNeighbourLinks[slot];
      if (j >= kDeletedMark || j < 0) break;
      if (j == i || j >= mPointCount) continue;
      const int a = std::min(i, j), b = std::max(i, j);
      // Every edge is listed at both ends; only a block that ran full (possible
      // on badly inconsistent meshes) needs the other end's list too.
      if (listed(j, a, b) || (full(j) && listed(i, a, b))) continue;
      const int id = static_cast<int>(edges.size());
      edges.emplace_back(a, b);
      // A full block drops the id at that end, so incidence may be short there while edges still
      // holds the pair.
      if (!full(a)) incidence[cursor[a]++] = id;
      if (!full(b)) incidence[cursor[b]++] = id;
    }
  }
}

bool TriMesh::BuildEdgeListFromFreshLinks(std::vector<std::pair<int, int>>& edges, std::vector<int>& incidence) {
  // On links just built, point i meets the edge (i, j) for the first time at the
  // first entry j of its list, unless j comes before i and lists i: that decides
  // "already listed" from the neighbour array alone, without reading the edges
  // back through the incidence. It agrees with the listed test of the pass below
  // as long as no incidence block is full; the first block that fills ends this
  // pass (false; the caller starts again from cleared outputs).
  const int points = mPointCount;
  const int* offsets = mLinkOffsets.data();
  const int* links = mNeighbourLinks.data();
  std::vector<int> cursor(mLinkOffsets.begin(), mLinkOffsets.end() - 1);
  for (int i = 0; i < points; ++i) {
    const int begin = offsets[i], end = offsets[i + 1];
    for (int slot = begin; slot < end; ++slot) {
      const int j = links[slot];
      if (j >= kDeletedMark || j < 0) break;
      if (j == i || j >= points) continue;
      if (std::find(links + begin, links + slot, j) != links + slot) continue;
      if (j < i) {
        // For i = 5 and j = 2 the edge (2, 5) was already made on the turn of point 2 if 2 lists
        // 5; otherwise it is made here.
        bool listsI = false;
        for (int s = offsets[j]; s < offsets[j + 1]; ++s) {
          const int v = links[s];
          if (v >= kDeletedMark || v < 0) break;
          if (v == i) {
            listsI = true;
            break;
          }
        }
        if (listsI) continue;
      }
      const int id = static_cast<int>(edges.size());
      edges.emplace_back(std::min(i, j), std::max(i, j));
      incidence[cursor[i]++] = id;
      incidence[cursor[j]++] = id;
      // The test comes after the ids are written, so a block of 4 slots ends the pass at its
      // fourth edge, even when no more would follow.
      if (cursor[i] >= offsets[i + 1] || cursor[j] >= offsets[j + 1]) return false;
    }
  }
  return true;
}

void TriMesh::GetEdges(std::vector<std::pair<int, int>>& edges) {
  std::vector<int> incidence;
  BuildEdgeList(edges, incidence);
}

// Walks the cell list of u, so the links must be current. Callers read the edge type from the size
// of triangles: 1 is a boundary edge, 3 or more a non-manifold one.
int TriMesh::EdgeTriangles(int u, int w, std::vector<int>& triangles) const {
  triangles.clear();
  const int cells = GetCellCount();
  ForEachLink(mCellLinks, u, [&](int t) {
    if (t >= cells || IsCellDeleted(t)) return;
    const int* v = GetCell(t);
    if (v[0] == w || v[1] == w || v[2] == w) triangles.push_back(t);
  });
  return static_cast<int>(triangles.size());
}

double TriMesh::EdgeDihedralCosine(int u, int w, std::vector<int>& triangles) const {
  const int n = EdgeTriangles(u, w, triangles);
  if (n < 2) return 0.0;
  if (n == 2) {
    const double g = mCellNormals[triangles[0]].Dot(mCellNormals[triangles[1]]);
    // Consistently oriented neighbours run their shared edge in opposite directions. Two triangles
    // side by side in one plane but wound against each other have normals with cosine -1, and the
    // sign change makes it 1, as for a flat edge.
    auto wFollowsU = [&](int t) {
      const int* v = GetCell(t);
      const int k = CornerOf(v, u);
      return v[(k + 1) % 3] == w;
    };
    // Both triangles running the edge the same way: inconsistent orientation.
    return wFollowsU(triangles[0]) == wFollowsU(triangles[1]) ? -g : g;
  }
  double smallest = 1.0;
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) smallest = std::min(smallest, mCellNormals[triangles[i]].Dot(mCellNormals[triangles[j]]));
  }
  return smallest;
}

bool TriMesh::IsValidMove(int point, const MPoint* q) const {
  const int cells = GetCellCount();
  return ForEachLinkWhile(mCellLinks, point, [&](int t) {
    if (t >= cells || IsCellDeleted(t)) return true;
    const int* v = GetCell(t);
    const int k = CornerOf(v, point);
    if (k < 0) return true;
    const MPoint& s = *Point(v[(k + 1) % 3]);
    const MPoint& r = *Point(v[(k + 2) % 3]);
    MPoint n = (*q - r).Cross(s - r);
    const double length = n.Normalize();
    // The stored normals and double areas are not updated during the sweeps, so the limits hold
    // for the total drift, not for each move. A triangle stored with 2.0 may not shrink below 0.2.
    return !(mFeatureCosine > n.Dot(mCellNormals[t]) || length < 0.1 * mCellDoubleAreas[t]);
  });
}

// Tries the unsmoothed triangles around the point until one accepts the projection; if none does,
// q stays unchanged.
void TriMesh::ProjectAlongNormal(int point, MPoint* q) const {
  if (point < 0 || point >= static_cast<int>(mPointNormals.size()) || !mLocator) return;
  const double* original = mLocator->GetPoints();
  if (!original) return;
  const MPoint& normal = mPointNormals[point];
  const int cells = GetCellCount();
  ForEachLinkWhile(mCellLinks, point, [&](int t) {
    if (t >= cells || IsCellDeleted(t)) return true;
    const int* v = GetCell(t);
    const MPoint* p0 = MPoint::At(original + 3L * v[0]);
    const MPoint* p1 = MPoint::At(original + 3L * v[1]);
    const MPoint* p2 = MPoint::At(original + 3L * v[2]);
    const MPoint& n = mCellNormals[t];
    const double d = -n.Dot(*p0);
    const double tau = n.Dot(normal);
    MPoint moved = *q;
    // Slides q along the point normal onto the plane of t: from z = 0.3 above the plane z = 0,
    // with both normals along z, it moves down by 0.3. A normal nearly parallel to the plane would
    // divide by almost zero, so q is then tried as it is.
    if (std::fabs(tau) >= 1e-10) moved = *q - normal * ((n.Dot(*q) + d) / tau);
    MPoint weights;
    if (!moved.ProjectToPlane(p0, p1, p2, &weights)) return true;
    *q = moved;
    return false;
  });
}

// The point counts itself once, so at 0 with neighbours at 3 and 6 it goes to 3. It moves in
// place, so points handled later average the new position.
void TriMesh::SmoothVertex(int point, bool noProjection) {
  MPoint mean = *Point(point);
  int count = 1;
  ForEachLink(mNeighbourLinks, point, [&](int n) {
    if (n >= mPointCount) return;
    mean += *Point(n);
    ++count;
  });
  mean *= 1.0 / count;
  if (!IsValidMove(point, &mean)) return;
  if (!noProjection) ProjectAlongNormal(point, &mean);
  *Point(point) = mean;
}

void TriMesh::SmoothFeaturePreserving(double angle, double length) {
  mEdgeLengthThreshold = length;
  // This limits how far a triangle may turn and never exceeds 45 degrees, while the sharp limit
  // below never falls under 45. An angle of 30 gives 30 and 45; an angle of 60 gives 45 and 60.
  mFeatureCosine = (angle > 0.0 && angle < 45.0) ? std::cos(angle * kLibraryPi / 180.0) : kCos45;
  std::vector<std::pair<int, int>> edges;
  {
    std::vector<int> incidence;
    BuildEdgeList(edges, incidence);
  }
  UpdateFacetNormals();
  mPointClasses.assign(static_cast<std::size_t>(mPointCount), kFlat);

  // Classes from the edges: sharp beyond max(angle, 45 degrees), curved beyond 1
  // degree; boundary and non-manifold edges overwrite (the last edge decides).
  const double sharp = angle >= 45.0 ? angle * kLibraryPi / 180.0 : 0.78539815;
  const double sharpCosine = std::cos(sharp);
  const double oneDegree = std::cos(0.017453292222222222);
  std::vector<int> triangles;
  auto raise = [&](int p, std::uint8_t to) {
    if (mPointClasses[p] < to) mPointClasses[p] = to;
  };
  for (const std::pair<int, int>& e : edges) {
    const double g = EdgeDihedralCosine(e.first, e.second, triangles);
    const std::size_t n = triangles.size();
    if (n == 1) {
      mPointClasses[e.first] = mPointClasses[e.second] = kBoundary;
    } else if (n >= 3) {
      mPointClasses[e.first] = mPointClasses[e.second] = kNonManifold;
    } else if (sharpCosine > g) {
      raise(e.first, kSharp);
      raise(e.second, kSharp);
    } else if (oneDegree > g) {
      raise(e.first, kCurved);
      raise(e.second, kCurved);
    }
  }

  // The sweeps move a working copy; the locator's array keeps the unsmoothed
  // surface for the projections.
  if (mLocator && mPoints) {
    std::vector<double>& original = mLocator->PointArray();
    std::vector<double> working(original);
    mPoints = working.data();
    ComputePointNormals();
    auto sweep = [&](int i) {
      // Sharp, boundary and non-manifold points match neither case and stay in place, which is
      // what preserves the features.
      if (mPointClasses[i] == kFlat) {
        SmoothVertex(i, true);
      } else if (mPointClasses[i] == kCurved) {
        SmoothVertex(i, false);
      }
    };
    for (int i = 0; i < mPointCount; ++i) sweep(i);
    // Each move affects the points after it at once; the reverse sweep evens out the influence of
    // the index order.
    for (int i = mPointCount - 1; i >= 0; --i) sweep(i);
    // The working array is freed at the end of this block, so mPoints has to return to the
    // locator's array before that.
    mPoints = original.data();
    std::memcpy(original.data(), working.data(), original.size() * sizeof(double));
    InvalidateGeometry();
  }
  ImproveQuality(true, false);
  mPointClasses.clear();
}

int TriMesh::CheckMeshEdges(int& boundary, int& nonManifold, int& folded, double angle) {
  std::vector<std::pair<int, int>> edges;
  {
    std::vector<int> incidence;
    BuildEdgeList(edges, incidence);
  }
  UpdateFacetNormals();
  // Folded means normals more than 180 - angle degrees apart: for angle = 5 the cosine must be
  // below -0.9962, a turn of over 175 degrees.
  const double x = std::cos(angle * kLibraryPi / 180.0);
  boundary = nonManifold = folded = 0;
  std::vector<int> triangles;
  for (const std::pair<int, int>& e : edges) {
    const double g = EdgeDihedralCosine(e.first, e.second, triangles);
    const std::size_t n = triangles.size();
    if (n == 1) {
      ++boundary;
    } else if (n >= 3) {
      ++nonManifold;
    } else if (-x > g) {
      ++folded;
    }
  }
  return boundary + nonManifold + folded;
}

// The record needs room for 5 entries plus one per threshold: three edge counts, the largest
// aspect, the mean, then the threshold counts. CheckMeshEdges has to run first, since it refreshes
// the areas that AspectRatio reads.
int TriMesh::MeshQualityReport(double* record, int thresholdCount, const double* thresholds) {
  if (!record) throw MMeshNULLArgumentException(__FILE__, __LINE__, "TriMesh::MeshQualityReport");
  int boundary = 0, nonManifold = 0, folded = 0;
  const int sum = CheckMeshEdges(boundary, nonManifold, folded, 5.0);
  record[0] = boundary;
  record[1] = nonManifold;
  record[2] = folded;
  const int k = thresholds ? std::max(0, thresholdCount) : 0;
  for (int j = 0; j < k; ++j) record[5 + j] = 0.0;
  double largest = 0.0, total = 0.0;
  int triangles = 0;
  const int cells = GetCellCount();
  for (int t = 0; t < cells; ++t) {
    if (IsCellDeleted(t)) continue;
    const double a = AspectRatio(t);
    for (int j = 0; j < k; ++j) {
      // The counts are cumulative: an aspect of 12 with thresholds 5, 10 and 20 adds to the first
      // two.
      if (a >= thresholds[j]) record[5 + j] += 1.0;
    }
    largest = std::max(largest, a);
    total += a;
    ++triangles;
  }
  record[3] = largest;
  // A mesh without triangles reports a mean aspect of 0.
  record[4] = triangles > 0 ? total / triangles : 0.0;
  return sum;
}
