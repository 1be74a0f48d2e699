#pragma once

#include <algorithm>
#include <cmath>

#include "MeshCommon/core/MPoint.h"

// Squared distance from x to the segment a-b.
inline double SegmentDistanceSquared(const MPoint& x, const MPoint& a, const MPoint& b) {
  const MPoint d = b - a;
  const MPoint w = x - a;
  const double dd = d.LengthSquared();
  if (dd == 0.0) return w.LengthSquared();
  const double t = w.Dot(d) / dd;
  if (t <= 0.0) return w.LengthSquared();
  if (t >= 1.0) return (x - b).LengthSquared();
  return (w - d * t).LengthSquared();
}

// A triangle's corners and plane record (unit normal, offset -n . p0, area), with
// what the barycentric weights of a point's foot need, made once per distance
// pass. The record is plain data without default values, so a million of them
// are allocated untouched and written in parallel; Set or Clear fills every
// field. The batched distances of the front (FrontDistanceKernels.h) read the
// same fields and repeat Distance's operations lane by lane.
struct DistanceTriangle {
  double corners[5][3];
  double plane[5];
  double d00, d01, d11, inverse;

  const MPoint& p0() const { return *MPoint::At(corners[0]); }
  const MPoint& p1() const { return *MPoint::At(corners[1]); }
  const MPoint& p2() const { return *MPoint::At(corners[2]); }
  const MPoint& e1() const { return *MPoint::At(corners[3]); }
  const MPoint& e2() const { return *MPoint::At(corners[4]); }

  // A triangle without area: the distance is the nearest of its segments.
  bool Degenerate() const { return plane[4] == 0.0 || inverse == 0.0; }

  // A record without area at the origin (a triangle that could not be read).
  void Clear() {
    for (auto& c : corners) c[0] = c[1] = c[2] = 0.0;
    for (double& x : plane) x = 0.0;
    d00 = d01 = d11 = inverse = 0.0;
  }

  void Set(const MPoint& a, const MPoint& b, const MPoint& c) {
    *MPoint::At(corners[0]) = a;
    *MPoint::At(corners[1]) = b;
    *MPoint::At(corners[2]) = c;
    const MPoint e1v = b - a, e2v = c - a;
    *MPoint::At(corners[3]) = e1v;
    *MPoint::At(corners[4]) = e2v;
    MPoint n = e1v.Cross(e2v);
    const double length = n.Normalize();
    plane[0] = n.x;
    plane[1] = n.y;
    plane[2] = n.z;
    plane[3] = -n.Dot(a);
    plane[4] = 0.5 * length;
    d00 = e1v.Dot(e1v);
    d01 = e1v.Dot(e2v);
    d11 = e2v.Dot(e2v);
    const double denominator = d00 * d11 - d01 * d01;
    inverse = denominator != 0.0 ? 1.0 / denominator : 0.0;
  }

  // Signed distance in world units: the plane distance when the foot lies in the
  // triangle (weights above -0.001), else the distance to the nearest vertex or
  // edge with the sign of the plane side.
  double Distance(const MPoint& x, bool* inside) const {
    const MPoint& p0 = this->p0();
    const MPoint& p1 = this->p1();
    const MPoint& p2 = this->p2();
    const MPoint& e1 = this->e1();
    const MPoint& e2 = this->e2();
    if (Degenerate()) {
      // A triangle without area: the nearest of its three segments, never inside.
      if (inside) *inside = false;
      const double d = std::min(SegmentDistanceSquared(x, p0, p1),
                                std::min(SegmentDistanceSquared(x, p0, p2), SegmentDistanceSquared(x, p1, p2)));
      return std::sqrt(d);
    }
    const double s = plane[0] * x.x + plane[1] * x.y + plane[2] * x.z + plane[3];
    // Barycentric weights of the foot: the in-plane part of x - p0 in (e1, e2).
    const MPoint v = x - p0;
    const double d20 = v.Dot(e1), d21 = v.Dot(e2);
    const double w1 = (d11 * d20 - d01 * d21) * inverse;
    const double w2 = (d00 * d21 - d01 * d20) * inverse;
    const double w0 = 1.0 - w1 - w2;
    if (w0 > -0.001 && w1 > -0.001 && w2 > -0.001) {
      if (inside) *inside = true;
      return s;
    }
    if (inside) *inside = false;
    double d2;
    if (w0 < 0.0) {
      if (w1 < 0.0) {
        d2 = (x - p2).LengthSquared();
      } else if (w2 < 0.0) {
        d2 = (x - p1).LengthSquared();
      } else {
        d2 = SegmentDistanceSquared(x, p1, p2);
      }
    } else if (w1 < 0.0) {
      d2 = w2 < 0.0 ? (x - p0).LengthSquared() : SegmentDistanceSquared(x, p0, p2);
    } else {
      d2 = SegmentDistanceSquared(x, p0, p1);
    }
    const double d = std::sqrt(d2);
    return s > 0.0 ? d : -d;
  }
};
