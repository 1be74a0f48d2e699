/*
 * Checks the ray and box helpers on hand-computed cases. Ray parameters are multiples of the
 * direction vector, may be negative behind the origin, and come back through entry and exit.
 */
#include "topoopt/FieldOperations.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// For a miss, entry and exit are placeholders and are not compared.
struct RayCase {
  const char* name;
  MPoint origin, direction;
  bool hit;
  double entry, exit;
};

TEST(RayBoxIntersect, SlabTestCases) {
  const MPoint lo(0, 0, 0), hi(2, 1, 1);
  const double inf = std::numeric_limits<double>::infinity();
  const RayCase cases[] = {
      {"through along x", MPoint(-1, 0.5, 0.5), MPoint(1, 0, 0), true, 1.0, 3.0},
      {"from inside backwards", MPoint(1, 0.5, 0.5), MPoint(-1, 0, 0), true, -1.0, 1.0},
      {"oblique", MPoint(-1, -1, 0.5), MPoint(1, 1, 0), true, 1.0, 2.0},
      {"parallel outside", MPoint(-1, 2, 0.5), MPoint(1, 0, 0), false, 0, 0},
      {"parallel on a face", MPoint(-1, 0, 0.5), MPoint(1, 0, 0), true, 1.0, 3.0},
      {"parallel on the far face", MPoint(-1, 1, 1), MPoint(1, 0, 0), true, 1.0, 3.0},
      {"misses a corner", MPoint(-1, 3, 0.5), MPoint(1, 1, 0), false, 0, 0},
      {"cuts a corner", MPoint(-1, 2, 0.5), MPoint(1, -1, 0), true, 1.0, 2.0},
      {"touches an edge only", MPoint(-1, 0, 0.5), MPoint(1, 1, 0), false, 0, 0},
  };
  // A hit is the overlap of the per-axis intervals. The oblique ray has [1, 3] in x and [1, 2] in
  // y, giving [1, 2]. The edge case has [1, 3] and [0, 1], which share only the point 1, and that
  // counts as a miss.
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
  EXPECT_TRUE(RayBoxIntersect(MPoint(1, 0.5, 0.5), MPoint(0, 0, 0), lo, hi, entry, exit));
  EXPECT_EQ(entry, -inf);
  EXPECT_EQ(exit, inf);
  EXPECT_FALSE(RayBoxIntersect(MPoint(3, 0.5, 0.5), MPoint(0, 0, 0), lo, hi, entry, exit));
}

// The offsets of 1e-12 show that the inclusive bounds have no tolerance added.
TEST(PointInBox, BoundsAreInclusive) {
  const MPoint lo(0, 0, 0), hi(1, 2, 3);
  EXPECT_TRUE(PointInBox(lo, hi, MPoint(0, 0, 0)));
  EXPECT_TRUE(PointInBox(lo, hi, MPoint(1, 2, 3)));
  EXPECT_TRUE(PointInBox(lo, hi, MPoint(0.5, 1, 1.5)));
  EXPECT_FALSE(PointInBox(lo, hi, MPoint(1 + 1e-12, 1, 1)));
  EXPECT_FALSE(PointInBox(lo, hi, MPoint(0.5, -1e-12, 1)));
  EXPECT_FALSE(PointInBox(lo, hi, MPoint(0.5, 1, 3.5)));
}

}  // namespace
