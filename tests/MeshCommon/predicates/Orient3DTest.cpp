#include "MeshCommon/predicates/Orient3D.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "MeshCommon/predicates/PredicateCounters.h"
#include "tests/MeshCommon/predicates/IntegerDeterminants.h"

namespace {

using predicate_test::IPoint;
using predicate_test::OrientDeterminant;
using predicate_test::Sign;
using predicate_test::ToDouble;
using Point = std::array<double, 3>;

struct IntCase {
  IPoint p[4];
};

double Orient3DOf(const Point (&p)[4]) {
  return Orient3D(p[0].data(), p[1].data(), p[2].data(), p[3].data());
}

// 1e5 integer cases with coordinates in [0, 2^20): uniformly random, four
// points of one lattice plane (coplanar), the same with one point moved by
// one unit (nearly coplanar), and points of a tiny box.
std::vector<IntCase> IntegerCases() {
  std::mt19937_64 rng(99);
  const std::int64_t kLimit = std::int64_t(1) << 20;
  std::uniform_int_distribution<std::int64_t> any(0, kLimit - 1);
  std::uniform_int_distribution<std::int64_t> small(-7, 7);
  std::uniform_int_distribution<std::int64_t> tiny(0, 2);

  std::vector<IntCase> cases;
  cases.reserve(100000);
  for (int n = 0; n < 100000; ++n) {
    IntCase c;
    const int kind = n % 10;
    if (kind < 2) {
      for (auto& p : c.p) p = {any(rng), any(rng), any(rng)};
    } else if (kind < 4) {
      const IPoint corner = {any(rng) / 4 * 3, any(rng) / 4 * 3, any(rng) / 4 * 3};
      for (auto& p : c.p) p = {corner[0] + tiny(rng), corner[1] + tiny(rng), corner[2] + tiny(rng)};
    } else {
      // origin + i u + j v with short integer u, v: coplanar, spread wide.
      const IPoint u = {small(rng), small(rng), small(rng)};
      const IPoint v = {small(rng), small(rng), small(rng)};
      const std::int64_t reach = kLimit / 4 / 8;
      std::uniform_int_distribution<std::int64_t> step(-reach, reach);
      const std::int64_t half = kLimit / 2;
      for (auto& p : c.p) {
        const std::int64_t i = step(rng), j = step(rng);
        for (int k = 0; k < 3; ++k) p[k] = half + i * u[k] + j * v[k];
      }
      if (kind >= 7) c.p[rng() % 4][rng() % 3] += (rng() & 1) ? 1 : -1;
    }
    cases.push_back(c);
  }
  return cases;
}

TEST(Orient3D, SignMatchesExactIntegerDeterminant) {
  const std::vector<IntCase> cases = IntegerCases();
  int zeros = 0;
  int nonzeros = 0;
  SetPredicateCounting(true);
  ResetPredicateCounts();
  for (size_t n = 0; n < cases.size(); ++n) {
    const IntCase& c = cases[n];
    const int expected = Sign(OrientDeterminant(c.p[0], c.p[1], c.p[2], c.p[3]));
    const Point p[4] = {ToDouble(c.p[0]), ToDouble(c.p[1]), ToDouble(c.p[2]), ToDouble(c.p[3])};
    ASSERT_EQ(Sign(Orient3DOf(p)), expected) << "case " << n;
    ASSERT_EQ(Sign(Orient3DExact(p[0].data(), p[1].data(), p[2].data(), p[3].data())), expected)
        << "exact stage, case " << n;
    zeros += expected == 0;
    nonzeros += expected != 0;
  }
  const PredicateCounts counts = ReadPredicateCounts();
  SetPredicateCounting(false);
  EXPECT_GT(zeros, 30000);
  EXPECT_GT(nonzeros, 40000);
  EXPECT_EQ(counts.orient3DCalls, cases.size());
  EXPECT_GT(counts.orient3DAdaptive, 30000u);
}

TEST(Orient3D, SwappingTwoPointsFlipsTheSign) {
  const std::vector<IntCase> cases = IntegerCases();
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> coord(-1.0, 1.0);
  for (size_t n = 0; n < 4000; ++n) {
    Point p[4];
    if (n % 2 == 0) {
      for (int i = 0; i < 4; ++i) p[i] = ToDouble(cases[n * 11].p[i]);
    } else {
      for (auto& q : p) q = {coord(rng), coord(rng), coord(rng)};
    }
    const double value = Orient3DOf(p);
    for (int i = 0; i < 4; ++i) {
      for (int j = i + 1; j < 4; ++j) {
        std::swap(p[i], p[j]);
        ASSERT_EQ(Sign(Orient3DOf(p)), -Sign(value)) << "case " << n << " swap " << i << j;
        std::swap(p[i], p[j]);
      }
    }
  }
}

TEST(Orient3D, SignConventionOfTheUnitTetrahedron) {
  const Point p[4] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}, {0.0, 0.0, 0.0}};
  EXPECT_GT(Orient3DOf(p), 0.0);
  const Point flipped[4] = {p[0], p[1], p[2], {1.0, 1.0, 1.0}};
  EXPECT_LT(Orient3DOf(flipped), 0.0);
}

