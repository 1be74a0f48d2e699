/*
 * Measures and places points, triangles and lines for the meshers, holding no state between calls.
 * The angle and line-projection routines take lengths the caller already has, and thin forms
 * compute those lengths and forward to them. The edge test joins the two: distance to the line
 * first, then direction along it. Line intersection turns a projected distance and an angle into a
 * step along the second line, and the closest-points routine flattens a skew pair into a plane
 * before intersecting.
 */
#include "tetmesh/kernel/GeometryKernel.h"

#include <cmath>

#include "tetmesh/kernel/VectorOps.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// 135 degrees.
constexpr double kWideCornerAngle = 2.356194490192345;

using vec3::Copy;
using vec3::Cross;
using vec3::Distance;
using vec3::Dot;
using vec3::Length;
using vec3::Sub;

}  // namespace

double TriangleArea(const double* a, const double* b, const double* c) {
  double u[3], v[3], n[3];
  Sub(b, a, u);
  Sub(c, a, v);
  Cross(u, v, n);
  return 0.5 * Length(n);
}

double TriangleShapeRatio(const double* a, const double* b, const double* c) {
  double e[3];
  Sub(b, a, e);
  double longest = Dot(e, e);
  Sub(c, b, e);
  longest = std::fmax(longest, Dot(e, e));
  Sub(a, c, e);
  longest = std::fmax(longest, Dot(e, e));
  const double area = TriangleArea(a, b, c);
  // A right triangle with sides 3, 4 and 5 has longest = 25 and area = 6, giving 25 / 12, about
  // 2.08.
  if (area > 0.0) return longest / (2.0 * area);
  // A not-a-number area also fails the test above, so it is separated here from a true zero area.
  if (std::isnan(area)) return -1.0;
  return 100000.0;
}

double VectorAngleWithLengths(const double* u, const double* v, double lengthU, double lengthV) {
  double g = Dot(u, v);
  // A not-a-number g takes this branch too (it compares unequal to 0).
  if (g != 0.0) {
    g /= lengthU;
    g /= lengthV;
    // Rounding can push the cosine of nearly parallel vectors slightly past 1 or -1, where acos
    // would return not-a-number.
    if (g >= 1.0) return 0.0;
    if (g <= -1.0) return kPi;
  }
  return std::acos(g);
}

double VectorAngle(const double* u, const double* v) { return VectorAngleWithLengths(u, v, Length(u), Length(v)); }

double ProjectPointToLineWithLengths(const double* p, const double* a, const double* b, double pa, double pb,
                                     double* q, double tol) {
  // The comparison is strict, so tol = 0 never snaps, even for a point equal to b.
  if (tol > pb) {
    Copy(b, q);
    return 0.0;
  }
  if (tol > pa) {
    Copy(a, q);
    return 0.0;
  }
  double d[3], w[3];
  Sub(b, a, d);
  Sub(p, a, w);
  const double lineLength = Length(d);
  const double r = pa;
  // The signed length of w's projection on d. For p = a (reachable only with
  // tol = 0) the projection is 0, where the quotient would be 0 / 0.
  const double s = r > 0.0 ? r * (Dot(d, w) / r / lineLength) : 0.0;
  // The direction d / L, or d itself for a zero-length line.
  const double divisor = lineLength > 0.0 ? lineLength : 1.0;
  q[0] = a[0] + d[0] / divisor * s;
  q[1] = a[1] + d[1] / divisor * s;
  q[2] = a[2] + d[2] / divisor * s;
  // p is read again after q is written, so q must not be the same array as p; the result would
  // then be 0.
  return Distance(p, q);
}

double ProjectPointToLine(const double* p, const double* a, const double* b, double* q, double tol) {
  return ProjectPointToLineWithLengths(p, a, b, Distance(p, a), Distance(p, b), q, tol);
}

