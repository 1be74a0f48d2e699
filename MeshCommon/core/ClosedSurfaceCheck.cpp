/*
 * Judges whether a triangle list encloses a volume from its edges first and its signed volume
 * second. Triangle sides become directed edges that are sorted, so the sides lying on one
 * undirected edge form a run whose length and directions show whether the surface is closed and
 * consistent. The volume is summed only once the edges pass, and its sign separates outward from
 * inward. The first failed test ends the check and leaves its count in the result, which Describe
 * puts into words.
 */
#include "MeshCommon/core/ClosedSurfaceCheck.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace {

// One directed edge per triangle side, sorted so that both directions of an
// undirected edge sit next to each other.
struct DirectedEdge {
  std::int64_t low;
  std::int64_t high;
  bool forward;  // runs low -> high
  bool operator<(const DirectedEdge& o) const {
    return low != o.low ? low < o.low : high != o.high ? high < o.high : forward < o.forward;
  }
};

// Six times the signed volume of the tetrahedron (origin, a, b, c).
double SignedVolume6(const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c) {
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

}  // namespace

ClosedSurfaceCheck CheckClosedSurface(const std::vector<std::array<double, 3>>& points,
                                      const std::vector<std::array<std::int64_t, 3>>& triangles) {
  ClosedSurfaceCheck result;
  const auto pointCount = static_cast<std::int64_t>(points.size());
  std::vector<DirectedEdge> edges;
  edges.reserve(triangles.size() * 3);
  for (const auto& t : triangles) {
    // The range test precedes the test for repeated points, so (-1, -1, 2) counts as a bad
    // triangle instead of being passed over. The scan goes on after a hit so that the count covers
    // the whole list.
    if (std::any_of(t.begin(), t.end(), [&](std::int64_t i) { return i < 0 || i >= pointCount; })) {
      ++result.count;
      continue;
    }
    if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) continue;
    for (int k = 0; k < 3; ++k) {
      const std::int64_t from = t[k];
      const std::int64_t to = t[(k + 1) % 3];
      // Triangle (5, 2, 7) gives {2, 5, false}, {2, 7, true} and {5, 7, false}.
      edges.push_back({std::min(from, to), std::max(from, to), from < to});
    }
  }
  // Returning here lets the volume loop further down index the points without a range test.
  if (result.count > 0) {
    result.fault = SurfaceFault::kBadPointIndex;
    return result;
  }
  // Also reached when the list has triangles but each of them repeats a point.
  if (edges.empty()) {
    result.fault = SurfaceFault::kNoTriangles;
    return result;
  }
  std::sort(edges.begin(), edges.end());

  // Per undirected edge: how many triangles use it and in which directions.
  std::int64_t open = 0;
  std::int64_t nonManifold = 0;
  std::int64_t sameWay = 0;
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i;
    int forward = 0;
    while (j < edges.size() && edges[j].low == edges[i].low && edges[j].high == edges[i].high) {
      forward += edges[j].forward ? 1 : 0;
      ++j;
    }
    const std::size_t uses = j - i;
    if (uses == 1) ++open;
    if (uses > 2) ++nonManifold;
    // Two triangles that agree run their edge once each way, so forward is 1; 0 or 2 means both
    // run it the same way.
    if (uses == 2 && forward != 1) ++sameWay;
    i = j;
  }
  if (open > 0) {
    result.fault = SurfaceFault::kOpenEdges;
    result.count = open;
    return result;
  }
  if (nonManifold > 0) {
    result.fault = SurfaceFault::kNonManifoldEdges;
    result.count = nonManifold;
    return result;
  }
  if (sameWay > 0) {
    result.fault = SurfaceFault::kInconsistentOrientation;
    result.count = sameWay;
    return result;
  }

  // The volume is summed about the centroid of the points: far from the origin
  // the products would otherwise lose the digits that decide the sign.
  std::array<double, 3> centre{0.0, 0.0, 0.0};
  for (const auto& p : points) {
    for (int a = 0; a < 3; ++a) centre[a] += p[a] / static_cast<double>(points.size());
  }
  auto relative = [&](std::int64_t i) {
    const auto& p = points[static_cast<std::size_t>(i)];
    return std::array<double, 3>{p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
  };
  // On a closed surface the sum does not depend on the reference point, so moving it to the
  // centroid changes only the rounding.
  double volume6 = 0.0;
  for (const auto& t : triangles) {
    volume6 += SignedVolume6(relative(t[0]), relative(t[1]), relative(t[2]));
  }
  result.volume = volume6 / 6.0;
  // Written as a negation so that a NaN volume fails along with zero and negative ones.
  if (!(result.volume > 0.0)) result.fault = SurfaceFault::kInwardOrientation;
  return result;
}

std::string ClosedSurfaceCheck::Describe() const {
  const bool one = count == 1;
  std::ostringstream text;
  switch (fault) {
    case SurfaceFault::kNone:
      text << "closed surface, enclosed volume " << volume;
      break;
    case SurfaceFault::kNoTriangles:
      text << "no triangles";
      break;
    case SurfaceFault::kBadPointIndex:
      text << count << (one ? " triangle names" : " triangles name") << " a point that does not exist";
      break;
    case SurfaceFault::kOpenEdges:
      text << count << (one ? " open edge" : " open edges") << " (edges of one triangle only)";
      break;
    case SurfaceFault::kNonManifoldEdges:
      text << count << (one ? " non-manifold edge" : " non-manifold edges") << " (edges of more than two triangles)";
      break;
    case SurfaceFault::kInconsistentOrientation:
      text << count << (one ? " edge runs" : " edges run")
           << " the same way in both triangles that share it (inconsistent orientation)";
      break;
    case SurfaceFault::kInwardOrientation:
      text << "inward orientation (enclosed volume " << volume << " is not positive)";
      break;
  }
  return text.str();
}
