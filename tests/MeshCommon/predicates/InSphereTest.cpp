#include "MeshCommon/predicates/InSphere.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "MeshCommon/predicates/Orient3D.h"
#include "MeshCommon/predicates/PredicateCounters.h"
#include "tests/MeshCommon/predicates/IntegerDeterminants.h"

namespace {

using predicate_test::InSphereDeterminant;
using predicate_test::IPoint;
using predicate_test::Sign;
using predicate_test::ToDouble;
using Point = std::array<double, 3>;

struct IntCase {
  IPoint p[5];
};

double InSphereOf(const Point (&p)[5]) {
  return InSphere(p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data());
}

// 1e5 integer cases with coordinates in [0, 2^20): a fifth uniformly random,
// most of the rest five points of one lattice sphere (cospherical, or with
// a, b, c, d coplanar), one of them moved by one unit (nearly cospherical),
// and points of a tiny box (many coplanar and cospherical sets).
std::vector<IntCase> IntegerCases() {
  std::mt19937_64 rng(2024);
  const std::int64_t kLimit = std::int64_t(1) << 20;
  std::uniform_int_distribution<std::int64_t> any(0, kLimit - 1);
  std::uniform_int_distribution<std::int64_t> tiny(0, 3);
  std::uniform_int_distribution<int> unit(-1, 1);

  struct Sphere {
    std::vector<IPoint> points;
    std::int64_t scale;
  };
  // Radii with many lattice points; scaled so that the sphere spans most of
  // the coordinate range.
  std::vector<Sphere> spheres;
  for (std::int64_t radius : {5, 65, 325, 1105}) {
    spheres.push_back({predicate_test::LatticeSpherePoints(radius), (kLimit / 2 - 2) / radius});
  }

  std::vector<IntCase> cases;
  cases.reserve(100000);
  for (int n = 0; n < 100000; ++n) {
    IntCase c;
    const int kind = n % 10;
    if (kind < 2) {
      for (auto& p : c.p) p = {any(rng), any(rng), any(rng)};
    } else if (kind < 4) {
      const IPoint corner = {any(rng) & ~std::int64_t(3), any(rng) & ~std::int64_t(3),
                             any(rng) & ~std::int64_t(3)};
      for (auto& p : c.p) p = {corner[0] + tiny(rng), corner[1] + tiny(rng), corner[2] + tiny(rng)};
    } else {
      const Sphere& s = spheres[n % spheres.size()];
      std::uniform_int_distribution<size_t> pick(0, s.points.size() - 1);
      const std::int64_t half = kLimit / 2;
      const IPoint centre = {half + unit(rng), half + unit(rng), half + unit(rng)};
      for (auto& p : c.p) {
        const IPoint& q = s.points[pick(rng)];
        for (int k = 0; k < 3; ++k) p[k] = centre[k] + s.scale * q[k];
      }
      if (kind >= 7) c.p[rng() % 5][rng() % 3] += (rng() & 1) ? 1 : -1;
    }
    cases.push_back(c);
  }
  return cases;
}

TEST(InSphere, SignMatchesExactIntegerDeterminant) {
  const std::vector<IntCase> cases = IntegerCases();
  int zeros = 0;
  int positives = 0;
  int negatives = 0;
  SetPredicateCounting(true);
  ResetPredicateCounts();
  for (size_t n = 0; n < cases.size(); ++n) {
    const IntCase& c = cases[n];
    const int expected = Sign(InSphereDeterminant(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4]));
    const Point p[5] = {ToDouble(c.p[0]), ToDouble(c.p[1]), ToDouble(c.p[2]), ToDouble(c.p[3]),
                        ToDouble(c.p[4])};
    ASSERT_EQ(Sign(InSphereOf(p)), expected) << "case " << n;
    zeros += expected == 0;
    positives += expected > 0;
    negatives += expected < 0;
  }
  const PredicateCounts counts = ReadPredicateCounts();
  SetPredicateCounting(false);
  // The table must hold many signs that the filter cannot decide.
  EXPECT_GT(zeros, 30000);
  EXPECT_GT(positives, 10000);
  EXPECT_GT(negatives, 10000);
  EXPECT_EQ(counts.inSphereCalls, cases.size());
  EXPECT_GT(counts.inSphereAdaptive, 30000u);
}

