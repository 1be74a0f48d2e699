#include "tetmesh/refine/model/MTmGeometry.h"

#include <algorithm>
#include <cmath>

#include "tetmesh/kernel/GeometryKernel.h"
#include "tetmesh/kernel/VectorOps.h"

namespace {

using vec3::Dot;
using vec3::Distance;

constexpr double kWorstQuality = 1000000.0;

// |a - b|^2 as vec3::Distance sums it before its square root.
[[gnu::always_inline]] inline double SquaredDistance(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return Dot(d, d);
}

// |(b - a) x (c - a)|^2 as TriangleArea sums it before its square root.
// Inlined: the quality of a tetra takes four of them, which then share the
// loads and differences of their corners instead of four calls.
[[gnu::always_inline]] inline double SquaredCrossLength(const double* a, const double* b, const double* c) {
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  return Dot(n, n);
}

// The dot product of n with the normal of (a, b, p) made unit as
// TriangleNormal makes it, or 1 or -1 in its place when the raw cross
// product's dot product with n is clear of zero by far more than the
// rounding of the unit normal could move it: the same sign either way, and
// the roots and divisions only for the products near zero.
double SideSign(const double* a, const double* b, const double* p, const double* n) {
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  double side[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double squared = Dot(side, side);
  if (squared > 1e-200 && squared < 1e200) {
    const double raw = Dot(side, n);
    const double spread = std::fabs(side[0] * n[0]) + std::fabs(side[1] * n[1]) + std::fabs(side[2] * n[2]);
    if (raw > 1e-12 * spread) return 1.0;
    if (raw < -1e-12 * spread) return -1.0;
  }
  NormalizeVector(side);
  return Dot(side, n);
}

// sqrt(3/2): the height of the regular tetrahedron over its edge is sqrt(2/3),
// so this factor gives the regular tetrahedron quality 1.
constexpr double kRegularHeightFactor = 1.2247449;

}  // namespace

double CosAngleBetween(const double* a, const double* p, const double* b, const double* q) {
  double u[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  double v[3] = {q[0] - b[0], q[1] - b[1], q[2] - b[2]};
  NormalizeVector(u);
  NormalizeVector(v);
  return Dot(u, v);
}

double CosAngleAt(const double* a, const double* p, const double* b) { return CosAngleBetween(a, p, a, b); }

bool IsWithinEdgeSpan(const double* p, const double* a, const double* b) {
  const double span = Distance(a, b);
  return Distance(p, a) <= span && Distance(p, b) <= span;
}

bool IsPointInsideTriangle(const double* p, const double* a, const double* b, const double* c, const double* n) {
  // The signs of the unit side normals' products (SideSign), tested as the
  // products themselves would be.
  if (SideSign(a, b, p, n) < 0.0) return false;
  if (SideSign(b, c, p, n) < 0.0) return false;
  return SideSign(c, a, p, n) >= 0.0;
}

double TetraQualityAndVolume(const double* a, const double* b, const double* c, const double* d, double* volume) {
  const double ad[3] = {a[0] - d[0], a[1] - d[1], a[2] - d[2]};
  const double bd[3] = {b[0] - d[0], b[1] - d[1], b[2] - d[2]};
  const double cd[3] = {c[0] - d[0], c[1] - d[1], c[2] - d[2]};
  const double cross[3] = {bd[1] * cd[2] - bd[2] * cd[1], bd[2] * cd[0] - bd[0] * cd[2],
                           bd[0] * cd[1] - bd[1] * cd[0]};
  const double v = Dot(ad, cross) / 6.0;
  *volume = v;
  if (v == 0.0) return kWorstQuality;
  // The square root (and the halving) keep the order of their arguments, so
  // the largest length is the root of the largest square: two roots in place
  // of ten, with the same value.
  const double longest = std::sqrt(std::max({SquaredDistance(a, b), SquaredDistance(a, c), SquaredDistance(a, d),
                                             SquaredDistance(b, c), SquaredDistance(b, d), SquaredDistance(c, d)}));
  const double largestFace =
      0.5 * std::sqrt(std::max({SquaredCrossLength(a, b, c), SquaredCrossLength(a, b, d), SquaredCrossLength(a, c, d),
                                SquaredCrossLength(b, c, d)}));
  const double height = 3.0 * std::fabs(v) / largestFace;
  if (!(height > 0.0)) return kWorstQuality;
  return std::min(longest / (kRegularHeightFactor * height), kWorstQuality);
}
