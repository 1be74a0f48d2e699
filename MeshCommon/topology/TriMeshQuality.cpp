// Quality pass of the triangle mesh: edge flips of needles and caps, collapses of
// slivers and removal of flat low-valence vertices.
#include <algorithm>
#include <cmath>

#include "MeshCommon/topology/TriMesh.h"

namespace {

// Improves triangle shape by edge flips and collapses, pass by pass. In ImproveQuality each pass
// refreshes the normals, lets QualityMove propose a move per triangle in parallel, and then has
// ApplyQualityMoves carry the proposals out one after another, since every move edits shared
// corners and links. Shape is the longest edge squared over the double area, with 1e10 for zero
// area. Links gone stale in one pass are rebuilt before the next proposals. TryFlipOrCollapse
// works apart from these passes, on one pair.
constexpr double kDegenerateAspect = 1e10;
// cos 30 degrees: the fixed limit for collapsing a sliver after a refused flip.
constexpr double kCos30 = 0.8660254037844386;
constexpr std::uint8_t kBoundary = 5;

// Corner k's opposite edge (u, w), taken with its points in this order.
void OppositeEdge(const int* v, int k, int& u, int& w) {
  // Corner 0 gives (v[2], v[1]), corner 1 (v[0], v[2]) and corner 2 (v[1], v[0]).
  // EdgeLengthsSquared numbers its lengths the same way, so the index of a length also finds its
  // edge.
  static constexpr int kFirst[3] = {2, 0, 1};
  static constexpr int kSecond[3] = {1, 2, 0};
  u = v[kFirst[k]];
  w = v[kSecond[k]];
}

bool HasCorner(const int* v, int point) { return v[0] == point || v[1] == point || v[2] == point; }

bool HasRepeatedCorner(const int* v) { return v[0] == v[1] || v[1] == v[2] || v[0] == v[2]; }

}  // namespace

// Uses the stored double area if there is one, so the normals must be updated after points move.
// An equilateral triangle of side 1 gives 1 / 0.866 = 1.155.
double TriMesh::AspectRatio(int cell) const {
  MPoint l;
  EdgeLengthsSquared(cell, &l);
  const double longest = std::max(l.x, std::max(l.y, l.z));
  double area;
  if (cell < static_cast<int>(mCellDoubleAreas.size())) {
    area = mCellDoubleAreas[cell];
  } else {
    const int* v = GetCell(cell);
    MPoint n;
    area = Point(v[0])->FacetNormal(Point(v[1]), Point(v[2]), &n);
  }
  return area > 0.0 ? longest / area : kDegenerateAspect;
}

// Accepts the edge only if the triangles run it in opposite directions, a from g to e and b from e
// to g. For a = (0, 1, 2) and b = (0, 2, 3) the result is e = 0, f = 1, g = 2, m = 3.
bool TriMesh::FindSharedEdge(int a, int b, int& e, int& f, int& g, int& m) const {
  const int* av = GetCell(a);
  const int* bv = GetCell(b);
  // Deleted triangles (and ones with a repeated corner) share nothing.
  if (a == b || HasRepeatedCorner(av) || HasRepeatedCorner(bv)) return false;
  for (int r = 0; r < 3; ++r) {
    e = av[r];
    f = av[(r + 1) % 3];
    g = av[(r + 2) % 3];
    for (int j = 0; j < 3; ++j) {
      if (bv[j] == e && bv[(j + 1) % 3] == g) {
        m = bv[(j + 2) % 3];
        return true;
      }
    }
  }
  return false;
}

