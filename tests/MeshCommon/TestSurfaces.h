/*
 * Generates closed triangle meshes as flat arrays, three doubles per point and three zero-based
 * point indices per triangle. The box, torus and sphere makers each return a new surface whose
 * neighbouring triangles share points, wound outward unless a box is asked to face inward.
 * Surfaces can then be joined into one of several shells, or measured for their bounds. No state
 * is kept between calls, so equal arguments give equal meshes.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

// Closed triangle surfaces made by the tests and benchmarks of the mesh library.
struct TestSurface {
  std::vector<double> points;
  std::vector<int> triangles;
  int PointCount() const { return static_cast<int>(points.size() / 3); }
  int TriangleCount() const { return static_cast<int>(triangles.size() / 3); }
};

// Bounds of the surface's points: lowest x, y, z, then highest.
inline void SurfaceBounds(const TestSurface& s, double bounds[6]) {
  // Start from an inverted range so that the first point replaces both ends; a surface without
  // points keeps lows of 1e300 and highs of -1e300.
  for (int a = 0; a < 3; ++a) {
    bounds[a] = 1e300;
    bounds[3 + a] = -1e300;
  }
  for (int p = 0; p < s.PointCount(); ++p) {
    for (int a = 0; a < 3; ++a) {
      bounds[a] = std::min(bounds[a], s.points[3 * p + a]);
      bounds[3 + a] = std::max(bounds[3 + a], s.points[3 * p + a]);
    }
  }
}

// Axis-aligned box [lo, hi] of 12 triangles; outward unless inward is set.
inline TestSurface MakeBox(const double lo[3], const double hi[3], bool inward = false) {
  TestSurface s;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) s.points.insert(s.points.end(), {i ? hi[0] : lo[0], j ? hi[1] : lo[1], k ? hi[2] : lo[2]});
  // Corner (i, j, k) has index i + 2 j + 4 k. The first triangle 0, 2, 3 turns clockwise seen from
  // above, so its normal is -z, outward for the bottom face.
  const int t[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                     2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  s.triangles.assign(t, t + 36);
  // Swapping two corners reverses the winding, and so the normal, without touching the points.
  if (inward)
    for (int f = 0; f < 12; ++f) std::swap(s.triangles[3 * f], s.triangles[3 * f + 1]);
  return s;
}

// Appends b to a (a surface of several shells).
inline void AppendSurface(TestSurface& a, const TestSurface& b) {
  // Taken before the points are inserted; afterwards the count would include b's own points and
  // every shifted index would be too high.
  const int offset = a.PointCount();
  a.points.insert(a.points.end(), b.points.begin(), b.points.end());
  for (int v : b.triangles) a.triangles.push_back(v + offset);
}

// Closed torus of 2 n m outward triangles around the z axis through
// (centre, centre, centre): major radius `major`, minor radius `minor`.
inline TestSurface MakeTorus(double major, double minor, int n, int m, double centre = 0.0) {
  const double pi = 3.14159265358979323846;
  TestSurface s;
  for (int i = 0; i < n; ++i) {
    const double u = 2 * pi * i / n;
    for (int j = 0; j < m; ++j) {
      const double v = 2 * pi * j / m;
      const double rr = major + minor * std::cos(v);
      s.points.insert(s.points.end(),
                      {centre + rr * std::cos(u), centre + rr * std::sin(u), centre + minor * std::sin(v)});
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      // The modulo joins the last ring and the last tube step to the first, which closes the
      // surface. With n = 4, m = 3, the cell i = 3, j = 2 gets a = 11, b = 2, c = 0, d = 9.
      const int a = i * m + j, b = ((i + 1) % n) * m + j, c = ((i + 1) % n) * m + (j + 1) % m,
                d = i * m + (j + 1) % m;
      s.triangles.insert(s.triangles.end(), {a, b, c, a, c, d});
    }
  }
  return s;
}

// Outward icosphere: 20 * 4^level triangles with vertices on the sphere.
inline TestSurface MakeSphere(double radius, const double centre[3], int level) {
  const double g = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<std::array<double, 3>> v = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
                                          {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
  std::vector<int> f = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,
                        3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
  auto unit = [](std::array<double, 3> p) {
    const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    return std::array<double, 3>{p[0] / l, p[1] / l, p[2] / l};
  };
  for (auto& p : v) p = unit(p);
  for (int l = 0; l < level; ++l) {
    // Midpoints by edge, with the lower index first, because the two triangles at an edge walk it
    // in opposite directions. Without this lookup each would add its own copy and the mesh would
    // split along its edges.
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
      const std::pair<int, int> key(std::min(a, b), std::max(a, b));
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      v.push_back(unit({(v[a][0] + v[b][0]) / 2, (v[a][1] + v[b][1]) / 2, (v[a][2] + v[b][2]) / 2}));
      return mid[key] = static_cast<int>(v.size()) - 1;
    };
    std::vector<int> next;
    for (std::size_t t = 0; t < f.size(); t += 3) {
      const int a = f[t], b = f[t + 1], c = f[t + 2];
      const int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
      // Three corner triangles and the middle one, all wound like their parent, so the sphere
      // stays outward at each level.
      next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    f.swap(next);
  }
  TestSurface s;
  for (const auto& p : v)
    s.points.insert(s.points.end(), {centre[0] + radius * p[0], centre[1] + radius * p[1], centre[2] + radius * p[2]});
  s.triangles = f;
  return s;
}
