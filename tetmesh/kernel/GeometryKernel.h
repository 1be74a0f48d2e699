#pragma once
// Library tovrane_tetmesh_kernel (tetmesh/kernel/), below both tetrahedral
// meshers: the geometry both share, as free functions without a prefix, and
// the exact predicates (InSphere, Orient3D of MeshCommon/predicates/) passed
// on to their users. Main entries: this header and VectorOps.h.
//
// Geometry kernel of the tetrahedral meshers: free functions on points and
// vectors stored as three consecutive doubles (x, y, z).
//
// Every function is pure apart from its out arguments, allocates nothing and
// defines its value for degenerate input, because callers test for those
// values (for instance 100000 as the shape ratio of a zero-area triangle).
// Angles are in radians; tolerances are lengths unless named angle tolerances.
#include <cmath>

// 0.5 |(b - a) x (c - a)|.
double TriangleArea(const double* a, const double* b, const double* c);

// Longest squared edge / (2 area): 2 / sqrt(3) for an equilateral triangle,
// growing without bound as the triangle flattens; 100000 when the area is 0
// and -1 when the area is not a number.
double TriangleShapeRatio(const double* a, const double* b, const double* c);

// Divides v by its length when the length is positive (v stays otherwise);
// returns the length. Inline: the walks and quality sweeps call it in their
// innermost loops.
inline double NormalizeVector(double* v) {
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length > 0.0) {
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
  }
  return length;
}

// n = (b - a) x (c - a) made unit by NormalizeVector; returns the length of the
// cross product (twice the area). A degenerate triangle leaves n = 0 and
// returns 0. The normal points to the side from which a, b, c run
// counter-clockwise.
inline double TriangleNormal(const double* a, const double* b, const double* c, double* n) {
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
  return NormalizeVector(n);
}

// The angle between u and v in [0, pi]. Perpendicular vectors give pi / 2
// without dividing, so a zero vector never produces a not-a-number.
double VectorAngle(const double* u, const double* v);
// VectorAngle with |u| and |v| already known.
double VectorAngleWithLengths(const double* u, const double* v, double lengthU, double lengthV);

// Foot q of p on the infinite line through a and b, and the distance |p - q|.
// A point within tol of b (tested first) or of a snaps q to that end point and
// gives 0. The foot is not clamped to the segment.
double ProjectPointToLine(const double* p, const double* a, const double* b, double* q, double tol);
// ProjectPointToLine with |p - a| and |p - b| already known (pa, pb).
double ProjectPointToLineWithLengths(const double* p, const double* a, const double* b, double pa, double pb,
                                     double* q, double tol);

// Whether p lies in the prism over the triangle a, b, c: the normals of
// (a, b, p), (b, c, p) and (c, a, p) have no negative dot product with the
// triangle's normal. Points on an edge line count as inside; a degenerate
// triangle accepts every point.
bool IsPointInTriangle(const double* p, const double* a, const double* b, const double* c);

// Whether the angle at p between a - p and b - p exceeds 135 degrees (strictly).
bool IsWideCorner(const double* p, const double* a, const double* b);

// Whether p lies within tol of the line a-b and is seen along the edge from a
// or from b within angleTol. angle receives the last angle computed (at a,
// then at b); it is not written when the distance test already fails.
bool IsPointOnEdge(const double* p, const double* a, const double* b, double* angle, double tol,
                   double angleTol);
// IsPointOnEdge with |p - a| and |p - b| already known (pa, pb).
bool IsPointOnEdgeWithLengths(const double* p, const double* a, const double* b, double pa, double pb,
                              double* angle, double tol, double angleTol);

// q = the orthogonal projection of p onto the plane of a, b, c (q = p for a
// degenerate triangle).
void ProjectPointToPlane(const double* p, const double* a, const double* b, const double* c, double* q);

// The point q of line B (through b1 and b2) where it meets line A (through a1
// and a2), reached from b2 towards b1; returns |b1 - b2|. q is the
// intersection when the lines are coplanar and line A crosses the ray from b2
// through b1. Zero-length and parallel lines are the caller's to avoid.
double IntersectLines(const double* a1, const double* a2, const double* b1, const double* b2, double* q,
                      double tol);

// qa on line A and qb on line B where the lines come closest, by intersecting
// each line with the other one's projection into its plane; mid is their
// midpoint. Exact for lines that meet; an approximation for skew lines.
void ClosestPointsOfLines(const double* a1, const double* a2, const double* b1, const double* b2, double* qa,
                          double* qb, double* mid, double tol);
