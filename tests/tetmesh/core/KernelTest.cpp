// The mesher's geometry kernel: measures, point tests and intersections.
#include <gtest/gtest.h>

#include <cmath>

#include "tetmesh/core/TetMesherKernel.h"

using namespace tetmesher;

namespace {

constexpr double kTol = 1e-9;
constexpr double kAngleTol = 1e-6;
// A unit right triangle in the plane z = 0. Its normal (B - A) x (C - A) is +z, which settles what
// counts as above and below in the tests. Results name its vertices 0, 1 and 2.
const double A[3] = {0, 0, 0}, B[3] = {1, 0, 0}, C[3] = {0, 1, 0};

}  // namespace

TEST(MesherKernel, VolumeAspectRatioAndSolidAngle) {
  const double d[3] = {0, 0, -1};
  // Base area 1/2 times height 1, over 3, gives 1/6. The sign is positive with the fourth node on
  // the side away from the normal, and swapping two nodes flips it.
  EXPECT_NEAR(TetraSignedVolume(A, B, C, d), 1.0 / 6.0, 1e-16);
  EXPECT_NEAR(TetraSignedVolume(B, A, C, d), -1.0 / 6.0, 1e-16);

  // A regular tetrahedron: all six edges have length 2, for example r0 to r2 with 1 + 1 + (2s)^2 =
  // 4. Its ratio is the reference value 1.
  const double s = 1.0 / std::sqrt(2.0);
  const double r0[3] = {1, 0, -s}, r1[3] = {-1, 0, -s}, r2[3] = {0, 1, s}, r3[3] = {0, -1, s};
  EXPECT_NEAR(TetraAspectRatio(r0, r1, r2, r3), 1.0, 5e-8);
  // A fourth node in the base plane gives zero volume, which must yield the exact cap rather than
  // a division by zero; a null node yields 0.
  const double flat[3] = {0.3, 0.3, 0};
  EXPECT_EQ(TetraAspectRatio(A, B, C, flat), 1000000.0);
  EXPECT_EQ(TetraAspectRatio(A, B, nullptr, flat), 0.0);
  // A needle: longest edge 10 over a height of about 0.7.
  const double far[3] = {10, 0, 0.7};
  const double needle = TetraAspectRatio(A, B, C, far);
  EXPECT_GT(needle, 5.0);
  EXPECT_LT(needle, 1000000.0);

  const double z[3] = {0, 0, 1};
  // The three axis directions seen from A span one octant, an eighth of the full 4 pi.
  EXPECT_NEAR(SolidAngle(B, C, z, A), 3.14159265358979323846 / 2.0, 1e-12);

  double u[3];
  const double p[3] = {3, 4, 0};
  // A 3-4-5 triangle: u is the unit vector from the first point to the second. For coincident
  // points the direction must come back as zero, not as NaN.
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
  // A and B are both 0.5 away, so the lower index is the one reported.
  EXPECT_EQ(index, 0);
  index = 7;
  EXPECT_FALSE(PointAtTriangleVertex(nearAB, A, B, C, &index, 0.1));
  // A failed test leaves index as it was.
  EXPECT_EQ(index, 7);

  int pair[2] = {-1, -1};
  const double onBC[3] = {0.5, 0.5, 0};
  EXPECT_TRUE(PointOnTriangleEdge(onBC, A, B, C, pair, kTol, kAngleTol));
  // The edge is reported by its two vertex numbers, here B and C.
  EXPECT_EQ(pair[0], 1);
  EXPECT_EQ(pair[1], 2);
  const double beyond[3] = {1.5, 0, 0};  // on the line of a-b, past b
  EXPECT_FALSE(PointOnTriangleEdge(beyond, A, B, C, pair, kTol, kAngleTol));

  const double e[3] = {2, 0, 0};
  EXPECT_FALSE(SegmentsCross(A, B, B, e));  // shared end point
  const double m[3] = {0.5, -1, 0}, n[3] = {0.5, 1, 0};
  EXPECT_TRUE(SegmentsCross(A, B, m, n));
  // The edge is A-B: C and onBC both have y > 0, while m has y = -1.
  EXPECT_TRUE(SameSideOfEdge(A, B, C, onBC));
  EXPECT_FALSE(SameSideOfEdge(A, B, C, m));

  // The first height is below kTol and the second far above it.
  const double above[3] = {0.2, 0.2, 1e-12}, high[3] = {0.2, 0.2, 0.1};
  EXPECT_TRUE(IsCoplanar(A, B, C, above, kTol, kAngleTol));
  EXPECT_FALSE(IsCoplanar(A, B, C, high, kTol, kAngleTol));

  // Expected classes: 0 inside, 1 on an edge, 3 in the plane but outside, 4 on the normal's side,
  // 5 on the other side.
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
  // Code 2 is a crossing within both segments, here halfway along p-a.
  EXPECT_EQ(IntersectSegments(p, a, A, B, x, kTol, kAngleTol), 2);
  EXPECT_NEAR(x[0], 0.5, 1e-12);
  EXPECT_NEAR(x[1], 0.0, 1e-12);
  // Raising the far end to z = 0.5 lifts the segment to z = 0.25 where it passes over A-B, so the
  // two lines no longer meet.
  const double q[3] = {0.5, 1, 0.5};
  EXPECT_EQ(IntersectSegments(p, q, A, B, x, kTol, kAngleTol), 0);
  const double r[3] = {0.5, 2, 0};
  // The line through a and r meets A-B at y = 0, but the segment covers y from 1 to 2. Code 1
  // marks such a meeting outside a segment, and code 3 below marks a shared end point.
  EXPECT_EQ(IntersectSegments(a, r, A, B, x, kTol, kAngleTol), 1);
  EXPECT_EQ(IntersectSegments(B, a, A, B, x, kTol, kAngleTol), 3);
  EXPECT_EQ(x[0], 1.0);
}

