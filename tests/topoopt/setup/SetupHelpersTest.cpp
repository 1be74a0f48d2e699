/*
 * Pins down the small helpers of the model set-up: growing and triangulating boxes, negating a
 * level set in place, and turning failures into numbered errors. The box checks are plain
 * arithmetic on arrays. The level-set checks go through the mesh library's function table, and
 * each surface created there is handed back with DeleteSurface at the end of its test.
 */
#include <gtest/gtest.h>

#include <string>

#include "MeshCommon/MeshLibApi.h"
#include "grid/MeshGrid.h"
#include "topoopt/setup/SetupHelpers.h"

namespace {

// Bounds are listed as minimum and maximum per axis. A component near zero widens both sides, a
// clearly positive one only the maximum, a clearly negative one only the minimum. With (0, 0, 1)
// and margin 1, x and y become -1 to 11 while z becomes 0 to 11. The third and fourth cases sit
// exactly on the thresholds, where x differs from y and z.
TEST(SetupHelpers, ExpandBoundsTowardsTheAllowedSides) {
  struct Case {
    std::array<double, 3> direction;
    BoundsRecord expected;
  };
  // x widens its minimum up to 1e-4 inclusive; y and z only below 1e-4.
  const Case cases[] = {
      {{0, 0, 1}, {-1, 11, -1, 11, 0, 11}},
      {{0, 0, -1}, {-1, 11, -1, 11, -1, 10}},
      {{1e-4, 1e-4, 1e-4}, {-1, 11, 0, 11, 0, 11}},
      {{-1e-4, -1e-4, -1e-4}, {-1, 10, -1, 10, -1, 10}},
      {{0.5e-4, -0.5e-4, 0}, {-1, 11, -1, 11, -1, 11}},
  };
  for (const Case& c : cases) {
    BoundsRecord b{0, 10, 0, 10, 0, 10};
    ExpandBoundsTowards(b, 1.0, c.direction.data());
    EXPECT_EQ(b, c.expected) << c.direction[0] << " " << c.direction[1] << " " << c.direction[2];
  }
}

TEST(SetupHelpers, BoxCornersAndOutwardTriangles) {
  // The leading 7.0 proves that the corners are appended: 1 + 8 x 3 = 25 values. It also explains
  // the offset of 1 in the indices below.
  std::vector<double> corners = {7.0};
  AppendBoundsCorners({1, 2, 3, 5, 5, 8}, corners);
  ASSERT_EQ(corners.size(), 25u);
  // x runs fastest, so the second corner differs from the first only in x. kBoxTriangles relies on
  // this corner order.
  EXPECT_EQ(std::vector<double>(corners.begin() + 1, corners.begin() + 7),
            (std::vector<double>{1, 3, 5, 2, 3, 5}));
  EXPECT_EQ(std::vector<double>(corners.end() - 3, corners.end()), (std::vector<double>{2, 5, 8}));
  // The 12 triangles enclose the box's volume with outward orientation.
  double volume = 0.0;
  for (int t = 0; t < 12; ++t) {
    const double* p = &corners[1 + 3 * kBoxTriangles[3 * t]];
    const double* q = &corners[1 + 3 * kBoxTriangles[3 * t + 1]];
    const double* r = &corners[1 + 3 * kBoxTriangles[3 * t + 2]];
    volume += (p[0] * (q[1] * r[2] - q[2] * r[1]) - p[1] * (q[0] * r[2] - q[2] * r[0]) +
               p[2] * (q[0] * r[1] - q[1] * r[0])) /
              6.0;
  }
  EXPECT_NEAR(volume, 1.0 * 2.0 * 3.0, 1e-12);
}

TEST(SetupHelpers, NegateLevelSet) {
  MeshLibApi* api = GetMeshLibApi();
  const double box[6] = {0, 0, 0, 1, 1, 1};
  BoundSurfaces* surface = api->CreateLevelSetSurfaceFromBounds(box, 0.5);
  ASSERT_NE(surface, nullptr);
  const int count = api->GetSurfaceGrid(surface)->mCount;
  double* values = api->GetLevelSetValues(surface);
  // Gives values of both signs and a zero: index 3 holds 0 and must become -1, index 5 holds 2 and
  // must become -3. Small whole numbers are exact in a double, so the comparison needs no
  // tolerance.
  for (int i = 0; i < count; ++i) values[i] = i - 3.0;
  NegateLevelSet(surface, 1.0);
  for (int i = 0; i < count; ++i) ASSERT_EQ(values[i], -(i - 3.0) - 1.0);
  api->DeleteSurface(surface);
  NegateLevelSet(nullptr, 1.0);  // nothing to change
}

TEST(SetupHelpers, PortsDisconnectedIsADomainError) {
  const std::domain_error e = PortsDisconnectedError();
  EXPECT_STREQ(e.what(), "ERROR(2011): Geometry ports are disconnected");
}

}  // namespace

namespace {

// A failed mesh-library call ends the set-up with a run error (exit status 2)
// that names the step and the library's reason; a call that worked passes.
TEST(SetupHelpers, AFailedMeshLibraryCallEndsTheRunWithItsReason) {
  const MeshLibApi* api = GetMeshLibApi();
  const double bounds[6] = {0, 0, 0, 1, 1, 1};
  BoundSurfaces* s = api->CreateLevelSetSurfaceFromBounds(bounds, 0.1);
  ASSERT_NE(s, nullptr);
  // Triangles without their index array: the library refuses and the entry
  // answers 0.
  const double points[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const int failed = api->SetSurfacePolyhedron(s, 1, nullptr, 3, points, false);
  EXPECT_EQ(failed, 0);
  try {
    RequireMeshLibrary(failed != 0, "build a level set from a surface");
    // Does not leave the test as FAIL would, so the surface is still deleted below.
    ADD_FAILURE() << "no error";
  } catch (const tovrane::RunError& e) {
    const std::string text = e.what();
    // A search from the end limited to position 0 matches only a prefix; the library's reason
    // follows the opening bracket.
    EXPECT_EQ(text.rfind("ERROR(1999): the mesh library could not build a level set from a surface (", 0), 0u) << text;
    EXPECT_NE(text.find("BoundSurfaces::StorePolyhedron"), std::string::npos) << text;
    EXPECT_EQ(e.ExitStatus(), tovrane::kExitFailed);
  }
  EXPECT_NO_THROW(RequireMeshLibrary(true, "anything"));
  api->DeleteSurface(s);
}

}  // namespace
