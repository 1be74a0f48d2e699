#pragma once

#include "MeshCommon/core/MPoint.h"

// Weighted plane quadric of the decimator. For the plane a x + b y + c z + d = 0
// with unit normal (a, b, c) and weight w the values are, in order: w a^2, w b^2,
// w c^2, w d^2, 2w ab, 2w ac, 2w bc, 2w ad, 2w bd, 2w cd and w. Quadrics add term
// by term, the weight included, so a sum holds the weighted squared distances to
// all its planes.
class Quadric {
 public:
  Quadric() = default;
  // The plane through the point with the given unit normal.
  Quadric(const MPoint& normal, const MPoint& point, double weight);

  void Add(const Quadric& other) {
    for (int i = 0; i < 11; ++i) q[i] += other.q[i];
  }
  void Clear() {
    for (double& v : q) v = 0.0;
  }
  double Weight() const { return q[10]; }
  // Weighted mean squared distance from p to the planes: 0 unless positive, and 0
  // without weight.
  double Error(const MPoint& p) const {
    if (q[10] <= 0.0) return 0.0;
    const double x = p.x, y = p.y, z = p.z;
    const double sum = q[0] * x * x + q[1] * y * y + q[2] * z * z + q[3] + q[4] * x * y + q[5] * x * z +
                       q[6] * y * z + q[7] * x + q[8] * y + q[9] * z;
    const double e = sum / q[10];
    return e > 0.0 ? e : 0.0;
  }

  double q[11] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
};
