#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "MeshCommon/MeshLibApi.h"
#include "MeshCommon/levelset/WrapPointClouds.h"
#include "tests/MeshCommon/topology/TopologyFixtures.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// At this resolution the grid's voxel size comes out as a tenth of the radius of a
// sphere cloud (a grid of 38 voxels per axis).
constexpr int kTenthOfRadius = 56;

// n points spread evenly over the sphere of radius r about the origin (a Fibonacci
// lattice), with their outward unit normals.
struct Cloud {
  std::vector<double> points;
  std::vector<double> normals;
  int Count() const { return static_cast<int>(points.size() / 3); }
};

Cloud Sphere(int n, double r) {
  Cloud c;
  const double golden = kPi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    const double z = 1.0 - (2.0 * i + 1.0) / n;
    const double rho = std::sqrt(1.0 - z * z);
    const double a = golden * i;
    const double u[3] = {rho * std::cos(a), rho * std::sin(a), z};
    for (int k = 0; k < 3; ++k) {
      c.points.push_back(r * u[k]);
      c.normals.push_back(u[k]);
    }
  }
  return c;
}

TEST(WrapPointClouds, SphereCloudWrapsIntoAClosedSurfaceOneVoxelOutside) {
  const double r = 10.0;
  const Cloud cloud = Sphere(20000, r);
  for (bool withNormals : {false, true}) {
    SCOPED_TRACE(withNormals ? "with normals" : "without normals");
    WrapPointClouds wrap(cloud.Count(), cloud.points.data(), withNormals ? cloud.normals.data() : nullptr);
    ASSERT_TRUE(wrap.Build(0, kTenthOfRadius));
    const double h = wrap.GetVoxelSize();
    EXPECT_NEAR(r / h, 10.0, 0.05);
    // The default band setting is raised for the outside flood.
    EXPECT_EQ(wrap.mBandSetting, 3.0);
    EXPECT_EQ(wrap.GetBand(), 5.5);
    TriMesh& mesh = *wrap.GetSurfaceMesh();
    ASSERT_GT(mesh.GetCellCount(), 1000);
    EXPECT_GT(topo::LiveCells(mesh), 0);
    EXPECT_TRUE(topo::IsClosedOrientedManifold(mesh));
    EXPECT_EQ(topo::EulerCharacteristic(mesh), 2);
    double nearest = 1e300, farthest = 0.0;
    for (int i = 0; i < mesh.mPointCount; ++i) {
      const double d = mesh.Point(i)->Length() - r;
      nearest = std::min(nearest, d);
      farthest = std::max(farthest, d);
    }
    EXPECT_GE(nearest, 0.75 * h);
    EXPECT_LE(farthest, 1.25 * h);
    // Source ids are the cloud points the triangles are nearest to.
    for (int t = 0; t < mesh.GetCellCount(); t += 97) {
      const int id = mesh.mCellIds[t];
      ASSERT_GE(id, 0);
      ASSERT_LT(id, cloud.Count());
    }
  }
}

TEST(WrapPointClouds, LonePointTakesNoPart) {
  // A point at the centre, far from every other: without it the wrap is one
  // sphere; with it, a small shell would form around the centre.
  Cloud cloud = Sphere(20000, 10.0);
  cloud.points.insert(cloud.points.end(), {0.0, 0.0, 0.0});
  WrapPointClouds wrap(cloud.Count(), cloud.points.data(), nullptr);
  ASSERT_TRUE(wrap.Build(0, kTenthOfRadius));
  const MeshGrid& grid = wrap.GetGrid();
  const int centre = grid.IndexOfPoint(0.0, 0.0, 0.0);
  ASSERT_GE(centre, 0);
  EXPECT_EQ(wrap.ListHead(centre), -1);
  EXPECT_FALSE(grid.mFlags[centre] & 0x40);
  EXPECT_EQ(topo::EulerCharacteristic(*wrap.GetSurfaceMesh()), 2);
  const MPoint origin(0, 0, 0);
  EXPECT_EQ(wrap.FindClosestTriangle(&origin), -1);
}

