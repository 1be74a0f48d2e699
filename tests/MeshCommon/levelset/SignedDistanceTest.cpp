#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "MeshCommon/levelset/LevelSetSurface.h"
#include "tests/MeshCommon/TestSurfaces.h"
#include "tests/MeshCommon/levelset/ExactDistance.h"
#include "tests/support/ThreadCount.h"

namespace {

const double kCentre[3] = {0.3, -0.2, 0.1};
const double kRadius = 5.0;
const double kVoxel = 0.5;  // the radius is 10 voxels

// A sphere of 5120 triangles.
const TestSurface& Sphere() {
  static const TestSurface sphere = MakeSphere(kRadius, kCentre, 4);
  return sphere;
}

TestSurface Reversed(TestSurface s) {
  for (int t = 0; t < s.TriangleCount(); ++t) std::swap(s.triangles[3 * t], s.triangles[3 * t + 1]);
  return s;
}

Vec3 NodePosition(const MeshGrid& g, int n) {
  const int i = n % g.mNx, j = (n / g.mNx) % g.mNy, k = n / g.mNxy;
  return {g.mOrigin[0] + g.mH * i, g.mOrigin[1] + g.mH * j, g.mOrigin[2] + g.mH * k};
}

// Compares every node of a sphere's field with the exact signed distance in
// voxels. Within one voxel of the surface (the nodes of the cells it crosses,
// whose distances come straight from the triangles listed around them) the value
// is within 0.05 voxel of it. Further out the front carries the distance of a
// neighbour's triangle, never closer than the surface and less than 0.3 voxel
// farther inside the band (typically under 0.1); beyond the band the value is exactly +-band. The sign
// is right everywhere.
void CheckSphereField(const BoundSurfaces& surface, const TestSurface& sphere, double radius, int* nearBand) {
  const MeshGrid& g = surface.GetGrid();
  const double* value = surface.GetLevelSet();
  const double band = surface.GetBand();
  const Vec3 centre = {kCentre[0], kCentre[1], kCentre[2]};
  *nearBand = 0;
  for (int n = 0; n < g.mCount; ++n) {
    const Vec3 p = NodePosition(g, n);
    const double r = std::sqrt(Dot(Sub(p, centre), Sub(p, centre)));
    // The polyhedron lies within 0.01 of the sphere: far nodes need no search.
    if ((r - radius) / g.mH > band + 0.1) {
      ASSERT_EQ(value[n], band) << n;
      continue;
    }
    if ((radius - r - 0.01) / g.mH > band + 0.1) {
      ASSERT_EQ(value[n], -band) << n;
      continue;
    }
    const bool inside = InsideConvex(sphere, p);
    const double exact = (inside ? -1.0 : 1.0) * SurfaceDistance(sphere, p) / g.mH;
    ASSERT_EQ(value[n] < 0.0, inside) << "node " << n << " exact " << exact << " value " << value[n];
    if (std::fabs(exact) <= 1.0) {
      ++*nearBand;
      ASSERT_NEAR(value[n], exact, 0.05) << "node " << n;
    } else if (std::fabs(exact) >= band + 0.01) {
      ASSERT_EQ(value[n], inside ? -band : band) << "node " << n;
    } else {
      ASSERT_GE(std::fabs(value[n]), std::fabs(exact) - 1e-9) << "node " << n;
      ASSERT_LE(std::fabs(value[n]), band) << "node " << n;
      if (std::fabs(exact) < band - 0.5) {
        ASSERT_LE(std::fabs(value[n]), std::fabs(exact) + 0.3) << "node " << n;
      }
    }
  }
}

// The sphere field check with enough near-band nodes to mean something.
void ExpectSphereField(const BoundSurfaces& surface, const TestSurface& sphere) {
  int nearBand = 0;
  ASSERT_NO_FATAL_FAILURE(CheckSphereField(surface, sphere, kRadius, &nearBand));
  EXPECT_GT(nearBand, 2000);
}

LevelSetSurface* SphereSurface(const TestSurface& sphere) {
  double bounds[6];
  SurfaceBounds(sphere, bounds);
  LevelSetSurface* s = new LevelSetSurface(bounds, kVoxel);
  EXPECT_TRUE(s->SetPolyhedron(sphere.TriangleCount(), sphere.triangles.data(), sphere.PointCount(), sphere.points.data(), false));
  return s;
}

}  // namespace

