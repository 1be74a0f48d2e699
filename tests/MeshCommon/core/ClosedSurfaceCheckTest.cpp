#include "MeshCommon/core/ClosedSurfaceCheck.h"

#include <gtest/gtest.h>

namespace {

using Points = std::vector<std::array<double, 3>>;
using Triangles = std::vector<std::array<std::int64_t, 3>>;

struct Surface {
  Points points;
  Triangles triangles;
};

// Appends an axis-aligned box of 12 triangles, counter-clockwise seen from
// outside, whose corners are new points.
void AddBox(Surface& s, double x0, double y0, double z0, double x1, double y1, double z1) {
  const auto base = static_cast<std::int64_t>(s.points.size());
  for (int i = 0; i < 8; ++i) s.points.push_back({(i & 1) ? x1 : x0, (i & 2) ? y1 : y0, (i & 4) ? z1 : z0});
  static const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    s.triangles.push_back({base + q[0], base + q[1], base + q[2]});
    s.triangles.push_back({base + q[0], base + q[2], base + q[3]});
  }
}

Surface Box(double x0, double y0, double z0, double x1, double y1, double z1) {
  Surface s;
  AddBox(s, x0, y0, z0, x1, y1, z1);
  return s;
}

void Flip(std::array<std::int64_t, 3>& t) { std::swap(t[1], t[2]); }

TEST(ClosedSurfaceCheck, ClosedSurfacesPassWithTheirEnclosedVolume) {
  // A box far from the origin, two separate boxes, and a box with a cavity
  // (the inner box turned inward) are all closed and outward.
  Surface far = Box(1e6, 1e6, 1e6, 1e6 + 2, 1e6 + 3, 1e6 + 4);
  Surface two = Box(0, 0, 0, 1, 1, 1);
  AddBox(two, 5, 0, 0, 7, 1, 1);
  Surface hollow = Box(0, 0, 0, 4, 4, 4);
  AddBox(hollow, 1, 1, 1, 2, 2, 2);
  for (std::size_t t = 12; t < 24; ++t) Flip(hollow.triangles[t]);
  // A triangle that repeats a point encloses nothing and is passed over.
  Surface degenerate = Box(0, 0, 0, 1, 2, 3);
  degenerate.triangles.push_back({0, 0, 5});

  const struct {
    const char* name;
    const Surface& surface;
    double volume;
  } cases[] = {{"far box", far, 24.0}, {"two boxes", two, 3.0}, {"hollow box", hollow, 63.0},
               {"degenerate triangle", degenerate, 6.0}};
  for (const auto& c : cases) {
    const ClosedSurfaceCheck check = CheckClosedSurface(c.surface.points, c.surface.triangles);
    EXPECT_TRUE(check.IsClosed()) << c.name << ": " << check.Describe();
    EXPECT_NEAR(check.volume, c.volume, 1e-6) << c.name;
  }
}

TEST(ClosedSurfaceCheck, EachFaultIsNamedWithItsCount) {
  Surface open = Box(0, 0, 0, 1, 1, 1);
  open.triangles.pop_back();  // a triangle missing: its three edges are open
  Surface hole = Box(0, 0, 0, 1, 1, 1);
  hole.triangles.resize(10);  // a whole face missing: its four sides are open
  Surface inward = Box(0, 0, 0, 2, 1, 1);
  for (auto& t : inward.triangles) Flip(t);
  Surface oneFlipped = Box(0, 0, 0, 1, 1, 1);
  Flip(oneFlipped.triangles[3]);
  // Two boxes that share the edge x = 1, y = 1 (points 3 and 7 of the first).
  Surface sharedEdge = Box(0, 0, 0, 1, 1, 1);
  AddBox(sharedEdge, 1, 1, 0, 2, 2, 1);
  for (auto& t : sharedEdge.triangles) {
    for (auto& i : t) {
      if (i == 8) i = 3;
      if (i == 12) i = 7;
    }
  }
  Surface badIndex = Box(0, 0, 0, 1, 1, 1);
  badIndex.triangles[0][2] = 8;
  badIndex.triangles[1][0] = -1;
  const Surface empty;

  const struct {
    const char* name;
    const Surface& surface;
    SurfaceFault fault;
    std::int64_t count;
    const char* text;
  } cases[] = {
      {"missing triangle", open, SurfaceFault::kOpenEdges, 3, "3 open edges (edges of one triangle only)"},
      {"missing face", hole, SurfaceFault::kOpenEdges, 4, "4 open edges"},
      {"two boxes sharing an edge", sharedEdge, SurfaceFault::kNonManifoldEdges, 1,
       "1 non-manifold edge (edges of more than two triangles)"},
      {"one triangle flipped", oneFlipped, SurfaceFault::kInconsistentOrientation, 3,
       "3 edges run the same way in both triangles that share it (inconsistent orientation)"},
      {"all triangles flipped", inward, SurfaceFault::kInwardOrientation, 0,
       "inward orientation (enclosed volume -2 is not positive)"},
      {"bad point index", badIndex, SurfaceFault::kBadPointIndex, 2, "2 triangles name a point that does not exist"},
      {"no triangles", empty, SurfaceFault::kNoTriangles, 0, "no triangles"},
  };
  for (const auto& c : cases) {
    const ClosedSurfaceCheck check = CheckClosedSurface(c.surface.points, c.surface.triangles);
    EXPECT_FALSE(check.IsClosed()) << c.name;
    EXPECT_EQ(check.fault, c.fault) << c.name << ": " << check.Describe();
    EXPECT_EQ(check.count, c.count) << c.name;
    EXPECT_EQ(check.Describe().rfind(c.text, 0), 0u) << c.name << ": " << check.Describe();
  }
}

}  // namespace
