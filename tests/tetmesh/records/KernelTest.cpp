// The mesher's geometry kernel: measures, point tests and intersections.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "tetmesh/records/TetMesherKernel.h"

using namespace tetmesher;

namespace {

constexpr double kTol = 1e-9;
constexpr double kAngleTol = 1e-6;
const double A[3] = {0, 0, 0}, B[3] = {1, 0, 0}, C[3] = {0, 1, 0};

double PlainDistance(const double* p, const double* q) {
  const double d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

double PlainArea(const double* a, const double* b, const double* c) {
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// The aspect ratio by its definition: every face's height and every edge
// measured on its own, longest edge over smallest height, normalised so the
// regular tetrahedron gives 1 and capped at 1e6.
double PlainAspectRatio(const double* a, const double* b, const double* c, const double* d) {
  const double volume = std::fabs(TetraSignedVolume(a, b, c, d));
  if (volume == 0.0) return 1000000.0;
  const double* faces[4][3] = {{b, c, d}, {a, c, d}, {a, b, d}, {a, b, c}};
  double hmin = 1000000.0;
  for (const auto& f : faces) hmin = std::fmin(hmin, 3.0 * volume / PlainArea(f[0], f[1], f[2]));
  if (!(hmin > 0.0)) return 1000000.0;
  const double* p[4] = {a, b, c, d};
  double longest = 0.0;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) longest = std::fmax(longest, PlainDistance(p[i], p[j]));
  return std::fmin(longest / (hmin * 1.2247449), 1000000.0);
}

}  // namespace

// The measure must give, bit for bit, what measuring each face and edge on
// its own gives: random shapes over many scales, slivers, needles, repeated
// and non-finite points.
TEST(MesherKernel, AspectRatioMatchesItsDefinitionBitForBit) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = HUGE_VAL;
  auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  for (int i = 0; i < 20000; ++i) {
    double p[4][3];
    const double scale = std::pow(10.0, static_cast<int>(random() % 13) - 6);
    for (auto& q : p)
      for (double& x : q) x = scale * unit(random);
    switch (i % 8) {
      case 1:  // nearly flat: the fourth point close to the plane of the others
        for (int k = 0; k < 3; ++k) p[3][k] = (p[0][k] + p[1][k] + p[2][k]) / 3.0 + 1e-9 * scale * unit(random);
        break;
      case 2:  // a needle: two points very close together
        for (int k = 0; k < 3; ++k) p[1][k] = p[0][k] + 1e-7 * scale * unit(random);
        break;
      case 3:  // a repeated point
        for (int k = 0; k < 3; ++k) p[2][k] = p[0][k];
        break;
      case 4:
        p[i % 4][i % 3] = (i / 8) % 2 == 0 ? nan : inf;
        break;
      default:
        break;
    }
    const double r = TetraAspectRatio(p[0], p[1], p[2], p[3]);
    const double expected = PlainAspectRatio(p[0], p[1], p[2], p[3]);
    ASSERT_TRUE(same(r, expected)) << "shape " << i << ": " << r << " instead of " << expected;
    // The variant that also gives the signed volume: the same ratio, and the
    // volume TetraSignedVolume gives.
    double volume = 0.0;
    ASSERT_TRUE(same(TetraAspectRatioAndVolume(p[0], p[1], p[2], p[3], &volume), expected)) << "shape " << i;
    ASSERT_TRUE(same(volume, TetraSignedVolume(p[0], p[1], p[2], p[3]))) << "shape " << i;
  }
}

TEST(MesherKernel, VolumeAspectRatioAndSolidAngle) {
  const double d[3] = {0, 0, -1};
  EXPECT_NEAR(TetraSignedVolume(A, B, C, d), 1.0 / 6.0, 1e-16);
  EXPECT_NEAR(TetraSignedVolume(B, A, C, d), -1.0 / 6.0, 1e-16);

  const double s = 1.0 / std::sqrt(2.0);
  const double r0[3] = {1, 0, -s}, r1[3] = {-1, 0, -s}, r2[3] = {0, 1, s}, r3[3] = {0, -1, s};
  EXPECT_NEAR(TetraAspectRatio(r0, r1, r2, r3), 1.0, 5e-8);
  const double flat[3] = {0.3, 0.3, 0};
  EXPECT_EQ(TetraAspectRatio(A, B, C, flat), 1000000.0);
  EXPECT_EQ(TetraAspectRatio(A, B, nullptr, flat), 0.0);
  // A needle: longest edge 10 over a height of about 0.7.
  const double far[3] = {10, 0, 0.7};
  const double needle = TetraAspectRatio(A, B, C, far);
  EXPECT_GT(needle, 5.0);
  EXPECT_LT(needle, 1000000.0);

  const double z[3] = {0, 0, 1};
  EXPECT_NEAR(SolidAngle(B, C, z, A), 3.14159265358979323846 / 2.0, 1e-12);

  double u[3];
  const double p[3] = {3, 4, 0};
  EXPECT_EQ(PointDistance(A, p, u), 5.0);
  EXPECT_DOUBLE_EQ(u[0], 0.6);
  EXPECT_DOUBLE_EQ(u[1], 0.8);
  EXPECT_EQ(PointDistance(p, p, u), 0.0);
  EXPECT_EQ(u[0], 0.0);
}