// Turns a from (e, f, g) into (m, e, f) and b from (e, g, m) into (f, g, m), which keeps the
// winding. An existing edge f-m refuses the flip, as two more triangles would meet on it.
bool TriMesh::FlipEdge(int a, int b, int e, int f, int g, int m) {
  if (f == m || HasEdge(f, m)) return false;
  const bool linked = !mNeighbourLinks.empty();
  // All four appends must fit before anything changes, so the links never hold
  // half a flip; without room the flip waits for the next rebuild.
  if (linked && (!CanAppendLinkEntry(mCellLinks, m) || !CanAppendLinkEntry(mCellLinks, f) ||
                 !CanAppendLinkEntry(mNeighbourLinks, f) || !CanAppendLinkEntry(mNeighbourLinks, m))) {
    mLinksStale = 1;
    return false;
  }
  int* av = GetCell(a);
  int* bv = GetCell(b);
  av[0] = m;
  av[1] = e;
  av[2] = f;
  bv[0] = f;
  bv[1] = g;
  bv[2] = m;
  if (linked) {
    RemoveCellLink(a, g);
    RemoveCellLink(b, e);
    AddCellLink(m, a);
    AddCellLink(f, b);
    RemoveNeighbour(e, g);
    RemoveNeighbour(g, e);
    AddNeighbour(f, m);
    AddNeighbour(m, f);
  } else {
    mLinksStale = 1;
  }
  // Later checks of this pass compare against the stored normals: keep them true.
  for (int t : {a, b}) {
    if (t < static_cast<int>(mCellNormals.size()) && t < static_cast<int>(mCellDoubleAreas.size())) {
      const int* v = GetCell(t);
      mCellDoubleAreas[t] = Point(v[0])->FacetNormal(Point(v[1]), Point(v[2]), &mCellNormals[t]);
    }
  }
  InvalidateGeometry();
  return true;
}

bool TriMesh::TryFlip(int a, int b, double qa, double qb) {
  int e, f, g, m;
  if (!FindSharedEdge(a, b, e, f, g, m) || f == m) return false;
  const MPoint& pe = *Point(e);
  const MPoint& pf = *Point(f);
  const MPoint& pg = *Point(g);
  const MPoint& pm = *Point(m);
  const double diagonal = (pf - pm).LengthSquared();
  const double worstNow = std::max(qa, qb);
  const MPoint n1 = (pe - pm).Cross(pf - pm);
  const MPoint n2 = (pg - pf).Cross(pm - pf);
  double worstAfter;
  if (qa + qb > 1.9e10) {
    // Both degenerate: the shorter diagonal wins.
    worstAfter = diagonal < (pe - pg).LengthSquared() ? 0.5 * kDegenerateAspect : kDegenerateAspect;
  } else {
    const double l1 = n1.Length();
    const double l2 = n2.Length();
    const double q1 = l1 > 0.0 ? std::max((pe - pf).LengthSquared(), std::max(diagonal, (pm - pe).LengthSquared())) / l1
                               : kDegenerateAspect;
    const double q2 = l2 > 0.0 ? std::max((pg - pf).LengthSquared(), std::max(diagonal, (pm - pg).LengthSquared())) / l2
                               : kDegenerateAspect;
    worstAfter = std::max(q1, q2);
  }
  // The worse aspect must drop by over 1 percent, say from 10 to below 9.9, so near ties don't
  // flip back and forth. The negated test also refuses NaN.
  if (!(worstAfter < 0.99 * worstNow)) return false;
  // A flip across a non-convex corner would turn a new triangle against the pair.
  MPoint na = (pf - pe).Cross(pg - pe);
  MPoint nb = (pg - pe).Cross(pm - pe);
  na.Normalize();
  nb.Normalize();
  const MPoint facing = na + nb;
  if (facing.LengthSquared() > 0.0 && (n1.Dot(facing) < 0.0 || n2.Dot(facing) < 0.0)) return false;
  return FlipEdge(a, b, e, f, g, m);
}

