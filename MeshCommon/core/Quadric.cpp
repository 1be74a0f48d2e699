/*
 * Expands the squared distance to one plane into polynomial coefficients scaled by the weight, so
 * that quadrics can be summed.
 */
#include "MeshCommon/core/Quadric.h"

Quadric::Quadric(const MPoint& normal, const MPoint& point, double weight) {
  const double a = normal.x, b = normal.y, c = normal.z;
  // Normal (0, 0, 1) through (1, 2, 3) gives d = -3.
  const double d = -normal.Dot(point);
  const double w = weight;
  q[0] = w * a * a;
  q[1] = w * b * b;
  q[2] = w * c * c;
  q[3] = w * d * d;
  q[4] = 2.0 * w * a * b;
  q[5] = 2.0 * w * a * c;
  q[6] = 2.0 * w * b * c;
  q[7] = 2.0 * w * a * d;
  q[8] = 2.0 * w * b * d;
  q[9] = 2.0 * w * c * d;
  q[10] = w;
}