TEST(WrapPointClouds, ClosestPointAndSampleCounts) {
  const Cloud cloud = Sphere(20000, 10.0);
  WrapPointClouds wrap(cloud.Count(), cloud.points.data(), nullptr);
  ASSERT_TRUE(wrap.Build(0, kTenthOfRadius));
  const MeshGrid& grid = wrap.GetGrid();
  // Per voxel the listed points, counted independently.
  std::vector<int> length(grid.mCount, 0);
  int largest = 0;
  for (int v = 0; v < grid.mCount; ++v) {
    for (int p = wrap.ListHead(v); p >= 0; p = wrap.NextInList(p)) ++length[v];
    largest = std::max(largest, length[v]);
  }
  ASSERT_GT(largest, 9);
  // Queries: a cloud point, a point near the sphere between points, the centre
  // and a point outside the grid.
  const std::vector<double> queries = {cloud.points[3 * 123], cloud.points[3 * 123 + 1], cloud.points[3 * 123 + 2],
                                       0.1, 0.2, 10.05, 0.0, 0.0, 0.0, 1000.0, 0.0, 0.0};
  std::vector<int> counts(4, -1);
  EXPECT_EQ(wrap.CountSurfaceSamples(4, queries.data(), counts.data()), largest);
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE(q);
    int expected = 0;
    const int v = grid.IndexOfPoint(queries[3 * q], queries[3 * q + 1], queries[3 * q + 2]);
    if (v >= 0) {
      const int x = v % grid.mNx, y = (v / grid.mNx) % grid.mNy, z = v / grid.mNxy;
      for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) expected = std::max(expected, length[(x + dx) + grid.mNx * ((y + dy) + grid.mNy * (z + dz))]);
    }
    EXPECT_EQ(counts[q], expected);
  }
  EXPECT_GT(counts[0], 0);
  EXPECT_EQ(counts[2], 0);
  EXPECT_EQ(counts[3], 0);

  const MPoint onPoint(cloud.points[3 * 123], cloud.points[3 * 123 + 1], cloud.points[3 * 123 + 2]);
  EXPECT_EQ(wrap.FindClosestTriangle(&onPoint), 123);
  // Near the sphere: the nearest point of the 27 voxels, checked by brute force.
  const MPoint near(0.1, 0.2, 10.05);
  const int found = wrap.FindClosestTriangle(&near);
  ASSERT_GE(found, 0);
  double best = 1e300;
  for (int i = 0; i < cloud.Count(); ++i) {
    const MPoint p(cloud.points[3 * i], cloud.points[3 * i + 1], cloud.points[3 * i + 2]);
    best = std::min(best, (p - near).Length());
  }
  const MPoint f(cloud.points[3 * found], cloud.points[3 * found + 1], cloud.points[3 * found + 2]);
  EXPECT_DOUBLE_EQ((f - near).Length(), best);
  const MPoint outside(1000, 0, 0);
  EXPECT_EQ(wrap.FindClosestTriangle(&outside), -1);
}

TEST(WrapPointClouds, SurfaceSamples) {
  const double r = 10.0;
  // Sparse: no voxel holds more than 9 points, so no crowded-voxel samples.
  {
    const Cloud sparse = Sphere(2000, r);
    WrapPointClouds wrap(sparse.Count(), sparse.points.data(), nullptr);
    ASSERT_TRUE(wrap.Build(0, kTenthOfRadius));
    int count = -1;
    EXPECT_EQ(wrap.GetSurfaceSamples(&count), nullptr);
    EXPECT_EQ(count, 0);
  }
  const Cloud dense = Sphere(20000, r);
  // Crowded voxels give samples just outside the points.
  {
    WrapPointClouds wrap(dense.Count(), dense.points.data(), nullptr);
    ASSERT_TRUE(wrap.Build(0, kTenthOfRadius));
    const double h = wrap.GetVoxelSize();
    int count = 0;
    const double* samples = wrap.GetSurfaceSamples(&count);
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
      const double d = MPoint(samples[3 * i], samples[3 * i + 1], samples[3 * i + 2]).Length() - r;
      EXPECT_GT(d, -2.0 * h);
      EXPECT_LT(d, 2.0 * h);
    }
  }
  // With normals: one sample per listed point, at most half a voxel out along it.
  {
    WrapPointClouds wrap(dense.Count(), dense.points.data(), dense.normals.data());
    ASSERT_TRUE(wrap.Build(0, kTenthOfRadius));
    const double h = wrap.GetVoxelSize();
    int count = 0;
    const double* samples = wrap.GetSurfaceSamples(&count);
    EXPECT_EQ(count, dense.Count());
    for (int i = 0; i < count; ++i) {
      const double d = MPoint(samples[3 * i], samples[3 * i + 1], samples[3 * i + 2]).Length() - r;
      EXPECT_GT(d, 0.0);
      EXPECT_LE(d, 0.5 * h + 1e-12);
    }
  }
}

TEST(WrapPointClouds, ResolutionEstimateFromSpacings) {
  // Corners of a box: every spacing is far above E / 48.
  const std::vector<double> corners = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
  WrapPointClouds box(8, corners.data(), nullptr);
  EXPECT_EQ(box.PrepareSurfacePoints(0.0), 56);
  EXPECT_EQ(box.PrepareSurfacePoints(0.5), 56);

  // Points on a line of length 1 (E = 1): 81 at a spacing of 0.01, then 100 at
  // 0.002. Levels L(k) = (1 / 48) / 1.5^k: 0.01 lies below L1 but not L2, 0.002
  // below L5 but not L6.
  std::vector<double> line;
  for (int i = 0; i <= 80; ++i) line.insert(line.end(), {0.01 * i, 0.0, 0.0});
  for (int i = 1; i <= 100; ++i) line.insert(line.end(), {0.8 + 0.002 * i, 0.0, 0.0});
  WrapPointClouds wrap(181, line.data(), nullptr);
  double level[12];
  level[0] = 1.0 / 48.0;
  for (int k = 1; k < 12; ++k) level[k] = level[k - 1] / 1.5;
  // Fraction 0: the finest level any point reaches.
  EXPECT_EQ(wrap.PrepareSurfacePoints(0.0), static_cast<int>(1.75 / level[5]));
  // 60 %: the fine points alone are too few, every point reaches L1.
  EXPECT_EQ(wrap.PrepareSurfacePoints(0.6), static_cast<int>(1.75 / level[1]));
  EXPECT_EQ(wrap.PrepareSurfacePoints(-1.0), static_cast<int>(2.5 / level[11]));
  // More than every point is never reached.
  EXPECT_EQ(wrap.PrepareSurfacePoints(1.0), 56);
}

