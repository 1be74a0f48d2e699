/*
 * Expands a weighted squared plane distance into polynomial coefficients, so Error costs the same
 * however many planes were added.
 */
#include "MeshCommon/Quadric.h"

Quadric::Quadric(const MPoint& normal, const MPoint& point, double weight) {
  const double a = normal.x, b = normal.y, c = normal.z;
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

double Quadric::Error(const MPoint& p) const {
  if (q[10] <= 0.0) return 0.0;
  const double x = p.x, y = p.y, z = p.z;
  const double sum = q[0] * x * x + q[1] * y * y + q[2] * z * z + q[3] + q[4] * x * y + q[5] * x * z +
                     q[6] * y * z + q[7] * x + q[8] * y + q[9] * z;
  // Plane z = 2 with weight 3 gives q[2] = 3, q[3] = 12, q[9] = -12; at z = 5 the sum is 75 + 12 -
  // 60 = 27, hence 9.
  const double e = sum / q[10];
  return e > 0.0 ? e : 0.0;
}