// One case per non-zero cell of the code table (rows: class of p, columns:
// class of q), with the in-plane and crossing rules' outcomes.
TEST(MesherKernel, IntersectSegmentTriangleCodeTable) {
  const double I[3] = {0.25, 0.25, 0}, E01[3] = {0.5, 0, 0}, E12[3] = {0.5, 0.5, 0}, O[3] = {2, 2, 0};
  const double U[3] = {0.25, 0.25, 1}, D[3] = {0.25, 0.25, -1};
  // Dm-Dp passes through vertex A and on through the middle of B-C, while Xm-Xp lies along the
  // line of A-B.
  const double Xm[3] = {-1, 0, 0}, Xp[3] = {2, 0, 0}, Dm[3] = {-1, -1, 0}, Dp[3] = {1.5, 1.5, 0.0};
  // At y = 0.25 the segment cuts A-C at x = 0 and B-C at x = 0.75, hence two edges.
  const double Hm[3] = {-1, 0.25, 0}, Hp[3] = {2, 0.25, 0}, O2[3] = {3, 2, 0};
  const double VU[3] = {0, 0, 1}, VD[3] = {0, 0, -1}, EU[3] = {0.5, 0, 1}, ED[3] = {0.5, 0, -1};
  const double MU[3] = {2, 2, 1}, MD[3] = {2, 2, -1};
  struct Case {
    const char* name;
    const double* p;
    const double* q;
    int code;
    const double* x;  // expected x, or null when not checked
    int pair0, pair1;
  };
  // Codes as the cases use them: 0 no reported contact, 1 the interior, 2 one edge, 3 two edges, 4
  // an edge and the vertex opposite, 5 one vertex, 6 two vertices. The pair holds both ends of a
  // reported edge, or a vertex number and -1. It stays -1, -1 for interior hits and for several
  // in-plane cases, even where an edge or vertex is touched.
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
  };
  for (const Case& k : cases) {
    // Fresh values for each case keep an earlier result from passing as this one. No case expects
    // 7, so the pair has to be written even when nothing is hit.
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
  // The hit point (0.25, 0.5, 0) is A + u(B - A) + v(C - A), so u and v are its x and y. The
  // direction has unit length, which makes t the height 2.
  EXPECT_DOUBLE_EQ(u, 0.25);
  EXPECT_DOUBLE_EQ(v, 0.5);
  EXPECT_DOUBLE_EQ(t, 2.0);
  // Seen from the other side (no culling), behind the origin: t negative.
  EXPECT_TRUE(IntersectRayTriangle(o, up, A, B, C, &u, &v, &t, 1e-12));
  EXPECT_DOUBLE_EQ(t, -2.0);
  // A marker value: the two misses below must leave t alone.
  t = 42;
  // This ray would run across the triangle at y = 0.2, yet it counts as a miss because it is
  // parallel to the plane.
  const double inPlane[3] = {1, 0, 0}, start[3] = {-1, 0.2, 0};
  EXPECT_FALSE(IntersectRayTriangle(start, inPlane, A, B, C, &u, &v, &t, 1e-12));
  // Lands at (2, 2, 0), where u + v = 4 exceeds 1.
  const double miss[3] = {2, 2, 2};
  EXPECT_FALSE(IntersectRayTriangle(miss, down, A, B, C, &u, &v, &t, 1e-12));
  EXPECT_EQ(t, 42);
}
