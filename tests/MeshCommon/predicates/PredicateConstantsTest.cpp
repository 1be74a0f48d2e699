#include "MeshCommon/predicates/PredicateConstants.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "MeshCommon/predicates/InSphere.h"
#include "MeshCommon/predicates/Orient3D.h"
#include "tests/MeshCommon/predicates/IntegerDeterminants.h"

namespace {

using predicate_test::IPoint;
using predicate_test::Sign;
using predicate_test::ToDouble;

TEST(PredicateConstants, InitialisationAloneGivesTheTable) {
  const PredicateConstants& c = InitPredicateConstants();
  const double eps = std::ldexp(1.0, -53);
  EXPECT_EQ(c.epsilon, eps);
  EXPECT_EQ(1.0 + c.epsilon, 1.0);
  EXPECT_NE(1.0 + 2.0 * c.epsilon, 1.0);
  EXPECT_EQ(c.splitter, std::ldexp(1.0, 27) + 1.0);
  EXPECT_EQ(c.resulterrbound, (3.0 + 8.0 * eps) * eps);
  EXPECT_EQ(c.isperrboundA, (16.0 + 224.0 * eps) * eps);
  EXPECT_EQ(c.isperrboundB, (5.0 + 72.0 * eps) * eps);
  EXPECT_EQ(c.isperrboundC, (71.0 + 1408.0 * eps) * eps * eps);
  EXPECT_EQ(c.o3derrboundA, (7.0 + 56.0 * eps) * eps);
  EXPECT_EQ(c.o3derrboundB, (3.0 + 28.0 * eps) * eps);
  EXPECT_EQ(c.o3derrboundC, (26.0 + 288.0 * eps) * eps * eps);
}

TEST(PredicateConstants, ConcurrentFirstCallersShareOneResult) {
  std::vector<const PredicateConstants*> seen(8, nullptr);
  std::vector<double> splitters(8, 0.0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&seen, &splitters, t] {
      seen[t] = &InitPredicateConstants();
      splitters[t] = seen[t]->splitter;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(splitters[t], std::ldexp(1.0, 27) + 1.0);
  }
}

TEST(PredicateConstants, Orient3DSetsThemBeforeItsFirstUse) {
  // Run as its own process (as CTest runs it), this is the process's first
  // predicate call: nothing has initialised the constants. Nearly coplanar
  // integer points whose plain double determinant has the wrong sign are
  // decided correctly only when the filter's error bound is in place.
  std::mt19937_64 rng(1);
  const std::int64_t kRange = std::int64_t(1) << 36;
  std::uniform_int_distribution<std::int64_t> any(0, kRange);
  std::uniform_int_distribution<std::int64_t> step(-(1 << 10), 1 << 10);
  for (int tries = 0; tries < 1000000; ++tries) {
    // Points of a plane through o spanned by long vectors u, v, with d moved
    // by one unit.
    const IPoint o = {any(rng), any(rng), any(rng)};
    const IPoint u = {step(rng) * 1021, step(rng) * 1021, step(rng) * 1021};
    const IPoint v = {step(rng) * 1019, step(rng) * 1019, step(rng) * 1019};
    IPoint q[4];
    for (auto& p : q) {
      const std::int64_t i = step(rng) / 64, j = step(rng) / 64;
      for (int k = 0; k < 3; ++k) p[k] = o[k] + i * u[k] + j * v[k];
    }
    q[3][2] += 1;
    const int expected = Sign(predicate_test::OrientDeterminant(q[0], q[1], q[2], q[3]));
    const std::array<double, 3> p[4] = {ToDouble(q[0]), ToDouble(q[1]), ToDouble(q[2]), ToDouble(q[3])};
    double t[3][3];
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) t[i][k] = p[i][k] - p[3][k];
    }
    // The filter's own expression: what it returns when its bound is zero.
    const double plain = t[0][2] * (t[1][0] * t[2][1] - t[2][0] * t[1][1]) +
                         t[1][2] * (t[2][0] * t[0][1] - t[0][0] * t[2][1]) +
                         t[2][2] * (t[0][0] * t[1][1] - t[1][0] * t[0][1]);
    if (plain == 0.0 || Sign(plain) == expected) continue;
    EXPECT_EQ(Sign(Orient3D(p[0].data(), p[1].data(), p[2].data(), p[3].data())), expected)
        << "after " << tries << " tries";
    return;
  }
  FAIL() << "no case with a wrong plain sign found";
}

TEST(PredicateConstants, InSphereSetsThemBeforeItsFirstUse) {
  // As above, for the insphere predicate: five corners of a box off the
  // origin, the fifth moved one ulp outward, so that the true sign is
  // negative for positively oriented a, b, c, d; a case whose plain filter
  // determinant is positive is decided correctly only with the error bound in
  // place.
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> offset(-1e3, 1e3);
  std::uniform_real_distribution<double> side(0.5, 2.0);
  for (int tries = 0; tries < 100000; ++tries) {
    const double low[3] = {offset(rng), offset(rng), offset(rng)};
    const double size[3] = {side(rng), side(rng), side(rng)};
    std::array<double, 3> p[5];
    const int corners[5] = {0, 3, 5, 6, 7};  // a tetrahedron of the box, and the far corner
    for (int i = 0; i < 5; ++i) {
      for (int k = 0; k < 3; ++k) p[i][k] = (corners[i] >> k & 1) ? low[k] + size[k] : low[k];
    }
    p[4][0] = std::nextafter(p[4][0], INFINITY);  // the far corner has the high x: outward
    double t[4][3];
    for (int i = 0; i < 4; ++i) {
      for (int k = 0; k < 3; ++k) t[i][k] = p[i][k] - (i < 3 ? p[3][k] : 0.0);
    }
    // Well-conditioned orientation of the box's tetrahedron: plain arithmetic is right.
    const double orient = t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) -
                          t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0]) +
                          t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0]);
    if (orient < 0.0) std::swap(p[0], p[1]);
    // The filter's own expression: what it returns when its bound is zero.
    double e[4][3];
    for (int i = 0; i < 4; ++i) {
      for (int k = 0; k < 3; ++k) e[i][k] = p[i][k] - p[4][k];
    }
    auto cross = [&](int i, int j) { return e[i][0] * e[j][1] - e[j][0] * e[i][1]; };
    const double ab = cross(0, 1), bc = cross(1, 2), cd = cross(2, 3), da = cross(3, 0);
    const double ac = cross(0, 2), bd = cross(1, 3);
    const double abc = e[0][2] * bc - e[1][2] * ac + e[2][2] * ab;
    const double bcd = e[1][2] * cd - e[2][2] * bd + e[3][2] * bc;
    const double cda = e[2][2] * da + e[3][2] * ac + e[0][2] * cd;
    const double dab = e[3][2] * ab + e[0][2] * bd + e[1][2] * da;
    double lift[4];
    for (int i = 0; i < 4; ++i) lift[i] = e[i][0] * e[i][0] + e[i][1] * e[i][1] + e[i][2] * e[i][2];
    const double plain = (lift[3] * abc - lift[2] * dab) + (lift[1] * cda - lift[0] * bcd);
    if (plain <= 0.0) continue;
    EXPECT_LT(InSphere(p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data()), 0.0)
        << "after " << tries << " tries";
    return;
  }
  FAIL() << "no case with a wrong plain sign found";
}

}  // namespace
