#pragma once

#include "MeshCommon/MPoint.h"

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
  double Error(const MPoint& p) const;

  double q[11] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
};