bool TriMesh::CollapseShortestEdge(int cell) {
  const int* v = GetCell(cell);
  MPoint l;
  EdgeLengthsSquared(cell, &l);
  int k = 0;
  if (l.y < l.x) k = 1;
  if (l.z < (k == 0 ? l.x : l.y)) k = 2;
  int u, w;
  OppositeEdge(v, k, u, w);
  if (u == w) return false;
  if (!mNeighbourLinks.empty() && (IsPointDeleted(u) || IsPointDeleted(w))) return false;
  const int classes = static_cast<int>(mPointClasses.size());
  if (u < classes && w < classes && (mPointClasses[u] == kBoundary || mPointClasses[w] == kBoundary)) {
    mPointClasses[u] = mPointClasses[w] = kBoundary;
  }
  MPoint target = *Point(u);
  // A positive value wins over zero: 2 and 0 become 2 and 2, with the target at the point that had
  // the 2. Pairs such as 0 and 0 or 2 and 3 keep their values and meet at the midpoint.
  if (mPointCount > 0 && static_cast<int>(mPointValues.size()) >= mPointCount) {
    double& vu = mPointValues[u];
    double& vw = mPointValues[w];
    if (vu > 0.0 && vw == 0.0) {
      vw = vu;
    } else if (vw > 0.0 && vu == 0.0) {
      vu = vw;
      target = *Point(w);
    } else {
      target = (*Point(u) + *Point(w)) * 0.5;
    }
  }
  return CollapseEdge(u, w, &target, true);
}

// True can also mean that nothing was done: a pair with a value of zero or more at e or g is left
// as it is.
bool TriMesh::TryFlipOrCollapse(int a, int b) {
  if (mPointCount <= 0 || static_cast<int>(mPointValues.size()) < mPointCount) return false;
  int e, f, g, m;
  if (!FindSharedEdge(a, b, e, f, g, m)) return false;
  if (e == f || e == g || f == g || g == m || e == m) return false;
  if (mPointValues[e] >= 0.0 || mPointValues[g] >= 0.0) return true;
  auto angleAt = [&](int cell, int point) {
    const int* v = GetCell(cell);
    for (int k = 0; k < 3; ++k) {
      if (v[k] == point) return CornerAngle(cell, k);
    }
    return 0.0;
  };
  const double atE = angleAt(a, e) + angleAt(b, e);
  const double atG = angleAt(a, g) + angleAt(b, g);
  if (atE < 150.0 && atG < 170.0 && FlipEdge(a, b, e, f, g, m)) return true;
  // The shortest side of the quadrilateral (m, e, f, g) and its two tries:
  // (keep, remove, position of).
  const int side[4][2] = {{m, e}, {e, f}, {f, g}, {g, m}};
  // The first try merges the shortest side, the second another side if the first is refused. Each
  // target is m or f, the corners off the shared edge.
  const int tries[4][2][3] = {{{m, e, m}, {f, e, f}},
                              {{f, e, f}, {m, e, m}},
                              {{f, g, f}, {m, g, m}},
                              {{m, g, m}, {g, f, f}}};
  int shortest = 0;
  double best = (*Point(side[0][0]) - *Point(side[0][1])).LengthSquared();
  for (int s = 1; s < 4; ++s) {
    const double d = (*Point(side[s][0]) - *Point(side[s][1])).LengthSquared();
    if (d < best) {
      best = d;
      shortest = s;
    }
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int* t = tries[shortest][attempt];
    const MPoint target = *Point(t[2]);
    const bool done = CollapseEdge(t[0], t[1], &target, false);
    if (done || attempt == 1) return done;
  }
  return false;
}

void TriMesh::MarkBoundaryPointClasses() {
  std::vector<int> triangles;
  for (int p = 0; p < mPointCount; ++p) {
    ForEachLink(mNeighbourLinks, p, [&](int n) {
      if (n >= mPointCount || n == p) return;
      if (EdgeTriangles(p, n, triangles) == 1) mPointClasses[p] = mPointClasses[n] = kBoundary;
    });
  }
}