TEST(MesherKernel, PointTests) {
  int index = -1;
  const double nearAB[3] = {0.5, 0, 0};
  EXPECT_TRUE(PointAtTriangleVertex(nearAB, A, B, C, &index, 0.6));  // within tol of a and b
  EXPECT_EQ(index, 0);
  index = 7;
  EXPECT_FALSE(PointAtTriangleVertex(nearAB, A, B, C, &index, 0.1));
  EXPECT_EQ(index, 7);

  int pair[2] = {-1, -1};
  const double onBC[3] = {0.5, 0.5, 0};
  EXPECT_TRUE(PointOnTriangleEdge(onBC, A, B, C, pair, kTol, kAngleTol));
  EXPECT_EQ(pair[0], 1);
  EXPECT_EQ(pair[1], 2);
  const double beyond[3] = {1.5, 0, 0};  // on the line of a-b, past b
  EXPECT_FALSE(PointOnTriangleEdge(beyond, A, B, C, pair, kTol, kAngleTol));

  const double e[3] = {2, 0, 0};
  EXPECT_FALSE(SegmentsCross(A, B, B, e));  // shared end point
  const double m[3] = {0.5, -1, 0}, n[3] = {0.5, 1, 0};
  EXPECT_TRUE(SegmentsCross(A, B, m, n));
  EXPECT_TRUE(SameSideOfEdge(A, B, C, onBC));
  EXPECT_FALSE(SameSideOfEdge(A, B, C, m));

  const double above[3] = {0.2, 0.2, 1e-12}, high[3] = {0.2, 0.2, 0.1};
  EXPECT_TRUE(IsCoplanar(A, B, C, above, kTol, kAngleTol));
  EXPECT_FALSE(IsCoplanar(A, B, C, high, kTol, kAngleTol));

  const struct {
    double p[3];
    int cls;
  } classes[] = {{{0.25, 0.25, 0}, 0}, {{0.5, 0, 0}, 1}, {{2, 2, 0}, 3}, {{0.2, 0.2, 1}, 4}, {{0.2, 0.2, -1}, 5}};
  for (const auto& k : classes)
    EXPECT_EQ(ClassifyPointTriangle(k.p, A, B, C, pair, kTol, kAngleTol), k.cls) << k.cls;
}

TEST(MesherKernel, IntersectSegments) {
  double x[3];
  const double p[3] = {0.5, -1, 0}, a[3] = {0.5, 1, 0};
  EXPECT_EQ(IntersectSegments(p, a, A, B, x, kTol, kAngleTol), 2);
  EXPECT_NEAR(x[0], 0.5, 1e-12);
  EXPECT_NEAR(x[1], 0.0, 1e-12);
  const double q[3] = {0.5, 1, 0.5};
  EXPECT_EQ(IntersectSegments(p, q, A, B, x, kTol, kAngleTol), 0);
  const double r[3] = {0.5, 2, 0};
  EXPECT_EQ(IntersectSegments(a, r, A, B, x, kTol, kAngleTol), 1);
  EXPECT_EQ(IntersectSegments(B, a, A, B, x, kTol, kAngleTol), 3);
  EXPECT_EQ(x[0], 1.0);
}

