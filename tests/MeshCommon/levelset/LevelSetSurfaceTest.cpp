#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "MeshCommon/levelset/LevelSetSurface.h"
#include "tests/MeshCommon/TestSurfaces.h"

namespace {

// A field of values in (-3.4, 3.4) that differ from node to node.
std::vector<double> Pattern(int count, double phase) {
  std::vector<double> v(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) v[n] = 3.4 * std::sin(0.7 * n + phase);
  return v;
}

// Value of the surface's node at a world point, or NaN when no node lies there.
double NodeValueAt(const BoundSurfaces& s, double x, double y, double z) {
  const MeshGrid& g = s.GetGrid();
  const double c[3] = {(x - g.mOrigin[0]) / g.mH, (y - g.mOrigin[1]) / g.mH, (z - g.mOrigin[2]) / g.mH};
  const int n[3] = {g.mNx, g.mNy, g.mNz};
  int idx[3];
  for (int a = 0; a < 3; ++a) {
    const double r = std::round(c[a]);
    if (std::fabs(r - c[a]) > 1e-9 || r < 0 || r >= n[a]) return std::nan("");
    idx[a] = static_cast<int>(r);
  }
  return s.GetLevelSet()[idx[0] + g.mNx * (idx[1] + g.mNy * idx[2])];
}

enum class Op { kUnion, kSubtract, kIntersect };

// Combines b into a copy of a and checks every node of a against the rule at the
// same world position.
void CheckCombination(Op op, const double originB[3]) {
  const double originA[3] = {0.0, 0.0, 0.0};
  const std::vector<double> va = Pattern(6 * 5 * 4, 0.3);
  std::vector<double> vb = Pattern(5 * 6 * 4, 1.1);
  // Values at or above 0.999 band are far values that a union or subtraction
  // never transfers.
  vb[7] = 3.499;
  vb[11] = 3.5;
  LevelSetSurface a(6, 5, 4, 1.0, originA, va.data());
  LevelSetSurface b(5, 6, 4, 1.0, originB, vb.data());
  LevelSetSurface before(6, 5, 4, 1.0, originA, va.data());
  switch (op) {
    case Op::kUnion: ASSERT_TRUE(a.Union(b)); break;
    case Op::kSubtract: ASSERT_TRUE(a.Subtract(b)); break;
    case Op::kIntersect: ASSERT_TRUE(a.Intersect(b)); break;
  }
  const double band = a.GetBand();
  int shared = 0;
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 5; ++j) {
      for (int i = 0; i < 6; ++i) {
        const double own = NodeValueAt(before, i, j, k);
        const double got = NodeValueAt(a, i, j, k);
        const double other = NodeValueAt(b, i, j, k);
        const bool onB = !std::isnan(other);
        shared += onB ? 1 : 0;
        const bool transferred = onB && other < 0.999 * band;
        double expected = own;
        if (op == Op::kUnion && transferred) expected = std::min(own, other);
        if (op == Op::kSubtract && transferred) expected = std::max(own, -other);
        if (op == Op::kIntersect) {
          // Only the nodes both grids share, less this grid's outer layer.
          const bool interior = i >= 1 && i < 5 && j >= 1 && j < 4 && k >= 1 && k < 3;
          expected = onB && interior ? std::max(own, other) : band;
        }
        ASSERT_EQ(got, expected) << "node " << i << " " << j << " " << k;
      }
    }
  }
  EXPECT_GT(shared, 10);
}

}  // namespace