TEST(Orient3D, PointsOnAPlaneGiveZeroAndOneUlpDecides) {
  // Four points of a plane z = const at various scales and offsets; the
  // fourth moved one ulp up or down in z. With a, b, c counter-clockwise seen
  // from above, d below the plane is positive.
  struct Plane {
    double scale;
    double offset;
  };
  const Plane planes[] = {{1e-3, 0.0}, {1e6, 0.0}, {1e-3, 3.7e-3}, {1e6, -2.3e7}, {1.0, 0.1}};
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> coord(-1.0, 1.0);
  SetPredicateCounting(true);
  ResetPredicateCounts();
  for (const Plane& plane : planes) {
    const double z = plane.offset + 0.3 * plane.scale;
    for (int n = 0; n < 500; ++n) {
      Point p[4];
      for (auto& q : p) q = {plane.offset + coord(rng) * plane.scale, plane.offset + coord(rng) * plane.scale, z};
      // a, b, c counter-clockwise in the xy-plane.
      const double turn = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
      if (turn == 0.0) continue;
      if (turn < 0.0) std::swap(p[0], p[1]);
      ASSERT_EQ(Orient3DOf(p), 0.0) << "scale " << plane.scale;
      p[3][2] = std::nextafter(z, -INFINITY);
      ASSERT_GT(Orient3DOf(p), 0.0) << "below, scale " << plane.scale;
      p[3][2] = std::nextafter(z, INFINITY);
      ASSERT_LT(Orient3DOf(p), 0.0) << "above, scale " << plane.scale;
    }
  }
  const PredicateCounts counts = ReadPredicateCounts();
  SetPredicateCounting(false);
  EXPECT_GT(counts.orient3DAdaptive, 0u);
}

TEST(Orient3D, NearlyCoplanarPointsAgreeWithExactStage) {
  // Two families whose differences round, so that the correction and exact
  // stages decide; the answer must be the exact stage's sign. Points of a
  // tilted plane, rounded and moved off the origin (nearly coplanar); and
  // points (s, t, t) of the plane z = y, s mixing huge multiples of 2^30 with
  // small integers so that s differences round, exactly coplanar, then one
  // coordinate moved by up to two ulps.
  std::mt19937_64 rng(41);
  std::normal_distribution<double> gauss;
  std::uniform_int_distribution<std::int64_t> huge(-(std::int64_t(1) << 33), std::int64_t(1) << 33);
  std::uniform_int_distribution<std::int64_t> small(-1000, 1000);
  SetPredicateCounting(true);
  ResetPredicateCounts();
  for (int n = 0; n < 20000; ++n) {
    Point p[4];
    if (n % 2 == 0) {
      const double scale = std::ldexp(1.0, int(rng() % 61) - 30);
      const Point origin = {gauss(rng) * scale * 10, gauss(rng) * scale * 10, gauss(rng) * scale * 10};
      const Point u = {gauss(rng), gauss(rng), gauss(rng)};
      const Point v = {gauss(rng), gauss(rng), gauss(rng)};
      for (auto& q : p) {
        const double s = gauss(rng) * scale, t = gauss(rng) * scale;
        for (int k = 0; k < 3; ++k) q[k] = origin[k] + s * u[k] + t * v[k];
      }
    } else {
      for (int i = 0; i < 4; ++i) {
        const double s = (i + n) % 2 ? std::ldexp(double(huge(rng)), 30) : double(small(rng));
        const double t = double(small(rng));
        p[i] = {s, t, t};
      }
      double& moved = p[rng() % 4][rng() % 3];
      for (int steps = int(rng() % 5) - 2; steps != 0; steps += steps > 0 ? -1 : 1) {
        moved = std::nextafter(moved, steps > 0 ? INFINITY : -INFINITY);
      }
    }
    const double exact = Orient3DExact(p[0].data(), p[1].data(), p[2].data(), p[3].data());
    ASSERT_EQ(Sign(Orient3DOf(p)), Sign(exact)) << "case " << n;
  }
  const PredicateCounts counts = ReadPredicateCounts();
  SetPredicateCounting(false);
  EXPECT_GT(counts.orient3DAdaptive, 5000u);
  EXPECT_GT(counts.orient3DExact, 1000u);
}

// The filter's determinant as the filter forms it: differences from d, then
// adz (bdx cdy - cdx bdy) + bdz (cdx ady - adx cdy) + cdz (adx bdy - bdx ady).
double FilterDeterminant(const Point (&p)[4]) {
  double t[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) t[i][k] = p[i][k] - p[3][k];
  }
  return t[0][2] * (t[1][0] * t[2][1] - t[2][0] * t[1][1]) +
         t[1][2] * (t[2][0] * t[0][1] - t[0][0] * t[2][1]) +
         t[2][2] * (t[0][0] * t[1][1] - t[1][0] * t[0][1]);
}

TEST(Orient3D, CertainFilterReturnsItsDeterminantUnchanged) {
  std::mt19937_64 rng(43);
  std::uniform_real_distribution<double> coord(-3.0, 3.0);
  SetPredicateCounting(true);
  int certain = 0;
  for (int n = 0; n < 20000; ++n) {
    Point p[4];
    for (auto& q : p) q = {coord(rng), coord(rng), coord(rng)};
    const std::uint64_t adaptiveBefore = ReadPredicateCounts().orient3DAdaptive;
    const double value = Orient3DOf(p);
    if (ReadPredicateCounts().orient3DAdaptive != adaptiveBefore) continue;
    const double det = FilterDeterminant(p);
    ASSERT_EQ(std::memcmp(&value, &det, sizeof det), 0) << value << " vs " << det;
    ++certain;
  }
  SetPredicateCounting(false);
  EXPECT_GT(certain, 19000);
}

}  // namespace