TEST(InSphere, ExactStageMatchesExactIntegerDeterminant) {
  // The exact stage alone, on every tenth case (integer input never reaches
  // it through the adaptive stage, whose differences are then exact).
  const std::vector<IntCase> cases = IntegerCases();
  for (size_t n = 0; n < cases.size(); n += 10) {
    const IntCase& c = cases[n];
    const Point p[5] = {ToDouble(c.p[0]), ToDouble(c.p[1]), ToDouble(c.p[2]), ToDouble(c.p[3]),
                        ToDouble(c.p[4])};
    ASSERT_EQ(Sign(InSphereExact(p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data())),
              Sign(InSphereDeterminant(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4])))
        << "case " << n;
  }
}

// The eight corners of an axis-aligned box, corner i at bit k of i selecting
// the high value on axis k.
std::array<Point, 8> BoxCorners(const Point& low, double side) {
  std::array<Point, 8> corners;
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 3; ++k) corners[i][k] = (i >> k & 1) ? low[k] + side : low[k];
  }
  return corners;
}

TEST(InSphere, BoxCornersAreCosphericalAndOneUlpDecides) {
  struct Box {
    Point low;
    double side;
  };
  const Box boxes[] = {
      {{0.0, 0.0, 0.0}, 1e-3},
      {{0.0, 0.0, 0.0}, 1e6},
      // Off the origin, so that the predicate's differences round.
      {{1.25e-3, -2.5e-3, 0.7e-3}, 1e-3},
      {{3.1e6, 1.7e6, -2.9e6}, 1e6},
  };
  SetPredicateCounting(true);
  ResetPredicateCounts();
  for (const Box& box : boxes) {
    const std::array<Point, 8> corners = BoxCorners(box.low, box.side);
    const Point centre = {box.low[0] + 0.5 * box.side, box.low[1] + 0.5 * box.side,
                          box.low[2] + 0.5 * box.side};
    int tested = 0;
    for (int i0 = 0; i0 < 8; ++i0)
      for (int i1 = i0 + 1; i1 < 8; ++i1)
        for (int i2 = i1 + 1; i2 < 8; ++i2)
          for (int i3 = i2 + 1; i3 < 8; ++i3) {
            const double orient =
                Orient3D(corners[i0].data(), corners[i1].data(), corners[i2].data(), corners[i3].data());
            if (orient == 0.0) continue;  // four corners on one face
            for (int i4 = 0; i4 < 8; ++i4) {
              if (i4 == i0 || i4 == i1 || i4 == i2 || i4 == i3) continue;
              Point p[5] = {corners[i0], corners[i1], corners[i2], corners[i3], corners[i4]};
              ASSERT_EQ(InSphereOf(p), 0.0) << "side " << box.side << " corners " << i0 << i1 << i2
                                            << i3 << i4;
              // One ulp along each axis, away from and towards the centre.
              for (int k = 0; k < 3; ++k) {
                const double at = corners[i4][k];
                // Next to zero lie subnormals, where products underflow and
                // no floating-point arithmetic is exact.
                if (at == 0.0) continue;
                const double away = at > centre[k] ? INFINITY : -INFINITY;
                p[4][k] = std::nextafter(at, away);
                ASSERT_EQ(Sign(InSphereOf(p)), -Sign(orient)) << "outward, axis " << k;
                p[4][k] = std::nextafter(at, -away);
                ASSERT_EQ(Sign(InSphereOf(p)), Sign(orient)) << "inward, axis " << k;
                p[4][k] = at;
              }
              ++tested;
            }
          }
    EXPECT_EQ(tested, 58 * 4);  // 70 quadruples less the 12 coplanar ones
  }
  const PredicateCounts counts = ReadPredicateCounts();
  SetPredicateCounting(false);
  EXPECT_GT(counts.inSphereExact, 0u);
}

TEST(InSphere, SwappingTwoSpherePointsFlipsTheSign) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> coord(-1.0, 1.0);
  const std::vector<IntCase> cases = IntegerCases();
  int flipped = 0;
  for (size_t n = 0; n < 4000; ++n) {
    Point p[5];
    if (n % 2 == 0) {
      const IntCase& c = cases[n * 13];
      for (int i = 0; i < 5; ++i) p[i] = ToDouble(c.p[i]);
    } else {
      for (auto& q : p) q = {coord(rng), coord(rng), coord(rng)};
    }
    const double value = InSphereOf(p);
    for (int i = 0; i < 4; ++i) {
      for (int j = i + 1; j < 4; ++j) {
        std::swap(p[i], p[j]);
        ASSERT_EQ(Sign(InSphereOf(p)), -Sign(value)) << "case " << n << " swap " << i << j;
        std::swap(p[i], p[j]);
      }
    }
    flipped += value != 0.0;
  }
  EXPECT_GT(flipped, 2500);
}