TEST(LevelSetSurface, GridFromBoundsReachesTheBandBeyondTheBox) {
  const double bounds[6] = {1.0, 2.0, 3.0, 11.0, 12.0, 13.0};
  LevelSetSurface s(bounds, 1.0);
  EXPECT_DOUBLE_EQ(s.GetBand(), 3.5);
  EXPECT_EQ(s.GetGrid().mNx, 17);
  EXPECT_EQ(s.GetGrid().mNz, 17);
  EXPECT_DOUBLE_EQ(s.GetGrid().mOrigin[0], 1.0 - 3.5);
  EXPECT_DOUBLE_EQ(s.GetGrid().mOrigin[2], 3.0 - 3.5);
  for (int n = 0; n < s.GetVoxelCount(); ++n) {
    ASSERT_EQ(s.GetLevelSet()[n], -3.5);
    ASSERT_EQ(s.GetVoxelSourceId(n), -1);
  }
  EXPECT_EQ(s.GetGrid().mFlags, nullptr);
}

// The band follows the iso settings at the next grid set-up, and the band setter
// recomputes it from its stored value.
TEST(LevelSetSurface, BandWidening) {
  const double origin[3] = {0, 0, 0};
  const struct {
    double secondIso;
    double band;
  } cases[] = {{-5.0, 8.0}, {-4.0, 6.0}, {-1.5, 3.5}};
  for (const auto& c : cases) {
    LevelSetSurface s(4, 4, 4, 1.0, origin, nullptr);
    s.EnableSecondIsoValue(true, c.secondIso);
    EXPECT_DOUBLE_EQ(s.GetBand(), 3.5);
    s.InitGrid(4, 4, 4, 1.0, origin);
    EXPECT_DOUBLE_EQ(s.GetBand(), c.band) << c.secondIso;
  }
  LevelSetSurface s(4, 4, 4, 1.0, origin, nullptr);
  s.SetBandWidth(3.0);
  EXPECT_DOUBLE_EQ(s.GetBand(), 5.5);
  s.SetBandWidth(0.5);
  EXPECT_DOUBLE_EQ(s.GetBand(), 5.5);
  EXPECT_EQ(s.SetSurfaceFlags(9), 8);
  s.EnableSecondIsoValue(true, -2.0);
  EXPECT_EQ(s.SetSurfaceFlags(9), 8 | 2);
  EXPECT_EQ(s.SetSurfaceFlags(1), 1 | 2);
  s.EnableIsoOffset(true, 0.25);
  EXPECT_EQ(s.mOptions, 1 | 4);
  EXPECT_DOUBLE_EQ(s.mSecondIsoValue, 0.0);
}

TEST(LevelSetSurface, UnionIsTheMinimumOnSharedNodes) {
  const double inside[3] = {2.0, -1.0, 1.0};
  const double below[3] = {-3.0, -2.0, -1.0};
  CheckCombination(Op::kUnion, inside);
  CheckCombination(Op::kUnion, below);
}

TEST(LevelSetSurface, SubtractionIsTheMaximumWithTheNegatedOther) {
  const double inside[3] = {2.0, -1.0, 1.0};
  const double below[3] = {-3.0, -2.0, -1.0};
  CheckCombination(Op::kSubtract, inside);
  CheckCombination(Op::kSubtract, below);
}

// The other grid may start above or below this one on any axis; its nodes meet
// this grid's nodes at the same world positions.
TEST(LevelSetSurface, IntersectionIsTheMaximumOnSharedNodes) {
  const double above[3] = {2.0, 1.0, 1.0};
  const double below[3] = {-3.0, -2.0, -1.0};
  const double mixed[3] = {1.0, -1.0, 0.0};
  CheckCombination(Op::kIntersect, above);
  CheckCombination(Op::kIntersect, below);
  CheckCombination(Op::kIntersect, mixed);
}