void TriMesh::RemoveLowValencePoints() {
  const bool linked = !mNeighbourLinks.empty();
  const int cells = GetCellCount();
  for (int p = 0; p < mPointCount; ++p) {
    if (IsPointDeleted(p)) continue;
    int count = 0;
    int first = -1;
    ForEachLink(mNeighbourLinks, p, [&](int n) {
      ++count;
      if (first < 0 && n < mPointCount && (!linked || !IsPointDeleted(n))) first = n;
    });
    if (count < 1 || count > 3) continue;
    if (p < static_cast<int>(mPointClasses.size()) && mPointClasses[p] == kBoundary) continue;
    if (count == 3) {
      double sum = 0.0;
      ForEachLink(mCellLinks, p, [&](int t) {
        if (t >= cells || IsCellDeleted(t)) return;
        const int* v = GetCell(t);
        for (int k = 0; k < 3; ++k) {
          if (v[k] == p) sum += CornerAngle(t, k);
        }
      });
      // Around a flat point the corner angles add up to 360 degrees. The tip of a regular
      // tetrahedron has 3 * 60 = 180 and stays, since merging it away would cut off a real peak.
      if (sum < 300.0) continue;
    }
    if (first < 0) continue;
    const MPoint target = *Point(first);
    // CollapseEdgeTo keeps the lower index whatever the argument order: for p = 4 and first = 9,
    // point 4 survives, but at the position of 9.
    CollapseEdgeTo(first, p, &target, true);
  }
}

void TriMesh::ImproveQuality(bool allowCollapses, bool forceFlips) {
  if (allowCollapses) mPointClasses.assign(static_cast<std::size_t>(mPointCount), 0);
  BuildLinks(2);
  // Points on open boundaries keep their place: they are never merged away as
  // low-valence points.
  if (allowCollapses) MarkBoundaryPointClasses();
  const double tau2 = mEdgeLengthThreshold * mEdgeLengthThreshold;
  std::vector<double> q;
  std::vector<int> candidate;
  int iteration = 0;
  int limit = 10;
  for (;;) {
    if (mLinksStale) BuildLinks(2);
    UpdateFacetNormals();
    const int cells = GetCellCount();
    q.assign(static_cast<std::size_t>(cells), 1.0);
    candidate.assign(static_cast<std::size_t>(cells), -1);
    const int deletedBefore = mDeletedPointCount;
    double largest = 0.0;

#pragma omp parallel for schedule(static) reduction(max : largest)
    for (int t = 0; t < cells; ++t) {
      if (HasRepeatedCorner(GetCell(t))) continue;
      // Each iteration writes just its own q[t] and candidate[t] and reads shared links and
      // normals, so no move may be applied inside this loop.
      candidate[t] = QualityMove(t, cells, tau2, forceFlips, &q[t]);
      largest = std::max(largest, q[t]);
    }

    const int flips = ApplyQualityMoves(allowCollapses, cells, q, candidate);
    if (allowCollapses && mDeletedPointCount > deletedBefore) RemoveLowValencePoints();
    ++iteration;
    if (allowCollapses && mDeletedPointCount > 0 && mLinksStale) {
      Compact(false);
      UpdateFacetNormals();
    }
    // If the pass began with a nearly zero-area triangle, the limit grows along with the iteration
    // count, from 10 up to 100. A pass with fewer than two flips ends the loop regardless.
    if (largest > 9e9 && limit < 100) ++limit;
    if (!(flips > 1 && iteration < limit)) break;
  }
  if (allowCollapses && mDeletedPointCount > 0) Compact(false);
}