TEST(InSphere, PositiveInsideAPositiveTetrahedron) {
  // The convention shared with Orient3D: with Orient3D(a, b, c, d) > 0, the
  // centroid is inside (positive) and a point three radii from the centre
  // outside (negative).
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> coord(-10.0, 10.0);
  int tested = 0;
  for (int n = 0; n < 2000; ++n) {
    Point p[5];
    for (int i = 0; i < 4; ++i) p[i] = {coord(rng), coord(rng), coord(rng)};
    const double orient = Orient3D(p[0].data(), p[1].data(), p[2].data(), p[3].data());
    if (std::fabs(orient) < 1.0) continue;  // too flat for a plain circumcentre
    if (orient < 0.0) std::swap(p[0], p[1]);
    for (int k = 0; k < 3; ++k) p[4][k] = 0.25 * (p[0][k] + p[1][k] + p[2][k] + p[3][k]);
    ASSERT_GT(InSphereOf(p), 0.0);

    // Circumcentre relative to d: (|a|^2 b x c + |b|^2 c x a + |c|^2 a x b) / (2 a . b x c).
    Point r[3];
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) r[i][k] = p[i][k] - p[3][k];
    }
    auto crossOf = [](const Point& u, const Point& v) {
      return Point{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    };
    auto dot = [](const Point& u, const Point& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    const Point bc = crossOf(r[1], r[2]), ca = crossOf(r[2], r[0]), ab = crossOf(r[0], r[1]);
    const double denominator = 2.0 * dot(r[0], bc);
    Point centre;
    for (int k = 0; k < 3; ++k) {
      centre[k] = (dot(r[0], r[0]) * bc[k] + dot(r[1], r[1]) * ca[k] + dot(r[2], r[2]) * ab[k]) /
                  denominator;
    }
    const double radius = std::sqrt(dot(centre, centre));
    p[4] = {p[3][0] + centre[0] + 3.0 * radius, p[3][1] + centre[1], p[3][2] + centre[2]};
    ASSERT_LT(InSphereOf(p), 0.0);
    ++tested;
  }
  EXPECT_GT(tested, 1000);
}

// Two families whose differences round, so that the adaptive stage's
// correction and the exact stage decide: points of a sphere, rounded,
// scaled and moved off the origin (nearly cospherical); and five corners of
// a box off the origin (exactly cospherical) with one coordinate moved by up
// to two ulps.
std::vector<std::array<Point, 5>> NearlyCosphericalCases() {
  std::mt19937_64 rng(17);
  std::normal_distribution<double> gauss;
  std::vector<std::array<Point, 5>> cases;
  for (int n = 0; n < 20000; ++n) {
    const double scale = std::ldexp(1.0, int(rng() % 61) - 30);
    const Point centre = {gauss(rng) * scale, gauss(rng) * scale, gauss(rng) * scale};
    std::array<Point, 5> p;
    if (n % 2 == 0) {
      for (auto& q : p) {
        const Point v = {gauss(rng), gauss(rng), gauss(rng)};
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int k = 0; k < 3; ++k) q[k] = centre[k] + scale * v[k] / len;
      }
    } else {
      const std::array<Point, 8> corners = BoxCorners(centre, scale * (1.0 + 0.1 * gauss(rng)));
      std::vector<int> order = {0, 1, 2, 3, 4, 5, 6, 7};
      std::shuffle(order.begin(), order.end(), rng);
      for (int i = 0; i < 5; ++i) p[i] = corners[order[i]];
      double& moved = p[rng() % 5][rng() % 3];
      for (int steps = int(rng() % 5) - 2; steps != 0; steps += steps > 0 ? -1 : 1) {
        moved = std::nextafter(moved, steps > 0 ? INFINITY : -INFINITY);
      }
    }
    cases.push_back(p);
  }
  return cases;
}

double InSphereExactOf(const std::array<Point, 5>& p) {
  return InSphereExact(p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data());
}

TEST(InSphere, NearlyCosphericalPointsAgreeWithExactStage) {
  SetPredicateCounting(true);
  ResetPredicateCounts();
  const std::vector<std::array<Point, 5>> cases = NearlyCosphericalCases();
  for (size_t n = 0; n < cases.size(); ++n) {
    const std::array<Point, 5>& p = cases[n];
    const double value = InSphere(p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data());
    ASSERT_EQ(Sign(value), Sign(InSphereExactOf(p))) << "case " << n;
  }
  const PredicateCounts counts = ReadPredicateCounts();
  SetPredicateCounting(false);
  EXPECT_GT(counts.inSphereAdaptive, 5000u);
  EXPECT_GT(counts.inSphereExact, 1000u);
}