// Nodes a union takes from the other surface name the other's triangles after
// this surface's own; the triangle count becomes the sum.
TEST(LevelSetSurface, UnionShiftsTheOthersSourceIds) {
  const double lo1[3] = {0, 0, 0}, hi1[3] = {2, 2, 2};
  const double lo2[3] = {1.5, 0.5, 0.5}, hi2[3] = {4, 1.5, 1.5};
  const TestSurface box1 = MakeBox(lo1, hi1), box2 = MakeBox(lo2, hi2);
  const double all[6] = {0, 0, 0, 4, 2, 2};
  LevelSetSurface a(all, 0.25);
  EXPECT_TRUE(a.SetPolyhedron(box1.TriangleCount(), box1.triangles.data(), box1.PointCount(), box1.points.data(), false));
  std::unique_ptr<LevelSetSurface> b(LevelSetSurface::CreateOnGrid(a, all));
  EXPECT_TRUE(b->SetPolyhedron(box2.TriangleCount(), box2.triangles.data(), box2.PointCount(), box2.points.data(), false));
  const std::vector<double> own(a.GetLevelSet(), a.GetLevelSet() + a.GetVoxelCount());
  std::vector<int> ownIds(own.size());
  for (int n = 0; n < a.GetVoxelCount(); ++n) ownIds[n] = a.GetVoxelSourceId(n);
  ASSERT_TRUE(a.Union(*b));
  EXPECT_EQ(a.GetTriangleCount(), 24);
  int taken = 0, kept = 0;
  const MeshGrid& g = a.GetGrid();
  for (int n = 0; n < g.mCount; ++n) {
    const double x = g.mOrigin[0] + g.mH * (n % g.mNx);
    const double y = g.mOrigin[1] + g.mH * ((n / g.mNx) % g.mNy);
    const double z = g.mOrigin[2] + g.mH * (n / g.mNxy);
    const double other = NodeValueAt(*b, x, y, z);
    if (!std::isnan(other) && other < own[n] && other < 0.999 * b->GetBand()) {
      ++taken;
      const int m = b->GetGrid().IndexOfPointRounded(x, y, z);
      ASSERT_EQ(a.GetLevelSet()[n], other);
      ASSERT_EQ(a.GetVoxelSourceId(n), b->GetVoxelSourceId(m) < 0 ? ownIds[n] : b->GetVoxelSourceId(m) + 12);
    } else {
      ++kept;
      ASSERT_EQ(a.GetLevelSet()[n], own[n]);
      ASSERT_EQ(a.GetVoxelSourceId(n), ownIds[n]);
    }
  }
  EXPECT_GT(taken, 100);
  EXPECT_GT(kept, 100);
}

TEST(LevelSetSurface, SourceIdDecoding) {
  const double origin[3] = {0, 0, 0};
  LevelSetSurface s(3, 3, 3, 1.0, origin, nullptr);
  s.mTriangleCount = 12;
  s.mSourceIds[0] = -5;
  s.mSourceIds[1] = 11;
  s.mSourceIds[2] = 12;
  s.mSourceIds[3] = ~12;
  EXPECT_EQ(s.GetVoxelSourceId(0), 4);
  EXPECT_EQ(s.GetVoxelSourceId(1), 11);
  EXPECT_EQ(s.GetVoxelSourceId(2), -1);
  EXPECT_EQ(s.GetVoxelSourceId(3), -1);
  EXPECT_EQ(s.GetVoxelSourceId(4), -1);  // never reached: "none"
  EXPECT_EQ(s.GetVoxelSourceId(-1), -1);
  EXPECT_EQ(s.GetVoxelSourceId(27), -1);
}

// A surface made on another's grid lines shares its voxel size and node
// positions, so Boolean operations between them are exact.
TEST(LevelSetSurface, OnGridSurfaceIsAlignedWithItsSource) {
  const double bounds[6] = {0.13, 0.27, 0.31, 5.0, 6.0, 7.0};
  LevelSetSurface source(bounds, 0.3);
  const double part[6] = {1.01, 2.02, 3.03, 2.5, 3.5, 4.5};
  std::unique_ptr<LevelSetSurface> s(LevelSetSurface::CreateOnGrid(source, part));
  EXPECT_DOUBLE_EQ(s->GetVoxelSize(), 0.3);
  for (int a = 0; a < 3; ++a) {
    const double steps = (s->GetGrid().mOrigin[a] - source.GetGrid().mOrigin[a]) / 0.3;
    EXPECT_NEAR(steps, std::round(steps), 1e-9);
    // The box plus the source's band lies inside the new grid.
    EXPECT_LE(s->GetGrid().mOrigin[a], part[a] - 3.5 * 0.3 + 1e-9);
  }
  EXPECT_GE(s->GetGrid().mFarCorner[0], part[3] + 3.5 * 0.3 - 0.3);
}