bool IsPointInTriangle(const double* p, const double* a, const double* b, const double* c) {
  double n[3], side[3];
  TriangleNormal(a, b, c, n);
  TriangleNormal(a, b, p, side);
  // Height of p above the plane adds only a component perpendicular to n, so the sign depends on
  // the position within the plane alone.
  if (Dot(side, n) < 0.0) return false;
  TriangleNormal(b, c, p, side);
  if (Dot(side, n) < 0.0) return false;
  TriangleNormal(c, a, p, side);
  if (Dot(side, n) < 0.0) return false;
  return true;
}

bool IsWideCorner(const double* p, const double* a, const double* b) {
  double u[3], v[3];
  Sub(a, p, u);
  Sub(b, p, v);
  // If p coincides with a or b, the angle comes out as pi / 2 and the corner is not wide.
  return VectorAngle(u, v) > kWideCornerAngle;
}

bool IsPointOnEdgeWithLengths(const double* p, const double* a, const double* b, double pa, double pb,
                              double* angle, double tol, double angleTol) {
  double foot[3];
  if (ProjectPointToLineWithLengths(p, a, b, pa, pb, foot, tol) > tol) return false;
  double u[3], v[3];
  Sub(p, a, u);
  Sub(b, a, v);
  const double lineLength = Length(v);
  *angle = VectorAngleWithLengths(u, v, pa, lineLength);
  if (angleTol > *angle) return true;
  // The second view is needed when p equals a: u was zero there and gave pi / 2, while from b the
  // angle is about 0.
  Sub(p, b, u);
  Sub(a, b, v);
  *angle = VectorAngleWithLengths(u, v, pb, lineLength);
  return angleTol > *angle;
}

bool IsPointOnEdge(const double* p, const double* a, const double* b, double* angle, double tol,
                   double angleTol) {
  return IsPointOnEdgeWithLengths(p, a, b, Distance(p, a), Distance(p, b), angle, tol, angleTol);
}

void ProjectPointToPlane(const double* p, const double* a, const double* b, const double* c, double* q) {
  double n[3], w[3];
  TriangleNormal(a, b, c, n);
  Sub(p, a, w);
  const double t = Dot(w, n);
  q[0] = p[0] - t * n[0];
  q[1] = p[1] - t * n[1];
  q[2] = p[2] - t * n[2];
}

double IntersectLines(const double* a1, const double* a2, const double* b1, const double* b2, double* q,
                      double tol) {
  double foot[3];
  const double d = ProjectPointToLine(b2, a1, a2, foot, tol);
  double u[3], v[3];
  Sub(b2, b1, u);
  Sub(a2, a1, v);
  // d is the side opposite the angle between the lines, so d / sin is the distance from b2 along
  // line B. With A the x axis, b1 = (1.5, 2, 0) and b2 = (3, 4, 0), d = 4 and the sine is 0.8, so
  // s = 5 and q is the origin, beyond b1.
  const double s = d / std::sin(VectorAngle(u, v));
  double e[3];
  Sub(b1, b2, e);
  const double length = Length(e);
  const double divisor = length > 0.0 ? length : 1.0;
  q[0] = b2[0] + e[0] / divisor * s;
  q[1] = b2[1] + e[1] / divisor * s;
  q[2] = b2[2] + e[2] / divisor * s;
  return length;
}

void ClosestPointsOfLines(const double* a1, const double* a2, const double* b1, const double* b2, double* qa,
                          double* qb, double* mid, double tol) {
  double projected[3];
  // Line A against line B projected into the plane through a1, a2 and b1.
  ProjectPointToPlane(b2, a1, a2, b1, projected);
  // b1 already lies in the plane, so only b2 had to be projected; the step starts from the
  // projected point and runs towards b1.
  IntersectLines(a1, a2, b1, projected, qa, tol);
  // Line B against line A projected into the plane through b1, b2 and a1.
  ProjectPointToPlane(a2, b1, b2, a1, projected);
  IntersectLines(b1, b2, a1, projected, qb, tol);
  mid[0] = 0.5 * (qa[0] + qb[0]);
  mid[1] = 0.5 * (qa[1] + qb[1]);
  mid[2] = 0.5 * (qa[2] + qb[2]);
}