int SignByIntegers(const Point (&p)[5], bool* fits) {
  int sign = 2;
  *fits = InSphereSignByIntegers(p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data(), sign);
  return sign;
}

TEST(InSphereSign, IntegerInputMatchesExactIntegerDeterminant) {
  // Integer coordinates below 2^21 always fit the integer stage. Scaled by a
  // power of two the sign stays: by 2^-1060 every coordinate is subnormal,
  // by 2^900 near the top of the range (the integer stage alone there: the
  // filters' products would overflow or underflow).
  const std::vector<IntCase> cases = IntegerCases();
  for (const int exponent : {0, -1060, 900}) {
    for (size_t n = 0; n < cases.size(); ++n) {
      const IntCase& c = cases[n];
      const int expected = Sign(InSphereDeterminant(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4]));
      Point p[5] = {ToDouble(c.p[0]), ToDouble(c.p[1]), ToDouble(c.p[2]), ToDouble(c.p[3]), ToDouble(c.p[4])};
      for (Point& q : p)
        for (double& x : q) x = std::ldexp(x, exponent);
      bool fits = false;
      ASSERT_EQ(SignByIntegers(p, &fits), expected) << "case " << n << " scaled by 2^" << exponent;
      ASSERT_TRUE(fits) << "case " << n;
      if (exponent == 0) {
        ASSERT_EQ(Sign(InSphereSign(p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data())), expected)
            << "case " << n;
      }
    }
  }
}

TEST(InSphereSign, RoundedInputMatchesExactStage) {
  // Full 53-bit coordinates: the integer stage takes the cases whose
  // coordinates span at most 61 bits (most of them) and refuses the others
  // (a coordinate far smaller than the rest), which go on to the expansions;
  // both must give the exact stage's sign.
  const std::vector<std::array<Point, 5>> cases = NearlyCosphericalCases();
  int fitting = 0, refused = 0, zeros = 0;
  for (size_t n = 0; n < cases.size(); ++n) {
    const Point p[5] = {cases[n][0], cases[n][1], cases[n][2], cases[n][3], cases[n][4]};
    const int expected = Sign(InSphereExactOf(cases[n]));
    bool fits = false;
    const int sign = SignByIntegers(p, &fits);
    if (fits) {
      ASSERT_EQ(sign, expected) << "case " << n;
      ++fitting;
      zeros += expected == 0;
    } else {
      ASSERT_EQ(sign, 2) << "case " << n << ": a refusal leaves the sign alone";
      ++refused;
    }
    ASSERT_EQ(Sign(InSphereSign(p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data())), expected)
        << "case " << n;
  }
  EXPECT_GT(fitting, 10000);
  EXPECT_GT(refused, 50);
  EXPECT_GT(zeros, 500);
}

TEST(InSphereSign, SpanLimitAndZeroCoordinates) {
  // Five corners of the unit cube (cospherical), the origin moved to
  // (2^-60, 0, 0): the coordinates span 61 bits and fit; to 2^-61, 62 bits,
  // refused. All points at the origin are cospherical; a lone 2^-1000
  // coordinate among zeros fits.
  const std::array<Point, 8> cube = BoxCorners({0.0, 0.0, 0.0}, 1.0);
  struct Case {
    double shift;
    bool fits;
  };
  for (const Case& k : {Case{std::ldexp(1.0, -60), true}, Case{std::ldexp(1.0, -61), false}}) {
    Point p[5] = {cube[0], cube[1], cube[2], cube[4], cube[7]};
    p[0][0] = k.shift;
    bool fits = false;
    const int sign = SignByIntegers(p, &fits);
    EXPECT_EQ(fits, k.fits) << k.shift;
    const int expected = Sign(InSphereExact(p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data()));
    EXPECT_NE(expected, 0);
    if (fits) {
      EXPECT_EQ(sign, expected);
    }
    EXPECT_EQ(Sign(InSphereSign(p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data())), expected);
  }
  const Point origin[5] = {};
  bool fits = false;
  EXPECT_EQ(SignByIntegers(origin, &fits), 0);
  EXPECT_TRUE(fits);
  Point tiny[5] = {};
  tiny[2][1] = std::ldexp(1.0, -1000);
  EXPECT_EQ(SignByIntegers(tiny, &fits), 0);
  EXPECT_TRUE(fits);
}