// Fill fractions from the 8 corner values of each cell, with the hand-checked
// cases: one inside corner at -0.2 gives 130, at -0.1 gives 0, half a cell 170,
// a whole cell 255.
TEST(LevelSetSurface, VoxelFractionsFromCornerValues) {
  const double lo[3] = {4.5, 4.5, 4.5}, hi[3] = {6.5, 6.5, 6.5};
  const TestSurface box = MakeBox(lo, hi);
  const double origin[3] = {0, 0, 0};
  LevelSetSurface s(12, 12, 12, 1.0, origin, nullptr);
  EXPECT_TRUE(s.SetPolyhedron(box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data(), true));
  // A later polyhedron without the fractions flag leaves it set.
  EXPECT_TRUE(s.SetPolyhedron(box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data(), false));
  auto node = [](int i, int j, int k) { return i + 12 * (j + 12 * k); };
  std::fill(s.mLevelSet.begin(), s.mLevelSet.end(), 1.0);
  s.mLevelSet[node(2, 2, 2)] = -0.2;
  s.mLevelSet[node(5, 5, 5)] = -0.1;
  for (int c = 0; c < 8; ++c) {
    const int di = c & 1, dj = (c >> 1) & 1, dk = c >> 2;
    if (dk == 0) s.mLevelSet[node(7 + di, 7 + dj, 7)] = -0.5;
    s.mLevelSet[node(2 + di, 8 + dj, 8 + dk)] = -1.0;
  }
  s.ComputeVoxelFractions();
  const std::uint8_t* b = s.GetGrid().mFlags;
  for (int c = 0; c < 8; ++c) {
    const int di = c & 1, dj = (c >> 1) & 1, dk = c >> 2;
    EXPECT_EQ(b[node(1 + di, 1 + dj, 1 + dk)], 130) << c;
    EXPECT_EQ(b[node(4 + di, 4 + dj, 4 + dk)], 0) << c;
  }
  EXPECT_EQ(b[node(7, 7, 7)], 170);  // w = 2, s = 4: f = 1/3
  EXPECT_EQ(b[node(2, 8, 8)], 255);
  EXPECT_EQ(b[node(3, 3, 3)], 0);
  for (int v = 0; v < 144; ++v) ASSERT_EQ(b[v], 0);
  for (int v = 12 * 12 * 12 - 144 - 13; v < 12 * 12 * 12; ++v) ASSERT_EQ(b[v], 0);

  // Without the flag nothing is written.
  LevelSetSurface plain(12, 12, 12, 1.0, origin, nullptr);
  EXPECT_TRUE(plain.SetPolyhedron(box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data(), false));
  const std::vector<std::uint8_t> bytes(plain.GetGrid().mFlags, plain.GetGrid().mFlags + plain.GetVoxelCount());
  std::fill(plain.mLevelSet.begin(), plain.mLevelSet.end(), -1.0);
  plain.ComputeVoxelFractions();
  EXPECT_EQ(std::vector<std::uint8_t>(plain.GetGrid().mFlags, plain.GetGrid().mFlags + plain.GetVoxelCount()), bytes);
}