// The sphere on the surface's own grid (inside fill) and on a grid the voxeliser
// chooses (outside fill): on both the field is the signed distance, negative
// inside, and so is it for the same sphere with its triangles turned inward.
TEST(SignedDistance, SphereFieldMatchesExactDistanceOnBothVoxelisationPaths) {
  const TestSurface& sphere = Sphere();
  std::unique_ptr<LevelSetSurface> own(SphereSurface(sphere));
  EXPECT_DOUBLE_EQ(own->GetBand(), 3.5);
  ExpectSphereField(*own, sphere);

  LevelSetSurface chosen;
  chosen.StorePolyhedron(sphere.TriangleCount(), sphere.triangles.data(), sphere.PointCount(), sphere.points.data());
  ASSERT_TRUE(chosen.Voxelize(3, 50));
  EXPECT_LT(chosen.GetVoxelSize(), 0.5);
  ExpectSphereField(chosen, sphere);

  const TestSurface inward = Reversed(sphere);
  std::unique_ptr<LevelSetSurface> turned(SphereSurface(inward));
  ExpectSphereField(*turned, sphere);
}

// Every node within the band carries a source triangle whose distance is the
// node's value; nodes that project beyond their triangle store its complement.
TEST(SignedDistance, SourceIdsNameTheTriangleOfEachDistance) {
  const double lo[3] = {0.0, 0.0, 0.0}, hi[3] = {4.0, 3.0, 5.0};
  const TestSurface box = MakeBox(lo, hi);
  const double bounds[6] = {0.0, 0.0, 0.0, 4.0, 3.0, 5.0};
  LevelSetSurface s(bounds, 0.25);
  EXPECT_TRUE(s.SetPolyhedron(box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data(), false));
  const MeshGrid& g = s.GetGrid();
  int complemented = 0, checked = 0;
  for (int n = 0; n < g.mCount; ++n) {
    const double v = s.GetLevelSet()[n];
    if (std::fabs(v) >= s.GetBand()) continue;
    const int t = s.GetVoxelSourceId(n);
    ASSERT_GE(t, 0) << n;
    ASSERT_LT(t, 12);
    const Vec3 p = NodePosition(g, n);
    ASSERT_NEAR(std::fabs(v), TriangleDistance(box, t, p) / g.mH, 1e-9) << n;
    ASSERT_NEAR(std::fabs(v), SurfaceDistance(box, p) / g.mH, 1e-9) << n;
    ASSERT_EQ(v < 0.0, InsideConvex(box, p) && SurfaceDistance(box, p) > 1e-12) << n;
    if (s.GetSourceIds()[n] < 0) {
      ++complemented;
      ASSERT_EQ(~s.GetSourceIds()[n], t);
    }
    ++checked;
  }
  EXPECT_GT(checked, 2000);
  // Beyond the box's edges and corners the nearest point is on an edge.
  EXPECT_GT(complemented, 100);
}

// A box with a box-shaped cavity: the wall is negative, the cavity positive.
TEST(SignedDistance, CavityIsOutsideTheSolid) {
  const double lo[3] = {0, 0, 0}, hi[3] = {12, 12, 12};
  const double clo[3] = {4, 4, 4}, chi[3] = {8, 8, 8};
  TestSurface shell = MakeBox(lo, hi);
  AppendSurface(shell, MakeBox(clo, chi, true));
  const double origin[3] = {-2, -2, -2};
  LevelSetSurface s(33, 33, 33, 0.5, origin, nullptr);
  EXPECT_TRUE(s.SetPolyhedron(shell.TriangleCount(), shell.triangles.data(), shell.PointCount(), shell.points.data(), false));
  const MeshGrid& g = s.GetGrid();
  auto valueAt = [&](double x, double y, double z) { return s.GetLevelSet()[g.IndexOfPointRounded(x, y, z)]; };
  const double band = s.GetBand();
  EXPECT_DOUBLE_EQ(valueAt(6, 6, 6), band);  // the cavity's centre
  EXPECT_DOUBLE_EQ(valueAt(6, 6, 7), 2.0);   // 1 below the cavity's top
  EXPECT_DOUBLE_EQ(valueAt(6, 6, 10), -band);  // the wall's middle
  EXPECT_DOUBLE_EQ(valueAt(6, 6, 11), -2.0);
  EXPECT_DOUBLE_EQ(valueAt(1, 6, 6), -2.0);
  EXPECT_DOUBLE_EQ(valueAt(6, 6, 13), 2.0);  // 1 above the box
}

// Modes 1 and 3 run the same first-in first-out front, 2 and 4 the same ordered
// front; any other mode behaves as 1. The ordered fronts are as exact.
TEST(SignedDistance, DistanceModesPairUp) {
  const TestSurface& sphere = Sphere();
  double bounds[6];
  SurfaceBounds(sphere, bounds);
  std::vector<std::vector<double>> fields;
  for (int mode : {1, 3, 0, 5, 2, 4}) {
    LevelSetSurface s(bounds, kVoxel);
    s.SetBandAndDistanceMode(0.0, mode);
    EXPECT_TRUE(s.SetPolyhedron(sphere.TriangleCount(), sphere.triangles.data(), sphere.PointCount(), sphere.points.data(),
                    false));
    fields.emplace_back(s.GetLevelSet(), s.GetLevelSet() + s.GetVoxelCount());
    if (mode == 2) {
      ExpectSphereField(s, sphere);
    }
  }
  EXPECT_EQ(fields[0], fields[1]);
  EXPECT_EQ(fields[0], fields[2]);
  EXPECT_EQ(fields[0], fields[3]);
  EXPECT_EQ(fields[4], fields[5]);
}

