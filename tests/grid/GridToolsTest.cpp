#include "grid/GridTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace {

GridPoint P(double x, double y, double z) { return {x, y, z}; }

// A 5 x 3 x 4 grid of voxels of size 0.5 at (1, -2, 3): no two sides alike,
// so a swapped axis shows.
struct OddGrid {
  std::vector<std::uint8_t> flags = std::vector<std::uint8_t>(60, 255);
  MeshGrid grid{flags.data(), 5, 3, 4, 0.5, 1.0, -2.0, 3.0};
};

TEST(GridToolsTest, IndexAndCellRoundTripInIndexOrder) {
  OddGrid g;
  // The voxels counted in the order k, j, i: the count is the flat index.
  long expected = 0;
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 5; ++i, ++expected) {
        ASSERT_EQ(IndexOfCell(g.grid, i, j, k), expected);
        const GridCell c = CellOfIndex(g.grid, expected);
        ASSERT_EQ(c.i, i) << expected;
        ASSERT_EQ(c.j, j) << expected;
        ASSERT_EQ(c.k, k) << expected;
      }
    }
  }
  // The corners of the grid and the raw form on nx and nxy.
  const struct {
    long v;
    int i, j, k;
  } cases[] = {{0, 0, 0, 0}, {4, 4, 0, 0}, {10, 0, 2, 0}, {14, 4, 2, 0},
               {15, 0, 0, 1}, {45, 0, 0, 3}, {59, 4, 2, 3}, {33, 3, 0, 2}};
  for (const auto& c : cases) {
    const auto [i, j, k] = CellOfIndex(c.v, 5, 15);
    EXPECT_EQ(i, c.i) << c.v;
    EXPECT_EQ(j, c.j) << c.v;
    EXPECT_EQ(k, c.k) << c.v;
  }
}

TEST(GridToolsTest, BoxCornersAndRaysThroughGridFacesAndCorners) {
  OddGrid g;
  const GridPoint lo = BoxMin<GridPoint>(g.grid), hi = BoxMax<GridPoint>(g.grid);
  EXPECT_EQ(lo.x, 1.0);
  EXPECT_EQ(lo.y, -2.0);
  EXPECT_EQ(lo.z, 3.0);
  EXPECT_EQ(hi.x, 3.5);
  EXPECT_EQ(hi.y, -0.5);
  EXPECT_EQ(hi.z, 5.0);
  const struct {
    const char* name;
    GridPoint origin, direction;
    bool hit;
    double entry, exit;
  } cases[] = {
      {"along the lower x edge", P(0, -2, 3), P(1, 0, 0), true, 1.0, 3.5},
      {"along the far z edge", P(3.5, -0.5, 0), P(0, 0, 1), true, 3.0, 5.0},
      {"diagonal from corner to corner", P(1, -2, 3), P(2.5, 1.5, 2), true, 0.0, 1.0},
      {"into the lower corner from outside", P(0, -3, 2), P(1, 1, 1), true, 1.0, 2.5},
      {"behind the far corner", P(3.5, -0.5, 5), P(1, 1, 1), true, -1.5, 0.0},
      {"touches the far corner only", P(2.5, -1.5, 6), P(1, 1, -1), false, 0, 0},
      {"along the far y face", P(2, -0.5, 0), P(0, 0, 1), true, 3.0, 5.0},
      {"past the far x face", P(3.5 + 1e-9, -1, 0), P(0, 0, 1), false, 0, 0},
  };
  for (const auto& c : cases) {
    double entry = 0, exit = 0;
    EXPECT_EQ(RayBoxIntersect(c.origin, c.direction, lo, hi, entry, exit), c.hit) << c.name;
    if (c.hit) {
      EXPECT_DOUBLE_EQ(entry, c.entry) << c.name;
      EXPECT_DOUBLE_EQ(exit, c.exit) << c.name;
    }
  }
  // The box of the grid holds its corners and nothing beyond them.
  EXPECT_TRUE(PointInBox(lo, hi, lo));
  EXPECT_TRUE(PointInBox(lo, hi, hi));
  EXPECT_FALSE(PointInBox(lo, hi, P(3.5, -0.5, 5.0 + 1e-12)));
}