// A point of the output mesh moves onto the plane of its node's source triangle
// unless a triangle around it would turn by more than 75 degrees.
TEST(LevelSetSurface, ProjectToSurfaceKeepsTheMeshFromFolding) {
  const double lo[3] = {0, 0, 0}, hi[3] = {4, 3, 5};
  const TestSurface box = MakeBox(lo, hi);
  const double bounds[6] = {0, 0, 0, 4, 3, 5};
  LevelSetSurface s(bounds, 0.5);
  EXPECT_TRUE(s.SetPolyhedron(box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data(), false));
  const struct {
    double height, ring, top;
    bool moves;
  } cases[] = {{5.1, 1.0, 5.0, true}, {5.9, 0.2, 5.8, false}};
  for (const auto& c : cases) {
    // A fan of four upward triangles around the centre point 0.
    const double pts[15] = {2, 1.5, c.height, 2 - c.ring, 1.5 - c.ring, c.top, 2 + c.ring, 1.5 - c.ring, c.top,
                            2 + c.ring, 1.5 + c.ring, c.top, 2 - c.ring, 1.5 + c.ring, c.top};
    const int tris[12] = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1};
    TriMesh& mesh = *s.GetSurfaceMesh();
    mesh.BuildFromArrays(4, tris, 5, pts, nullptr);
    int centre = -1;
    for (int q = 0; q < mesh.mPointCount; ++q) {
      if (mesh.Point(q)->z == c.height) centre = q;
    }
    ASSERT_GE(centre, 0);
    MPoint p(2, 1.5, c.height);
    const int id = s.ProjectToSurface(centre, &p);
    // The top face is triangles 2 and 3 of the box.
    EXPECT_TRUE(id == 2 || id == 3) << id;
    EXPECT_DOUBLE_EQ(p.z, c.moves ? 5.0 : c.height);
    EXPECT_DOUBLE_EQ(p.x, 2.0);
    EXPECT_DOUBLE_EQ(p.y, 1.5);
  }
  // A point beyond the grid (which ends 3.5 voxels above the box) stays put.
  MPoint far(2, 1.5, 6.8);
  EXPECT_EQ(s.ProjectToSurface(0, &far), -1);
  EXPECT_DOUBLE_EQ(far.z, 6.8);
}

// The wrapping surfaces' sign pass: the flood from the grid's faces runs through
// the large positive values; a positive pocket it cannot reach becomes inside.
TEST(LevelSetSurface, FloodOutsideTurnsUnreachedPocketsInside) {
  const double origin[3] = {0, 0, 0};
  LevelSetSurface s(12, 12, 12, 1.0, origin, nullptr);
  s.SetBandWidth(3.0);  // flood threshold min(5.5 - 1, 0.5 * 3 + 1) = 2.5
  auto node = [](int i, int j, int k) { return i + 12 * (j + 12 * k); };
  auto in = [](int i, int j, int k, int a, int b) { return i >= a && i <= b && j >= a && j <= b && k >= a && k <= b; };
  for (int k = 0; k < 12; ++k)
    for (int j = 0; j < 12; ++j)
      for (int i = 0; i < 12; ++i) s.mLevelSet[node(i, j, k)] = in(i, j, k, 3, 8) && !in(i, j, k, 5, 6) ? -1.0 : 5.0;
  s.FloodOutside();
  EXPECT_EQ(s.mLevelSet[node(1, 1, 1)], 5.0);
  EXPECT_EQ(s.GetVoxelStates()[node(1, 1, 1)], BoundSurfaces::kOutsideState);
  EXPECT_EQ(s.mLevelSet[node(5, 6, 5)], -5.0);
  EXPECT_EQ(s.GetVoxelStates()[node(5, 6, 5)], BoundSurfaces::kInsideState);
  EXPECT_EQ(s.mLevelSet[node(3, 4, 8)], -1.0);
  EXPECT_EQ(s.GetVoxelStates()[node(3, 4, 8)], BoundSurfaces::kInsideState);
  // Below the band setting of 2 the pass does nothing.
  LevelSetSurface plain(12, 12, 12, 1.0, origin, nullptr);
  std::fill(plain.mLevelSet.begin(), plain.mLevelSet.end(), 5.0);
  plain.FloodOutside();
  EXPECT_TRUE(plain.GetVoxelStates().empty());
}
