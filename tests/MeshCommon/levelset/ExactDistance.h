/*
 * Gives the tests brute-force distances and an inside test for a triangle surface, with plain
 * double arithmetic and no search structure. SurfaceDistance takes each triangle in turn, fetches
 * its corners and measures to the closest point on it, so one query costs time linear in the
 * triangle count. The distance carries no sign; InsideConvex supplies the side separately, and
 * only for convex input.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "tests/MeshCommon/TestSurfaces.h"

// Reference distances for the level-set tests, computed without the library.
using Vec3 = std::array<double, 3>;

inline Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 AddScaled(const Vec3& a, const Vec3& d, double s) { return {a[0] + s * d[0], a[1] + s * d[1], a[2] + s * d[2]}; }
inline double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Closest point of triangle abc to p by Voronoi regions of the vertices, edges
// and face.
inline Vec3 ClosestOnTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = Sub(b, a), ac = Sub(c, a), ap = Sub(p, a);
  const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const Vec3 bp = Sub(p, b);
  const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  // d1 - d3 equals ab·ab, so the quotient is the fraction of the way from a to b. With a =
  // (0,0,0), b = (4,0,0), c = (0,4,0) and p = (1,-1,0), d1 = 4 and d3 = -12 give 4/16 = 0.25, the
  // point (1,0,0).
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return AddScaled(a, ab, d1 / (d1 - d3));
  const Vec3 cp = Sub(p, c);
  const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return AddScaled(a, ac, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return AddScaled(b, Sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
  // Every vertex and edge region has been ruled out by now, so p projects into the face; vb and vc
  // over the sum weigh b and c, and a gets the rest.
  const double denom = 1.0 / (va + vb + vc);
  return AddScaled(AddScaled(a, ab, vb * denom), ac, vc * denom);
}

inline Vec3 Corner(const TestSurface& s, int t, int k) {
  const int v = s.triangles[3 * t + k];
  return {s.points[3 * v], s.points[3 * v + 1], s.points[3 * v + 2]};
}

inline double TriangleDistance(const TestSurface& s, int t, const Vec3& p) {
  const Vec3 q = ClosestOnTriangle(p, Corner(s, t, 0), Corner(s, t, 1), Corner(s, t, 2));
  return std::sqrt(Dot(Sub(p, q), Sub(p, q)));
}

// Unsigned distance from p to the surface.
inline double SurfaceDistance(const TestSurface& s, const Vec3& p) {
  // A surface without triangles returns this largest double.
  double best = std::numeric_limits<double>::max();
  for (int t = 0; t < s.TriangleCount(); ++t) best = std::min(best, TriangleDistance(s, t, p));
  return best;
}

// Whether p lies inside a convex closed surface: behind every triangle's plane
// (outward normals).
inline bool InsideConvex(const TestSurface& s, const Vec3& p) {
  for (int t = 0; t < s.TriangleCount(); ++t) {
    const Vec3 a = Corner(s, t, 0);
    const Vec3 n = Cross(Sub(Corner(s, t, 1), a), Sub(Corner(s, t, 2), a));
    // Only the sign matters, so n stays unnormalised; a point exactly on a plane gives 0 and
    // counts as inside.
    if (Dot(n, Sub(p, a)) > 0) return false;
  }
  return true;
}