// The filter's determinant, written out as the filter forms it: differences
// from e, 2x2 minors, 3x3 terms, lifts, then
// (dlift abc - clift dab) + (blift cda - alift bcd).
double FilterDeterminant(const Point (&p)[5]) {
  double t[4][3];
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) t[i][k] = p[i][k] - p[4][k];
  }
  auto cross = [&](int i, int j) { return t[i][0] * t[j][1] - t[j][0] * t[i][1]; };
  const double ab = cross(0, 1), bc = cross(1, 2), cd = cross(2, 3), da = cross(3, 0);
  const double ac = cross(0, 2), bd = cross(1, 3);
  const double abc = t[0][2] * bc - t[1][2] * ac + t[2][2] * ab;
  const double bcd = t[1][2] * cd - t[2][2] * bd + t[3][2] * bc;
  const double cda = t[2][2] * da + t[3][2] * ac + t[0][2] * cd;
  const double dab = t[3][2] * ab + t[0][2] * bd + t[1][2] * da;
  double lift[4];
  for (int i = 0; i < 4; ++i) lift[i] = t[i][0] * t[i][0] + t[i][1] * t[i][1] + t[i][2] * t[i][2];
  return (lift[3] * abc - lift[2] * dab) + (lift[1] * cda - lift[0] * bcd);
}

TEST(InSphere, ExtendedFilterIsRightWheneverItDecides) {
  // Points on a circle of a torus-like surface of revolution, rounded to
  // doubles: four of them and any fifth point are cospherical up to the
  // rounding, below the double filter's bound. The long double filter must
  // decide most such calls and agree with the exact stage on each; on exactly
  // cospherical box corners it must never claim a sign.
  std::mt19937_64 rng(31);
  std::normal_distribution<double> gauss;
  std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
  int uncertain = 0, decided = 0;
  SetPredicateCounting(true);
  for (int n = 0; n < 20000; ++n) {
    const double scale = std::ldexp(1.0, int(rng() % 21) - 10);
    const Point centre = {gauss(rng) * scale, gauss(rng) * scale, gauss(rng) * scale};
    Point p[5];
    if (n % 4 != 3) {
      const double z = centre[2] + scale * gauss(rng);
      for (int i = 0; i < 4; ++i) {
        const double t = angle(rng);
        p[i] = {centre[0] + scale * std::cos(t), centre[1] + scale * std::sin(t), z};
      }
      p[4] = {centre[0] + scale * gauss(rng), centre[1] + scale * gauss(rng), centre[2] + scale * gauss(rng)};
    } else {
      const std::array<Point, 8> corners = BoxCorners(centre, scale * (1.0 + 0.1 * gauss(rng)));
      for (int i = 0; i < 5; ++i) p[i] = corners[(i * 3 + n) % 8];
    }
    const double exact = InSphereExact(p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data());
    double value = 0.0;
    const bool certain = InSphereExtended(p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data(), value);
    if (certain) ASSERT_EQ(Sign(value), Sign(exact)) << "case " << n;
    if (exact == 0.0) ASSERT_FALSE(certain) << "case " << n;
    if (n % 4 == 3) continue;
    // Only the calls that the double filter leaves open count.
    const std::uint64_t before = ReadPredicateCounts().inSphereAdaptive;
    InSphereOf(p);
    if (ReadPredicateCounts().inSphereAdaptive == before) continue;
    ++uncertain;
    decided += certain ? 1 : 0;
  }
  SetPredicateCounting(false);
  EXPECT_GT(uncertain, 10000);
  EXPECT_GT(decided, uncertain * 2 / 3);
}

TEST(InSphere, CertainFilterReturnsItsDeterminantUnchanged) {
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> coord(-3.0, 3.0);
  SetPredicateCounting(true);
  int certain = 0;
  for (int n = 0; n < 20000; ++n) {
    Point p[5];
    for (auto& q : p) q = {coord(rng), coord(rng), coord(rng)};
    const std::uint64_t adaptiveBefore = ReadPredicateCounts().inSphereAdaptive;
    const double value = InSphereOf(p);
    if (ReadPredicateCounts().inSphereAdaptive != adaptiveBefore) continue;
    const double det = FilterDeterminant(p);
    ASSERT_EQ(std::memcmp(&value, &det, sizeof det), 0) << value << " vs " << det;
    ++certain;
  }
  SetPredicateCounting(false);
  EXPECT_GT(certain, 19000);
}

}  // namespace