// Returns the neighbour to flip with (0 or more), -1 for no move, or -10 to -12 for a collapse.
int TriMesh::QualityMove(int t, int cells, double tau2, bool forceFlips, double* aspect) {
  const int* v = GetCell(t);
  MPoint lengths;
  EdgeLengthsSquared(t, &lengths);
  const double l[3] = {lengths.x, lengths.y, lengths.z};
  int k = 0;
  if (l[1] > l[k]) k = 1;
  if (l[2] > l[k]) k = 2;
  const double d = l[k];
  const double area = mCellDoubleAreas[t];
  // The double area is the longest edge times its height, so qt is edge over height and d / (qt *
  // qt) below is the squared height. With d = 4 and area = 0.2, qt is 20 and 4 / 400 = 0.01, a
  // height of 0.1.
  const double qt = area > 0.0 ? d / area : kDegenerateAspect;
  *aspect = qt;
  if (qt <= 3.0) return -1;
  int u, w;
  OppositeEdge(v, k, u, w);
  int s = -1;
  ForEachLinkWhile(mCellLinks, u, [&](int h) {
    if (h == t || h >= cells || HasRepeatedCorner(GetCell(h)) || !HasCorner(GetCell(h), w)) return true;
    s = h;
    return false;
  });
  double beta = 0.0;
  if (s >= 0) {
    const int* sv = GetCell(s);
    for (int j = 0; j < 3; ++j) {
      if (sv[j] != u && sv[j] != w) beta = CornerAngle(s, j);
    }
  }
  const double alpha = AngleFromSquaredSides(d, l[(k + 1) % 3], l[(k + 2) % 3]);
  // By the Delaunay criterion, opposite angles of more than 180 degrees together favour the other
  // diagonal.
  if (s >= 0 && alpha + beta > 180.0) {
    const double F = std::fabs(mCellNormals[t].Dot(mCellNormals[s]));
    const bool forced = forceFlips && qt > 20.0;
    if (F > mFeatureCosine || forced) {
      // Heights of the two triangles over the shared edge and the radius of
      // the circle through their ends in the cross-section.
      const double G = std::sqrt(d);
      const double I = mCellDoubleAreas[s] / G;
      const double J = area / G;
      const double K = I * I + J * J + 2.0 * I * J * F;
      const double L = std::sqrt(K);
      const double M = std::sqrt((I - J + L) * (I + J + L) * (J - I + L) * (I + J - L));
      // M is four times the area of the triangle with sides I, J and L (Heron's formula), so M /
      // (2L) is the distance from the shared edge to the line joining the apexes, which is how far
      // the flip shifts the surface. I = J = 1 and F = 0.82 give K = 3.64 and a distance of 0.3.
      if (mEdgeLengthThreshold > M / (2.0 * L) || forced) return s;
    } else {
      // Across a crease the test is the distance of t's apex from the plane of s, its height times
      // the sine of the crease: height 0.2 and F = 0.6 give 0.2 * 0.8 = 0.16.
      if (qt <= mAspectLimit) return -1;
      if (tau2 > (1.0 - F * F) * d / (qt * qt)) return s;
    }
  }
  // Collapse test: a sliver whose height over its longest edge is below the
  // edge-length threshold.
  if (qt > mAspectLimit && tau2 > d / (qt * qt)) return -10 - k;
  return -1;
}

// Returns the number of flips; collapses do not count, so they alone do not start another pass.
int TriMesh::ApplyQualityMoves(bool allowCollapses, int cells, std::vector<double>& q, std::vector<int>& candidate) {
  int flips = 0;
  for (int t = 0; t < cells; ++t) {
    // A triangle removed by an earlier collapse of this pass has no move left.
    if (IsCellDeleted(t)) continue;
    const int s = candidate[t];
    if (s >= 0 && s != t && candidate[s] != s) {
      if (TryFlip(t, s, q[t], q[s])) {
        // A flipped pair points to itself, so neither triangle moves by its old proposal or serves
        // as a partner again in this pass; their entries in q are outdated.
        candidate[s] = s;
        candidate[t] = t;
        ++flips;
      } else if (allowCollapses && q[t] > mAspectLimit && candidate[t] >= 0) {
        if (q[t] >= kDegenerateAspect || std::fabs(mCellNormals[t].Dot(mCellNormals[candidate[t]])) > kCos30) {
          if (CollapseShortestEdge(t)) {
            q[candidate[t]] = 1.0;
            q[t] = 1.0;
          }
        }
      }
    } else if (allowCollapses && q[t] > mAspectLimit && s <= -10) {
      if (CollapseShortestEdge(t)) q[t] = 1.0;
    }
  }
  return flips;
}
