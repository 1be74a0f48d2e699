#pragma once

#include <cmath>

#include "MeshCommon/core/MMeshException.h"

// Point and vector of the mesh library: exactly three consecutive doubles, so the
// address of a point's first coordinate in a flat xyz array can be used as an MPoint.
//
// Arguments are pointers. The routines that check them throw
// MMeshNULLArgumentException naming themselves; optional outputs may be null.
// Point-to-point and point-to-line distances are squared; the others are plain.
class MPoint {
 public:
  MPoint() : x(0.0), y(0.0), z(0.0) {}
  MPoint(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
  MPoint(const MPoint& other) = default;
  // Copy of the pointed-to point; the zero point for null.
  explicit MPoint(const MPoint* other) : x(0.0), y(0.0), z(0.0) {
    if (other) *this = *other;
  }
  MPoint& operator=(const MPoint& other) = default;

  // Sets x, y, z from c[0], c[1], c[2].
  void SetCoord(const double* c) {
    if (!c) throw MMeshNULLArgumentException(__FILE__, __LINE__, "MPoint::SetCoord");
    x = c[0];
    y = c[1];
    z = c[2];
  }

  // |this - a|^2.
  double DistanceToPoint(const MPoint* a) const;
  // |this - a|.
  double Distance(const MPoint* a) const;
  // Squared distance to the infinite line through a and b.
  double DistanceToLine(const MPoint* a, const MPoint* b) const;
  // Squared distance to the segment a-b. Code: 0 nearest point inside the segment,
  // 1 nearest point a, 2 nearest point b.
  double DistanceToLine(const MPoint* a, const MPoint* b, int* code) const;
  // Signed distance A x + B y + C z + D to the plane (A, B, C, D), (A, B, C) of unit
  // length; the foot is this - distance (A, B, C).
  double DistanceToPlane(const double* plane) const;
  double DistanceToPlane(const double* plane, MPoint* foot) const;
  // Signed distance to the plane of the triangle, negative on the side of its
  // right-hand normal. A degenerate triangle gives the unsigned distance to the line
  // along its longer edge from p0.
  double PerpendProjToPlane(const MPoint* p0, const MPoint* p1, const MPoint* p2, MPoint* foot = nullptr) const;
  // Distance to the triangle. Code: 0 face, 1/2/3 vertex p0/p1/p2, -k the edge
  // opposite vertex k, 100 a degenerate triangle (then the distance to its nearest edge).
  double DistanceToFacet(const MPoint* p0, const MPoint* p1, const MPoint* p2, int* code) const;
  // Foot of the perpendicular on the line through a and b (a itself for a == b).
  void ProjectToLine(const MPoint* a, const MPoint* b, MPoint* out) const;
  void ProjectEdge(const MPoint* a, const MPoint* b, MPoint* out) const;
  // Whether the point projects into the triangle; barycentric weights of p0, p1, p2
  // as x, y, z of the optional output.
  bool ProjectToPlane(const MPoint* p0, const MPoint* p1, const MPoint* p2, MPoint* bary = nullptr) const;
  // Whether the point lies on the triangle within the library's tolerances. A
  // degenerate triangle writes (100000, 100000, 100000) to the output.
  bool IsOnFacet(const MPoint* p0, const MPoint* p1, const MPoint* p2, MPoint* bary = nullptr) const;
  // 0.5 ((a - this) x (b - this)) . n.
  double TriangleAreaAlong(const MPoint* a, const MPoint* b, const MPoint* n) const;
  // |(p1 - this) x (p2 - this)|; n receives the cross product, normalised when
  // its length is above 0.
  double FacetNormal(const MPoint* p1, const MPoint* p2, MPoint* n) const;
  // Signed volume (p1 - this) . ((p2 - p1) x (p3 - p1)) / 6.
  double TetraVolume(const MPoint* p1, const MPoint* p2, const MPoint* p3) const;
  // Divides by the length when it is above 0; returns the length.
  double Normalize();
  // Angle to the vector v in radians; 0 when either vector is zero.
  double AngleTo(const MPoint* v) const;

  // Vector helpers used throughout the library.
  MPoint operator+(const MPoint& o) const { return MPoint(x + o.x, y + o.y, z + o.z); }
  MPoint operator-(const MPoint& o) const { return MPoint(x - o.x, y - o.y, z - o.z); }
  MPoint operator*(double s) const { return MPoint(x * s, y * s, z * s); }
  MPoint operator-() const { return MPoint(-x, -y, -z); }
  MPoint& operator+=(const MPoint& o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  MPoint& operator-=(const MPoint& o) {
    x -= o.x;
    y -= o.y;
    z -= o.z;
    return *this;
  }
  MPoint& operator*=(double s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  double Dot(const MPoint& o) const { return x * o.x + y * o.y + z * o.z; }
  MPoint Cross(const MPoint& o) const { return MPoint(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x); }
  double LengthSquared() const { return x * x + y * y + z * z; }
  double Length() const { return std::sqrt(LengthSquared()); }

  // A point stored as xyz at p[0..2] of a flat coordinate array.
  static MPoint* At(double* p) { return reinterpret_cast<MPoint*>(p); }
  static const MPoint* At(const double* p) { return reinterpret_cast<const MPoint*>(p); }

  double x;
  double y;
  double z;
};

static_assert(sizeof(MPoint) == 3 * sizeof(double), "MPoint must be three consecutive doubles");