TEST(WrapPointClouds, MeshingRequestFailsEveryBuild) {
  const Cloud cloud = Sphere(2000, 10.0);
  WrapPointClouds wrap(cloud.Count(), cloud.points.data(), nullptr);
  wrap.SetPointCloudFlag();
  try {
    static_cast<void>(wrap.Build(0, 20));
    FAIL() << "Build succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "WrapPointClouds::MeshPointCloud requires tetgen, non-commercial use only!");
  }
  // The surface was extracted before the failure.
  EXPECT_GT(wrap.GetSurfaceMesh()->GetCellCount(), 0);

  const MeshLibApi& api = *GetMeshLibApi();
  BoundSurfaces* s = api.CreateWrapPointClouds(cloud.Count(), cloud.points.data(), nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(api.BuildSurface(s, 0, 20));
  api.SetPointCloudFlag(s, 0);
  EXPECT_FALSE(api.BuildSurface(s, 0, 20));
  api.DeleteSurface(s);
}

TEST(WrapPointClouds, RefinedSurfaceLiesOnTheCloud) {
  const Cloud cloud = Sphere(20000, 10.0);
  WrapPointClouds wrap(cloud.Count(), cloud.points.data(), nullptr);
  wrap.SetPointCloudOption(1);
  ASSERT_TRUE(wrap.Build(0, kTenthOfRadius));
  TriMesh& mesh = *wrap.GetSurfaceMesh();
  ASSERT_GT(mesh.GetLiveCellCount(), 0);
  int onCloud = 0;
  for (int i = 0; i < mesh.mPointCount; ++i) {
    if (std::fabs(mesh.Point(i)->Length() - 10.0) < 1e-9) ++onCloud;
  }
  EXPECT_EQ(onCloud, mesh.mPointCount);
  EXPECT_GT(topo::LiveCells(mesh), 0);
    EXPECT_TRUE(topo::IsClosedOrientedManifold(mesh));
}

TEST(WrapPointClouds, EntriesOfTheTable) {
  const MeshLibApi& api = *GetMeshLibApi();
  const Cloud cloud = Sphere(2000, 10.0);
  BoundSurfaces* s = api.CreateWrapPointClouds(cloud.Count(), cloud.points.data(), cloud.normals.data());
  ASSERT_NE(s, nullptr);
  EXPECT_GT(api.PrepareSurfacePoints(s, 0.0), 0);
  ASSERT_TRUE(api.BuildSurface(s, 0, 30));
  int counts[1] = {-1};
  EXPECT_GT(api.CountSurfaceSamples(s, 1, cloud.points.data(), counts), 0);
  EXPECT_GT(counts[0], 0);
  int n = 0;
  EXPECT_NE(api.GetSurfaceSamples(s, &n), nullptr);
  EXPECT_GT(n, 0);
  EXPECT_EQ(api.FindClosestTriangle(s, cloud.points.data() + 3 * 7), 7);
  api.SetPointCloudOption(s, 1);
  EXPECT_TRUE(static_cast<WrapPointClouds*>(s)->GetRefineOption());
  // Null arrays with a count: the failure becomes the entry's default.
  EXPECT_EQ(api.CountSurfaceSamples(s, 1, nullptr, nullptr), 1);
  api.DeleteSurface(s);
}

}  // namespace

namespace {

TEST(WrapPointClouds, IsoOffsetFromTheEnvironment) {
  const char* old = std::getenv("WRAPPING_OFFSET");
  const std::string saved = old ? old : "";
  const double point[3] = {0, 0, 0};
  struct Case {
    const char* value;
    double offset;
  };
  const Case cases[] = {{nullptr, 1.0}, {"", 1.0}, {"0", 0.0}, {"2.5", 2.5}, {"-0.5", -0.5}};
  for (const Case& c : cases) {
    if (c.value) {
      setenv("WRAPPING_OFFSET", c.value, 1);
    } else {
      unsetenv("WRAPPING_OFFSET");
    }
    WrapPointClouds wrap(1, point, nullptr);
    EXPECT_EQ(wrap.mIsoOffset, c.offset) << (c.value ? c.value : "unset");
  }
  if (old) {
    setenv("WRAPPING_OFFSET", saved.c_str(), 1);
  } else {
    unsetenv("WRAPPING_OFFSET");
  }
}

}  // namespace
