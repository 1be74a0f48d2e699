#pragma once
// Exact determinants of integer points in 128-bit integer arithmetic: the
// independent answers the predicate tests compare against.
//
// Bounds: with coordinates in [0, 2^20) every difference is below 2^20 in
// magnitude, a 3x3 determinant of differences below 6 * 2^60 and the lifted
// 4x4 determinant below 4 * (3 * 2^40) * (6 * 2^60) < 2^107, far inside
// __int128. Coordinates up to 2^38 still keep the 3x3 orientation
// determinant below 6 * 2^117.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace predicate_test {

using Int128 = __int128;
using IPoint = std::array<std::int64_t, 3>;

inline int Sign(Int128 v) { return (v > 0) - (v < 0); }
inline int Sign(double v) { return (v > 0.0) - (v < 0.0); }

// det[a - d; b - d; c - d].
inline Int128 OrientDeterminant(const IPoint& a, const IPoint& b, const IPoint& c,
                                const IPoint& d) {
  const Int128 ax = a[0] - d[0], ay = a[1] - d[1], az = a[2] - d[2];
  const Int128 bx = b[0] - d[0], by = b[1] - d[1], bz = b[2] - d[2];
  const Int128 cx = c[0] - d[0], cy = c[1] - d[1], cz = c[2] - d[2];
  return ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
}

// The 4x4 determinant of the rows (p - e, |p - e|^2) for p = a, b, c, d,
// expanded along the lift column.
inline Int128 InSphereDeterminant(const IPoint& a, const IPoint& b, const IPoint& c,
                                  const IPoint& d, const IPoint& e) {
  const IPoint* p[4] = {&a, &b, &c, &d};
  Int128 r[4][3];
  Int128 lift[4];
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) r[i][k] = (*p[i])[k] - e[k];
    lift[i] = r[i][0] * r[i][0] + r[i][1] * r[i][1] + r[i][2] * r[i][2];
  }
  auto det3 = [&](int i, int j, int k) {
    return r[i][0] * (r[j][1] * r[k][2] - r[j][2] * r[k][1]) -
           r[i][1] * (r[j][0] * r[k][2] - r[j][2] * r[k][0]) +
           r[i][2] * (r[j][0] * r[k][1] - r[j][1] * r[k][0]);
  };
  return -lift[0] * det3(1, 2, 3) + lift[1] * det3(0, 2, 3) - lift[2] * det3(0, 1, 3) +
         lift[3] * det3(0, 1, 2);
}

inline std::array<double, 3> ToDouble(const IPoint& p) {
  return {double(p[0]), double(p[1]), double(p[2])};
}

// Every integer point (x, y, z) with x^2 + y^2 + z^2 = radius^2.
inline std::vector<IPoint> LatticeSpherePoints(std::int64_t radius) {
  std::vector<IPoint> points;
  const std::int64_t r2 = radius * radius;
  for (std::int64_t x = -radius; x <= radius; ++x) {
    for (std::int64_t y = -radius; y <= radius; ++y) {
      const std::int64_t rest = r2 - x * x - y * y;
      if (rest < 0) continue;
      std::int64_t z = static_cast<std::int64_t>(std::sqrt(static_cast<double>(rest)));
      while (z * z > rest) --z;
      while ((z + 1) * (z + 1) <= rest) ++z;
      if (z * z != rest) continue;
      points.push_back({x, y, z});
      if (z != 0) points.push_back({x, y, -z});
    }
  }
  return points;
}

}  // namespace predicate_test