// The outer two node layers keep their outside state; the outermost is never
// reached by the front, the second only as a neighbour of a band node.
TEST(SignedDistance, OuterTwoLayersStayOutside) {
  const double lo[3] = {2.5, 2.5, 2.5}, hi[3] = {7.5, 7.5, 7.5};
  const TestSurface box = MakeBox(lo, hi);
  const double origin[3] = {0, 0, 0};
  LevelSetSurface s(10, 10, 10, 1.0, origin, nullptr);
  EXPECT_TRUE(s.SetPolyhedron(box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data(), false));
  const MeshGrid& g = s.GetGrid();
  int inside = 0;
  for (int n = 0; n < g.mCount; ++n) {
    const int i = n % 10, j = (n / 10) % 10, k = n / 100;
    const int layer = std::min(std::min(std::min(i, j), k), std::min(std::min(9 - i, 9 - j), 9 - k));
    if (layer < 2) {
      ASSERT_EQ(s.GetVoxelStates()[n], BoundSurfaces::kOutsideState) << n;
      ASSERT_GT(s.GetLevelSet()[n], 0.0) << n;
    } else if (s.GetLevelSet()[n] < 0.0) {
      ++inside;
    }
  }
  EXPECT_EQ(inside, 5 * 5 * 5);
  EXPECT_DOUBLE_EQ(s.GetLevelSet()[1 + 10 * 5 + 100 * 5], 1.5);
}

// A surface through the outer node layers: the front stops at the grid's faces,
// every value stays finite and no larger than the band.
TEST(SignedDistance, SurfaceThroughTheBorderLayers) {
  const double lo[3] = {0.4, 0.6, 1.5}, hi[3] = {9.7, 8.5, 7.5};
  const TestSurface box = MakeBox(lo, hi);
  const double origin[3] = {0, 0, 0};
  LevelSetSurface s(10, 9, 10, 1.0, origin, nullptr);
  EXPECT_TRUE(s.SetPolyhedron(box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data(), false));
  int inside = 0;
  for (int n = 0; n < s.GetVoxelCount(); ++n) {
    const double v = s.GetLevelSet()[n];
    ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= s.GetBand()) << n;
    inside += v < 0.0 ? 1 : 0;
  }
  EXPECT_GT(inside, 0);
}

// The field, the source ids and the flag bytes do not depend on the number of
// threads.
TEST(SignedDistance, SameFieldForAnyThreadCount) {
  const double centre[3] = {0, 0, 0};
  TestSurface twin = MakeSphere(3.0, centre, 3);
  const double other[3] = {3.5, 1.0, 0.5};
  AppendSurface(twin, MakeSphere(2.5, other, 3));
  const double bounds[6] = {-3, -3, -3, 6, 3.5, 3};
  std::vector<double> values[2];
  std::vector<std::int32_t> ids[2];
  std::vector<std::uint8_t> bytes[2];
  const int threads[2] = {1, testthreads::AllCores()};
  for (int r = 0; r < 2; ++r) {
    testthreads::RunWithThreads(threads[r], [&] {
      LevelSetSurface s(bounds, 0.2);
      EXPECT_TRUE(s.SetPolyhedron(twin.TriangleCount(), twin.triangles.data(), twin.PointCount(), twin.points.data(), false));
      values[r].assign(s.GetLevelSet(), s.GetLevelSet() + s.GetVoxelCount());
      ids[r].assign(s.GetSourceIds().begin(), s.GetSourceIds().end());
      bytes[r].assign(s.GetGrid().mFlags, s.GetGrid().mFlags + s.GetVoxelCount());
    });
  }
  EXPECT_EQ(values[0], values[1]);
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(bytes[0], bytes[1]);
}

// The init-from-triangles pass decides every node's side from the nearest listed
// triangle; the band values match the default pass.
TEST(SignedDistance, TriangleSignPassGivesTheSameSides) {
  const TestSurface& sphere = Sphere();
  double bounds[6];
  SurfaceBounds(sphere, bounds);
  for (const TestSurface& s : {sphere, Reversed(sphere)}) {
    LevelSetSurface byTriangles(bounds, kVoxel);
    byTriangles.StorePolyhedron(s.TriangleCount(), s.triangles.data(), s.PointCount(), s.points.data());
    byTriangles.SetInitMode(1);
    // SetPolyhedron resets the mode; Voxelize keeps it.
    ASSERT_TRUE(byTriangles.Voxelize(3, 50));
    ExpectSphereField(byTriangles, sphere);
  }
}