TEST(GridToolsTest, NeighbourStepsMatchTheGridOffsets) {
  OddGrid g;
  std::set<int> seen;
  for (int e = 0; e < MeshGrid::kSelf; ++e) {
    const int* s = kNeighbourSteps[e];
    EXPECT_EQ(s[0] + g.grid.mNx * s[1] + g.grid.mNxy * s[2], g.grid.mOffsets[e]) << e;
    const int moved = (s[0] != 0) + (s[1] != 0) + (s[2] != 0);
    // 6 faces step along one axis, 12 edges along two, 8 corners along three.
    EXPECT_EQ(moved, e < MeshGrid::kEdgeBegin ? 1 : e < MeshGrid::kCornerBegin ? 2 : 3) << e;
    seen.insert(9 * (s[0] + 1) + 3 * (s[1] + 1) + (s[2] + 1));
  }
  EXPECT_EQ(seen.size(), 26u);
  EXPECT_EQ(seen.count(13), 0u);  // never the voxel itself
}

TEST(GridToolsTest, BallAndConeKernels) {
  OddGrid g;
  // Counts of the integer offsets with i^2 + j^2 + k^2 < radius^2.
  const struct {
    int reach;
    double radius;
    std::size_t count;
  } cases[] = {{1, 1.0, 1}, {1, 1.5, 19}, {1, 2.0, 27}, {2, 2.0, 27}, {2, 2.5, 81}, {1, 2.5, 27}, {0, 3.0, 1}};
  for (const auto& c : cases) {
    const std::vector<KernelEntry> ball = BallKernel(g.grid, c.reach, c.radius);
    EXPECT_EQ(ball.size(), c.count) << c.reach << " " << c.radius;
    long previous = std::numeric_limits<long>::min();
    for (const KernelEntry& e : ball) {
      const long order = e.di + 100L * e.dj + 10000L * e.dk;
      EXPECT_EQ(e.step, e.di + 5L * e.dj + 15L * e.dk);
      EXPECT_DOUBLE_EQ(e.d, std::sqrt(e.di * e.di + e.dj * e.dj + e.dk * e.dk));
      EXPECT_LT(e.d, c.radius);
      // k slowest, i fastest.
      EXPECT_GT(order, previous);
      previous = order;
    }
  }
  // Cone weights: radius - d, normalised to sum 1.
  const double radius = 2.3;
  const std::vector<KernelEntry> cone = ConeKernel(g.grid, radius);
  const std::vector<KernelEntry> ball = BallKernel(g.grid, 2, radius);
  ASSERT_EQ(cone.size(), ball.size());
  double total = 0.0, sum = 0.0;
  for (const KernelEntry& e : ball) total += radius - e.d;
  for (std::size_t n = 0; n < cone.size(); ++n) {
    EXPECT_EQ(cone[n].step, ball[n].step);
    EXPECT_NEAR(cone[n].d, (radius - ball[n].d) / total, 1e-15);
    sum += cone[n].d;
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
}

TEST(GridToolsTest, KernelsReachOnlyInsideTheGrid) {
  OddGrid g;
  const std::vector<KernelEntry> block = BallKernel(g.grid, 1, 2.0);
  // Voxels at corners, edges, faces and inside: the count of reachable entries of the
  // 3x3x3 block is the product of the reachable steps per axis.
  const int cells[][3] = {{0, 0, 0}, {4, 2, 3}, {2, 0, 0}, {2, 1, 0}, {2, 1, 1}, {4, 1, 2}, {0, 2, 3}};
  for (const auto& c : cells) {
    const GridCell cell{c[0], c[1], c[2]};
    const int n[3] = {5, 3, 4};
    int expected = 1;
    for (int a = 0; a < 3; ++a) expected *= 1 + (c[a] > 0) + (c[a] < n[a] - 1);
    int reached = 0;
    for (const KernelEntry& e : block) {
      if (!Reaches(g.grid, cell, e)) continue;
      ++reached;
      const long p = IndexOfCell(g.grid, c[0], c[1], c[2]) + e.step;
      const GridCell q = CellOfIndex(g.grid, p);
      // The flat step lands on the voxel the axis steps name.
      EXPECT_EQ(q.i, c[0] + e.di);
      EXPECT_EQ(q.j, c[1] + e.dj);
      EXPECT_EQ(q.k, c[2] + e.dk);
    }
    EXPECT_EQ(reached, expected) << c[0] << " " << c[1] << " " << c[2];
  }
}

TEST(GridToolsTest, GradientIsExactForALinearFieldUpToTheFaces) {
  OddGrid g;
  std::vector<double> values(60);
  for (long v = 0; v < 60; ++v) {
    const GridCell c = CellOfIndex(g.grid, v);
    values[v] = 3.0 * c.i - 2.0 * c.j + 0.5 * c.k * c.k;
  }
  // Central differences inside, one-sided on the faces: exact for the linear
  // terms; the quadratic z term gives the slope of the chord.
  const struct {
    int i, j, k;
    double gz;
  } cases[] = {{2, 1, 1, 1.0}, {0, 0, 0, 0.5}, {4, 2, 3, 2.5}, {0, 1, 2, 2.0}, {4, 0, 1, 1.0}};
  for (const auto& c : cases) {
    const GridPoint grad = VoxelGradient<GridPoint>(g.grid, values.data(), c.i, c.j, c.k);
    EXPECT_DOUBLE_EQ(grad.x, 3.0 / 0.5) << c.i << c.j << c.k;
    EXPECT_DOUBLE_EQ(grad.y, -2.0 / 0.5) << c.i << c.j << c.k;
    EXPECT_DOUBLE_EQ(grad.z, c.gz / 0.5) << c.i << c.j << c.k;
  }
  // An axis one voxel thin has no difference: its component is 0.
  std::vector<std::uint8_t> flags(5, 255);
  const MeshGrid row(flags.data(), 5, 1, 1, 1.0, 0.0, 0.0, 0.0);
  const double line[5] = {0, 1, 4, 9, 16};
  double out[3] = {-1, -1, -1};
  VoxelGradient(row, line, 4, 0, 0, out);
  EXPECT_EQ(out[0], 7.0);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(out[2], 0.0);
}

struct RayCase {
  const char* name;
  GridPoint origin, direction;
  bool hit;
  double entry, exit;
};

TEST(RayBoxIntersect, SlabTestCases) {
  const GridPoint lo = P(0, 0, 0), hi = P(2, 1, 1);
  const double inf = std::numeric_limits<double>::infinity();
  const RayCase cases[] = {
      {"through along x", P(-1, 0.5, 0.5), P(1, 0, 0), true, 1.0, 3.0},
      {"from inside backwards", P(1, 0.5, 0.5), P(-1, 0, 0), true, -1.0, 1.0},
      {"oblique", P(-1, -1, 0.5), P(1, 1, 0), true, 1.0, 2.0},
      {"parallel outside", P(-1, 2, 0.5), P(1, 0, 0), false, 0, 0},
      {"parallel on a face", P(-1, 0, 0.5), P(1, 0, 0), true, 1.0, 3.0},
      {"parallel on the far face", P(-1, 1, 1), P(1, 0, 0), true, 1.0, 3.0},
      {"misses a corner", P(-1, 3, 0.5), P(1, 1, 0), false, 0, 0},
      {"cuts a corner", P(-1, 2, 0.5), P(1, -1, 0), true, 1.0, 2.0},
      {"touches an edge only", P(-1, 0, 0.5), P(1, 1, 0), false, 0, 0},
  };
  for (const RayCase& c : cases) {
    double entry = 0, exit = 0;
    EXPECT_EQ(RayBoxIntersect(c.origin, c.direction, lo, hi, entry, exit), c.hit) << c.name;
    if (c.hit) {
      EXPECT_DOUBLE_EQ(entry, c.entry) << c.name;
      EXPECT_DOUBLE_EQ(exit, c.exit) << c.name;
    }
  }
  // A zero direction is a point: inside the box every parameter hits,
  // outside none does.
  double entry = 0, exit = 0;
  EXPECT_TRUE(RayBoxIntersect(P(1, 0.5, 0.5), P(0, 0, 0), lo, hi, entry, exit));
  EXPECT_EQ(entry, -inf);
  EXPECT_EQ(exit, inf);
  EXPECT_FALSE(RayBoxIntersect(P(3, 0.5, 0.5), P(0, 0, 0), lo, hi, entry, exit));
}

TEST(PointInBox, BoundsAreInclusive) {
  const GridPoint lo = P(0, 0, 0), hi = P(1, 2, 3);
  EXPECT_TRUE(PointInBox(lo, hi, P(0, 0, 0)));
  EXPECT_TRUE(PointInBox(lo, hi, P(1, 2, 3)));
  EXPECT_TRUE(PointInBox(lo, hi, P(0.5, 1, 1.5)));
  EXPECT_FALSE(PointInBox(lo, hi, P(1 + 1e-12, 1, 1)));
  EXPECT_FALSE(PointInBox(lo, hi, P(0.5, -1e-12, 1)));
  EXPECT_FALSE(PointInBox(lo, hi, P(0.5, 1, 3.5)));
}


}  // namespace
