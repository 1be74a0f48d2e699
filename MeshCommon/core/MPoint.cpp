/*
 * Computes distances, projections, barycentric weights, areas, volumes and angles for points and
 * triangles given by pointer. The triangle queries build on each other: FacetNormal and
 * TriangleAreaAlong feed Barycentric, whose weights IsOnFacet tests, and DistanceToFacet reads the
 * signs of those weights to pick the nearest face, edge or vertex. Degenerate input is detected by
 * a length of exactly zero and gets its own branch, so no division by zero takes place there. The
 * routines hold no state between calls.
 */
#include "MeshCommon/core/MPoint.h"

#include <algorithm>
#include <cmath>

namespace {

// The caller passes its own __LINE__, so the exception reports the place of the check rather than
// this helper. The void pointer lets it serve both points and plane coefficients.
void RequirePoint(const void* p, int line, const char* routine) {
  if (!p) throw MMeshNULLArgumentException(__FILE__, line, routine);
}

// The degenerate mark that IsOnFacet writes for a triangle without area.
constexpr double kDegenerateWeight = 100000.0;
// Slightly below the mark, so the comparison does not depend on exact equality. Real weights add
// up to about 1 and cannot all three exceed it.
constexpr double kDegenerateTest = 99999.0;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

double MPoint::DistanceToPoint(const MPoint* a) const {
  RequirePoint(a, __LINE__, "MPoint::DistanceToPoint");
  const double dx = x - a->x, dy = y - a->y, dz = z - a->z;
  return dx * dx + dy * dy + dz * dz;
}

double MPoint::Distance(const MPoint* a) const { return std::sqrt(DistanceToPoint(a)); }

double MPoint::DistanceToLine(const MPoint* a, const MPoint* b) const {
  RequirePoint(a, __LINE__, "MPoint::DistanceToLine");
  RequirePoint(b, __LINE__, "MPoint::DistanceToLine");
  const MPoint d = *b - *a;
  const double len = d.Length();
  const MPoint w = *this - *a;
  if (len == 0.0) return w.LengthSquared();
  // t is the distance from a to the foot, measured along the line. For a = (0,0,0), b = (4,0,0)
  // and this = (1,2,0), t = 4 / 4 = 1 and the result is 5 - 1 = 4. The max removes a tiny negative
  // value left by rounding.
  const double t = w.Dot(d) / len;
  return std::max(0.0, w.LengthSquared() - t * t);
}

double MPoint::DistanceToLine(const MPoint* a, const MPoint* b, int* code) const {
  RequirePoint(a, __LINE__, "MPoint::DistanceToLine");
  RequirePoint(b, __LINE__, "MPoint::DistanceToLine");
  const MPoint d = *b - *a;
  const double len = d.Length();
  const MPoint w = *this - *a;
  int c = 0;
  double result;
  if (len == 0.0) {
    c = 1;
    result = w.LengthSquared();
  } else {
    const double t = w.Dot(d) / len;
    // The foot is clamped to the segment. With a = (0,0,0), b = (4,0,0) and this = (6,1,0), t = 6
    // lies beyond len = 4, so the code is 2 and the result 4 + 1 = 5. A foot exactly at b still
    // counts as inside, code 0.
    if (t <= 0.0) {
      c = 1;
      result = w.LengthSquared();
    } else if (t > len) {
      c = 2;
      result = (*this - *b).LengthSquared();
    } else {
      c = 0;
      result = std::max(0.0, w.LengthSquared() - t * t);
    }
  }
  if (code) *code = c;
  return result;
}

double MPoint::DistanceToPlane(const double* plane) const {
  RequirePoint(plane, __LINE__, "MPoint::DistanceToPlane");
  return plane[0] * x + plane[1] * y + plane[2] * z + plane[3];
}

double MPoint::DistanceToPlane(const double* plane, MPoint* foot) const {
  RequirePoint(plane, __LINE__, "MPoint::DistanceToPlane");
  const double s = plane[0] * x + plane[1] * y + plane[2] * z + plane[3];
  if (foot) *foot = MPoint(x - s * plane[0], y - s * plane[1], z - s * plane[2]);
  return s;
}

double MPoint::PerpendProjToPlane(const MPoint* p0, const MPoint* p1, const MPoint* p2, MPoint* foot) const {
  RequirePoint(p0, __LINE__, "MPoint::PerpendProjToPlane");
  RequirePoint(p1, __LINE__, "MPoint::PerpendProjToPlane");
  RequirePoint(p2, __LINE__, "MPoint::PerpendProjToPlane");
  MPoint e1 = *p1 - *p0;
  MPoint e2 = *p2 - *p0;
  // e2 x e1: a point on the side of the right-hand normal of (p0, p1, p2) is negative.
  MPoint n = e2.Cross(e1);
  // For p0 = (0,0,0), p1 = (1,0,0), p2 = (0,1,0), n is (0,0,-1). The point (0,0,2) then gives s =
  // -2 and the foot (0,0,0).
  if (n.Normalize() > 0.0) {
    const double s = n.Dot(*this - *p0);
    if (foot) *foot = *this - n * s;
    return s;
  }
  // Degenerate triangle: project onto the line along the longer edge from p0.
  const double l1 = e1.Normalize();
  const double l2 = e2.Normalize();
  // When the three corners coincide, both edges stay zero, the foot is p0 and the result is the
  // distance to p0.
  const MPoint& d = l1 > l2 ? e1 : e2;
  const double t = (*this - *p0).Dot(d);
  const MPoint f = *p0 + d * t;
  if (foot) *foot = f;
  return (*this - f).Length();
}

double MPoint::DistanceToFacet(const MPoint* p0, const MPoint* p1, const MPoint* p2, int* code) const {
  MPoint foot;
  const double s = PerpendProjToPlane(p0, p1, p2, &foot);
  MPoint w;
  int c = 0;
  double result;
  // Works on the foot in the triangle's plane. IsOnFacet fills w even when it returns false, and
  // the branches below rely on those unclamped weights.
  if (foot.IsOnFacet(p0, p1, p2, &w)) {
    c = 0;
    result = std::fabs(s);
  } else if (w.x > kDegenerateTest && w.y > kDegenerateTest && w.z > kDegenerateTest) {
    // A triangle without area is a segment (or a point): the nearest of its edges.
    c = 100;
    const double d01 = DistanceToLine(p0, p1, nullptr);
    const double d12 = DistanceToLine(p1, p2, nullptr);
    const double d20 = DistanceToLine(p2, p0, nullptr);
    result = std::sqrt(std::min(d01, std::min(d12, d20)));
  } else {
    // A negative weight means the foot lies beyond the edge opposite that corner; two negative
    // weights select the corner shared by both edges. For the triangle (0,0,0), (1,0,0), (0,1,0)
    // and the point (0.5,-1,0) the weights are (1.5, 0.5, -1), so edge p0-p1 is measured: code -3,
    // distance 1. The pair tests must come before the single ones. The segment code is translated
    // to a vertex number when the nearest point is an end.
    int segment = 0;
    double squared;
    if (w.x < 0.0 && w.y < 0.0) {
      c = 3;
      squared = DistanceToPoint(p2);
    } else if (w.x < 0.0 && w.z < 0.0) {
      c = 2;
      squared = DistanceToPoint(p1);
    } else if (w.x < 0.0) {
      squared = DistanceToLine(p1, p2, &segment);
      c = segment == 0 ? -1 : (segment == 1 ? 2 : 3);
    } else if (w.y < 0.0 && w.z < 0.0) {
      c = 1;
      squared = DistanceToPoint(p0);
    } else if (w.y < 0.0) {
      squared = DistanceToLine(p0, p2, &segment);
      c = segment == 0 ? -2 : (segment == 1 ? 1 : 3);
    } else if (w.z < 0.0) {
      squared = DistanceToLine(p0, p1, &segment);
      c = segment == 0 ? -3 : (segment == 1 ? 1 : 2);
    } else {
      // All weights non-negative, only the sum test failed: the plane distance.
      c = 0;
      squared = s * s;
    }
    result = std::sqrt(squared);
  }
  if (code) *code = c;
  return result;
}

// Makes no null checks of its own; ProjectEdge is the entry that checks a and b.
void MPoint::ProjectToLine(const MPoint* a, const MPoint* b, MPoint* out) const {
  MPoint d = *b - *a;
  if (d.Normalize() == 0.0) {
    *out = *a;
    return;
  }
  *out = *a + d * (*this - *a).Dot(d);
}

void MPoint::ProjectEdge(const MPoint* a, const MPoint* b, MPoint* out) const {
  RequirePoint(a, __LINE__, "MPoint::ProjectEdge");
  RequirePoint(b, __LINE__, "MPoint::ProjectEdge");
  ProjectToLine(a, b, out);
}

namespace {

// Barycentric weights of q in (p0, p1, p2); false for a triangle without area.
bool Barycentric(const MPoint& q, const MPoint* p0, const MPoint* p1, const MPoint* p2, MPoint& w) {
  MPoint n;
  // FacetNormal returns twice the area and leaves n at unit length, so each weight is a signed
  // sub-area over the whole. Height above the plane drops out: in the triangle (0,0,0), (1,0,0),
  // (0,1,0), q = (0.25,0.25,5) gets (0.5, 0.25, 0.25).
  const double area = 0.5 * p0->FacetNormal(p1, p2, &n);
  if (area == 0.0) return false;
  w.x = q.TriangleAreaAlong(p1, p2, &n) / area;
  w.y = q.TriangleAreaAlong(p2, p0, &n) / area;
  w.z = q.TriangleAreaAlong(p0, p1, &n) / area;
  return true;
}

// No upper limit is needed, since the lower bound and the sum together imply one. NaN weights fail
// the sum comparison and are rejected.
bool WeightsAccepted(const MPoint& w, double lower, double sumTolerance) {
  if (w.x < lower || w.y < lower || w.z < lower) return false;
  return std::fabs(w.x + w.y + w.z - 1.0) <= sumTolerance;
}

// The other weights are not rescaled, so the sum may end slightly above 1.
void ClampNegative(MPoint& w) {
  if (w.x < 0.0) w.x = 0.0;
  if (w.y < 0.0) w.y = 0.0;
  if (w.z < 0.0) w.z = 0.0;
}

}  // namespace

bool MPoint::ProjectToPlane(const MPoint* p0, const MPoint* p1, const MPoint* p2, MPoint* bary) const {
  RequirePoint(p0, __LINE__, "MPoint::ProjectToPlane");
  RequirePoint(p1, __LINE__, "MPoint::ProjectToPlane");
  RequirePoint(p2, __LINE__, "MPoint::ProjectToPlane");
  MPoint w;
  if (!Barycentric(*this, p0, p1, p2, w)) return false;
  if (bary) *bary = w;
  // The limit is stricter when the caller wants weights: a weight of -0.0005 passes without an
  // output and fails with one.
  const double lower = bary ? -1e-5 : -0.001;
  if (!WeightsAccepted(w, lower, 1e-4)) return false;
  if (bary) ClampNegative(*bary);
  return true;
}

bool MPoint::IsOnFacet(const MPoint* p0, const MPoint* p1, const MPoint* p2, MPoint* bary) const {
  RequirePoint(p0, __LINE__, "MPoint::IsOnFacet");
  RequirePoint(p1, __LINE__, "MPoint::IsOnFacet");
  RequirePoint(p2, __LINE__, "MPoint::IsOnFacet");
  MPoint w;
  if (!Barycentric(*this, p0, p1, p2, w)) {
    // Written only when an output is given.
    if (bary) *bary = MPoint(kDegenerateWeight, kDegenerateWeight, kDegenerateWeight);
    return false;
  }
  // Stored before the test, so a caller also gets the weights of a rejected point. The distance
  // from the plane is not tested; only the projection counts.
  if (bary) *bary = w;
  if (!WeightsAccepted(w, -0.001, 0.001)) return false;
  if (bary) ClampNegative(*bary);
  return true;
}

double MPoint::TriangleAreaAlong(const MPoint* a, const MPoint* b, const MPoint* n) const {
  return 0.5 * (*a - *this).Cross(*b - *this).Dot(*n);
}

double MPoint::FacetNormal(const MPoint* p1, const MPoint* p2, MPoint* n) const {
  *n = (*p1 - *this).Cross(*p2 - *this);
  return n->Normalize();
}

// Positive when the right-hand normal of (p1, p2, p3) points away from this point: the origin with
// (1,0,0), (0,1,0), (0,0,1) gives 1/6.
double MPoint::TetraVolume(const MPoint* p1, const MPoint* p2, const MPoint* p3) const {
  return (*p1 - *this).Dot((*p2 - *p1).Cross(*p3 - *p1)) / 6.0;
}

double MPoint::Normalize() {
  const double len = Length();
  if (len > 0.0) {
    x /= len;
    y /= len;
    z /= len;
  }
  return len;
}

double MPoint::AngleTo(const MPoint* v) const {
  const double gh = Length() * v->Length();
  if (gh <= 0.0) return 0.0;
  const double c = Dot(*v) / gh;
  // Keeps rounding from pushing the argument of acos beyond 1, which would give NaN. Angles below
  // about 0.00045 radians become 0, and those equally close to pi become pi.
  if (c > 0.9999999) return 0.0;
  if (c < -0.9999999) return kPi;
  return std::acos(c);
}