// One case per non-zero cell of the code table (rows: class of p, columns:
// class of q), with the in-plane and crossing rules' outcomes.
TEST(MesherKernel, IntersectSegmentTriangleCodeTable) {
  const double I[3] = {0.25, 0.25, 0}, E01[3] = {0.5, 0, 0}, E12[3] = {0.5, 0.5, 0}, O[3] = {2, 2, 0};
  const double U[3] = {0.25, 0.25, 1}, D[3] = {0.25, 0.25, -1};
  const double Xm[3] = {-1, 0, 0}, Xp[3] = {2, 0, 0}, Dm[3] = {-1, -1, 0}, Dp[3] = {1.5, 1.5, 0.0};
  const double Hm[3] = {-1, 0.25, 0}, Hp[3] = {2, 0.25, 0}, O2[3] = {3, 2, 0};
  const double VU[3] = {0, 0, 1}, VD[3] = {0, 0, -1}, EU[3] = {0.5, 0, 1}, ED[3] = {0.5, 0, -1};
  const double MU[3] = {2, 2, 1}, MD[3] = {2, 2, -1};
  // Ends within the tolerance of the plane count as in it; ends a little
  // beyond it on one side, as above it.
  const double Inear[3] = {0.25, 0.25, 0.5 * kTol}, E01near[3] = {0.5, 0, 0.5 * kTol};
  const double Anear[3] = {0, 0, -0.5 * kTol}, Iclear[3] = {0.25, 0.25, 10 * kTol};
  struct Case {
    const char* name;
    const double* p;
    const double* q;
    int code;
    const double* x;  // expected x, or null when not checked
    int pair0, pair1;
  };
  const Case cases[] = {
      {"inside-edge", I, E01, 2, E01, 0, 1},
      {"inside-outside", I, O, 2, nullptr, -1, -1},
      {"inside-above", I, U, 1, I, -1, -1},
      {"inside-below", I, D, 1, I, -1, -1},
      {"edge-edge", E01, E12, 3, nullptr, -1, -1},
      {"edge-vertex", E01, C, 4, E01, 0, 1},
      {"edge-own vertex", E01, A, 0, nullptr, -1, -1},
      {"edge-outside", E01, O, 2, E01, 0, 1},
      {"edge-above", E01, U, 2, E01, 0, 1},
      {"edge-below", E01, D, 2, E01, 0, 1},
      {"vertex-edge", C, E01, 4, E01, 0, 1},
      {"vertex-own edge", A, E01, 0, nullptr, -1, -1},
      {"vertex-vertex", A, B, 6, nullptr, -1, -1},
      {"vertex-above", A, U, 5, nullptr, 0, -1},
      {"vertex-below", B, D, 5, nullptr, 1, -1},
      {"outside-inside", O, I, 2, nullptr, -1, -1},
      {"outside-edge", O, E01, 2, E01, 0, 1},
      {"outside-vertex", O, B, 5, nullptr, 1, -1},
      {"in-plane along an edge line", Xm, Xp, 6, nullptr, -1, -1},
      {"in-plane through one vertex", Dm, Dp, 5, nullptr, -1, -1},
      {"in-plane across two edges", Hm, Hp, 3, nullptr, -1, -1},
      {"in-plane apart", O, O2, 0, nullptr, -1, -1},
      {"above-inside", U, I, 1, I, -1, -1},
      {"above-edge", U, E01, 2, E01, 0, 1},
      {"above-vertex", U, A, 5, nullptr, 0, -1},
      {"above-below through the interior", U, D, 1, I, -1, -1},
      {"above-below through a vertex", VU, VD, 5, nullptr, 0, -1},
      {"above-below through an edge", EU, ED, 2, E01, 0, 1},
      {"above-below beside", MU, MD, 0, nullptr, -1, -1},
      {"above-above", U, EU, 0, nullptr, -1, -1},
      {"below-inside", D, I, 1, I, -1, -1},
      {"below-edge", D, E12, 2, E12, 1, 2},
      {"below-vertex", D, C, 5, nullptr, 2, -1},
      {"below-above", D, U, 1, I, -1, -1},
      {"inside within the tolerance-above", Inear, U, 1, Inear, -1, -1},
      {"edge within the tolerance-above", E01near, EU, 2, E01near, 0, 1},
      {"vertex within the tolerance-above", Anear, U, 5, nullptr, 0, -1},
      {"above just clear of the plane-above", Iclear, U, 0, nullptr, -1, -1},
  };
  for (const Case& k : cases) {
    double x[3] = {9, 9, 9};
    int pair[2] = {7, 7};
    EXPECT_EQ(IntersectSegmentTriangle(A, B, C, k.p, k.q, x, pair, kTol, kAngleTol), k.code) << k.name;
    if (k.x != nullptr) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], k.x[i], 1e-12) << k.name;
    }
    EXPECT_EQ(pair[0], k.pair0) << k.name;
    EXPECT_EQ(pair[1], k.pair1) << k.name;
  }
}

TEST(MesherKernel, IntersectRayTriangle) {
  double u = 0, v = 0, t = 42;
  const double o[3] = {0.25, 0.5, 2}, down[3] = {0, 0, -1}, up[3] = {0, 0, 1};
  EXPECT_TRUE(IntersectRayTriangle(o, down, A, B, C, &u, &v, &t, 1e-12));
  EXPECT_DOUBLE_EQ(u, 0.25);
  EXPECT_DOUBLE_EQ(v, 0.5);
  EXPECT_DOUBLE_EQ(t, 2.0);
  // Seen from the other side (no culling), behind the origin: t negative.
  EXPECT_TRUE(IntersectRayTriangle(o, up, A, B, C, &u, &v, &t, 1e-12));
  EXPECT_DOUBLE_EQ(t, -2.0);
  t = 42;
  const double inPlane[3] = {1, 0, 0}, start[3] = {-1, 0.2, 0};
  EXPECT_FALSE(IntersectRayTriangle(start, inPlane, A, B, C, &u, &v, &t, 1e-12));
  const double miss[3] = {2, 2, 2};
  EXPECT_FALSE(IntersectRayTriangle(miss, down, A, B, C, &u, &v, &t, 1e-12));
  EXPECT_EQ(t, 42);
}
