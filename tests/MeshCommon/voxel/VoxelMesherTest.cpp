#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "MeshCommon/voxel/VoxelMeshIBPoints.h"
#include "MeshCommon/voxel/VoxelMesherESA.h"
#include "MeshCommon/voxel/VoxelMesherPl.h"
#include "MeshCommon/voxel/VoxelMesherTriEId.h"
#include "tests/MeshCommon/TestSurfaces.h"
#include "tests/support/ThreadCount.h"

namespace {

// The square x, y in [0.5, 3.5] at height z as the triangles T0 (below the
// diagonal y = x) and T1 (above it), on a 4^3 grid of unit voxels at the origin:
// it crosses the 16 voxels of slab 1.
TestSurface Square(double z) {
  TestSurface s;
  s.points = {0.5, 0.5, z, 3.5, 0.5, z, 3.5, 3.5, z, 0.5, 3.5, z};
  s.triangles = {0, 1, 2, 0, 2, 3};
  return s;
}

template <class Mesher>
void Prepare(Mesher& m, const TestSurface& s, int n, double origin = 0.0) {
  m.SetPolyhedron(s.TriangleCount(), s.triangles.data(), s.PointCount(), s.points.data());
  const int counts[3] = {n, n, n};
  const double o[3] = {origin, origin, origin};
  m.SetGrid(counts, o, 1.0);
}

std::vector<int> List(const VoxelListStore& store, int voxel) {
  std::vector<int> out;
  for (int node = store.Head(voxel); node != 0; node = store.Next(node)) out.push_back(store.Payload(node));
  return out;
}

int Index(int i, int j, int k, int n) { return i + n * (j + n * k); }

TEST(VoxelMesherTest, TriangleListsOfTheSquare) {
  VoxelMesherTriEId m;
  Prepare(m, Square(1.5), 4);
  ASSERT_TRUE(m.RasterizeSurface(1.75));
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        const int v = Index(i, j, k, 4);
        std::vector<int> expected;
        if (k == 1) {
          if (i >= j) expected.push_back(0);
          if (i <= j) expected.push_back(1);
        }
        EXPECT_EQ(List(m.TriangleLists(), v), expected) << i << " " << j << " " << k;
        EXPECT_EQ(m.mFlags[v], k == 1 ? 0xC0 : 0);
      }
  // Listing a triangle again changes only the byte.
  const int v = Index(2, 1, 1, 4);
  m.mFlags[v] = 0;
  const int nodes = m.TriangleLists().NodeCount();
  m.AddTriangle(v, 0);
  EXPECT_EQ(m.mFlags[v], 0xC0);
  EXPECT_EQ(m.TriangleLists().NodeCount(), nodes);
  EXPECT_EQ(List(m.TriangleLists(), v), std::vector<int>{0});

  // The plane record: the polyhedron counts as outward, so the normal is negated;
  // the offset is in grid coordinates.
  double plane[4];
  EXPECT_EQ(m.ComputeTrianglePlane(1, plane), -1.0);
  EXPECT_DOUBLE_EQ(plane[2], -1.0);
  EXPECT_DOUBLE_EQ(plane[3], 1.5);
  m.ReleaseWork();
  EXPECT_FALSE(m.TriangleLists().IsAllocated());
}

TEST(VoxelMesherTest, PlanesOfTheSquareAreShared) {
  VoxelMesherPl m;
  Prepare(m, Square(1.5), 4);
  ASSERT_TRUE(m.RasterizeSurface(1.75));
  // The coplanar second triangle shares the first one's record.
  EXPECT_EQ(m.mCurrentPlane, 1);
  const double* p = m.Plane(1);
  EXPECT_DOUBLE_EQ(p[0], 0.0);
  EXPECT_DOUBLE_EQ(p[1], 0.0);
  EXPECT_DOUBLE_EQ(p[2], -1.0);
  EXPECT_DOUBLE_EQ(p[3], 1.5);
  const double* none = m.Plane(0);
  EXPECT_EQ(none[0] + none[1] + none[2] + none[3], 0.0);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(List(m.PlaneLists(), Index(i, j, 1, 4)), std::vector<int>{1});
  EXPECT_EQ(m.GetMaxPlanesPerVoxel(), 3);
  const VoxelPlaneView view = m.GetPlaneView();
  EXPECT_EQ(view.planes, m.Plane(0));
  EXPECT_NE(view.heads, nullptr);
}

TEST(VoxelMesherTest, SliversRecordNoPlaneAndCornersRecordThree) {
  // A sliver: 3 voxels long, 0.02 voxel high (below 0.1 voxel and 1 % of its edge).
  TestSurface sliver;
  sliver.points = {0.5, 1.5, 1.5, 3.5, 1.5, 1.5, 2.0, 1.52, 1.5};
  sliver.triangles = {0, 1, 2};
  VoxelMesherPl thin;
  Prepare(thin, sliver, 4);
  ASSERT_TRUE(thin.RasterizeSurface(1.75));
  EXPECT_FALSE(thin.mPlaneFlag);
  int marked = 0;
  for (int v = 0; v < 64; ++v) {
    marked += thin.mFlags[v] == 0xC0;
    EXPECT_TRUE(List(thin.PlaneLists(), v).empty());
  }
  EXPECT_EQ(marked, 4);

  // Three triangles in the planes x = 1.5, y = 1.5 and z = 1.5 inside voxel (1,1,1).
  TestSurface corner;
  corner.points = {1.5, 1.2, 1.2, 1.5, 1.8, 1.2, 1.5, 1.2, 1.8, 1.2, 1.5, 1.2, 1.2, 1.5, 1.8,
                   1.8, 1.5, 1.2, 1.2, 1.2, 1.5, 1.8, 1.2, 1.5, 1.2, 1.8, 1.5};
  corner.triangles = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  VoxelMesherPl m;
  Prepare(m, corner, 4);
  ASSERT_TRUE(m.RasterizeSurface(1.75));
  EXPECT_EQ(m.mCurrentPlane, 3);
  EXPECT_EQ(List(m.PlaneLists(), Index(1, 1, 1, 4)), (std::vector<int>{1, 2, 3}));
  EXPECT_GE(m.GetMaxPlanesPerVoxel(), 3);
}

TEST(VoxelMesherTest, VoxelPlanesOfACube) {
  const double lo[3] = {0, 0, 0}, hi[3] = {10, 10, 10};
  VoxelMesherTriEId m;
  Prepare(m, MakeBox(lo, hi), 14, -2.0);
  ASSERT_TRUE(m.VoxelizeSolid());
  const int n = 14;
  // The outside is the marker region, the inside 1.
  EXPECT_EQ(m.mFlags[Index(0, 0, 7, n)], 0x88);
  EXPECT_EQ(m.mFlags[Index(7, 7, 7, n)], 1);
  m.BuildVoxelPlanes();
  auto planes = [&](int i, int j, int k) { return List(m.PlaneLists(), Index(i, j, k, n)); };
  // A face voxel lists one plane, an edge voxel two, a corner voxel three; the
  // normals point inwards (the polyhedron is outward).
  const std::vector<int> face = planes(2, 7, 7);
  ASSERT_EQ(face.size(), 1u);
  EXPECT_DOUBLE_EQ(m.Plane(face[0])[0], 1.0);
  EXPECT_DOUBLE_EQ(m.Plane(face[0])[3], -2.0);  // x = 0 is grid x = 2
  EXPECT_EQ(planes(7, 2, 7).size(), 1u);
  EXPECT_EQ(planes(2, 2, 7).size(), 2u);
  EXPECT_EQ(planes(2, 2, 2).size(), 3u);
  EXPECT_EQ(planes(12, 12, 12).size(), 3u);
  EXPECT_TRUE(planes(7, 7, 7).empty());
  EXPECT_NE(m.GetPlaneView().nodes, nullptr);
  EXPECT_EQ(m.GetMaxPlanesPerVoxel(), 0);
}

TEST(VoxelMesherTest, VoxelFractionAndDensityBytes) {
  // The square at z = 1.25 cuts the voxels of slab 1 at a quarter of their height.
  VoxelMesherESA m(0, nullptr, 0, nullptr);
  Prepare(m, Square(1.25), 4);
  ASSERT_TRUE(m.RasterizeSurface(1.75));
  EXPECT_NEAR(m.ComputeVoxelFraction(Index(2, 1, 1, 4)), 0.25, 1e-12);  // one triangle
  EXPECT_NEAR(m.ComputeVoxelFraction(Index(2, 2, 1, 4)), 0.25, 1e-12);  // both, one plane
  EXPECT_EQ(m.ComputeVoxelFraction(Index(2, 2, 2, 4)), 1.0);           // no triangle
  // Without keys, or without triangles of the key, there is no face class.
  EXPECT_EQ(m.GetFaceClass(Index(2, 2, 1, 4), 0), 0);

  const double lo[3] = {0, 0, 0}, hi[3] = {10, 6, 4};
  const TestSurface box = MakeBox(lo, hi);
  VoxelMesherESA esa(box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data());
  ASSERT_TRUE(esa.Run(2, 40));
  EXPECT_EQ(esa.mMaxVoxels, 40);
  EXPECT_EQ(esa.mMinVoxels, 5);
  EXPECT_EQ(esa.mVoxelCount, esa.GetVoxelCount());
  int solid = 0, partial = 0;
  for (std::uint8_t b : esa.mFlags) {
    EXPECT_TRUE(b == 0 || b >= 128) << int(b);
    solid += b == 255;
    partial += b >= 128 && b < 255;
  }
  EXPECT_GT(solid, 0);
  EXPECT_GT(partial, 0);
  // Keys: the pair of triangles of each face shares a key (x-, x+, y-, y+, z-, z+
  // are faces 4, 5, 2, 3, 0, 1 of the box's triangle list).
  std::vector<int> keys(12);
  for (int t = 0; t < 12; ++t) keys[t] = t / 2;
  esa.SetTriangleKeys(keys.data());
  const MeshGrid& g = esa.GetGrid();
  int plusX = 0, minusX = 0, wrong = 0;
  for (int v = 0; v < g.mCount; ++v) {
    const int xMinus = esa.GetFaceClass(v, 4);
    const int xPlus = esa.GetFaceClass(v, 5);
    minusX += xMinus == 32;
    plusX += xPlus == 64;
    wrong += (xMinus != 0 && xMinus != 32 && xMinus != 64) + (xPlus != 0 && xPlus != 32 && xPlus != 64);
  }
  EXPECT_GT(minusX, 0);
  EXPECT_GT(plusX, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(esa.GetFaceClass(-1, 4), 0);
}

TEST(VoxelMesherTest, DensityBytesDoNotDependOnThreadCount) {
  const double centre[3] = {0, 0, 0};
  const TestSurface sphere = MakeSphere(10.0, centre, 3);
  decltype(VoxelizerBase::mFlags) reference;
  for (int threads : {1, testthreads::AllCores()}) {
    const auto flags = testthreads::RunWithThreads(threads, [&] {
      VoxelMesherESA esa(sphere.TriangleCount(), sphere.triangles.data(), sphere.PointCount(), sphere.points.data());
      EXPECT_TRUE(esa.Run(1, 48));
      return esa.mFlags;
    });
    if (reference.empty()) {
      reference = flags;
    } else {
      EXPECT_EQ(flags, reference) << threads;
    }
  }
}

TEST(VoxelMesherTest, InnerBoundaryPointsAveragePlanes) {
  VoxelMesherPl m;
  Prepare(m, Square(1.5), 6);
  ASSERT_TRUE(m.RasterizeSurface(1.75));
  // Neighbours neither empty nor marker: the plane keeps its orientation.
  std::fill(m.mFlags.begin(), m.mFlags.end(), 0xC0);
  VoxelMeshIBPoints ib(m.GetSurfaceView());
  const double deg = 3.14159265358979323846 / 180.0;
  // Two planes 10 degrees apart and a third at 40 degrees: the first two average.
  const double buffer[12] = {std::cos(0.0),        std::sin(0.0),        0, 1.0,
                             std::cos(10 * deg),   std::sin(10 * deg),   0, 2.0,
                             std::cos(40 * deg),   std::sin(40 * deg),   0, 9.0};
  double plane[4];
  const int v = Index(2, 2, 2, 6);
  ib.AveragePlane(v, plane, buffer, 3);
  EXPECT_NEAR(plane[0], (1.0 + std::cos(10 * deg)) / 2, 1e-12);
  EXPECT_NEAR(plane[1], std::sin(10 * deg) / 2, 1e-12);
  EXPECT_NEAR(plane[3], 1.5, 1e-12);
  // With the marker region on the -x side the normal turns to point at it.
  m.mFlags[Index(1, 2, 2, 6)] = 0x88;
  VoxelMeshIBPoints towards(m.GetSurfaceView());
  towards.AveragePlane(v, plane, buffer, 3);
  EXPECT_LT(plane[0], 0.0);
  EXPECT_NEAR(plane[3], -1.5, 1e-12);
  // Stepping inwards needs a plane.
  EXPECT_THROW(towards.StepInward(v, nullptr), MMeshNULLArgumentException);
}

TEST(VoxelMesherTest, InnerBoundaryPointsOfACube) {
  const double lo[3] = {0, 0, 0}, hi[3] = {10, 10, 10};
  VoxelMesherPl m;
  Prepare(m, MakeBox(lo, hi), 14, -2.0);
  ASSERT_TRUE(m.RasterizeSurface(1.75));
  ASSERT_TRUE(m.IdentifyOutside(0x88, 0x40));
  EXPECT_FALSE(m.mRemark);
  const VoxelMeshIBPoints* ib = m.GetInnerBoundaryPoints();
  ASSERT_NE(ib, nullptr);
  EXPECT_EQ(ib->GetSurfaceCount(), 11 * 11 * 11 - 9 * 9 * 9);
  ASSERT_GT(ib->GetRecordCount(), 0);
  int live = 0;
  for (int r = 0; r < ib->GetRecordCount(); ++r) {
    const VoxelMeshIBPoints::Record& rec = ib->GetRecords()[r];
    const double length = std::sqrt(rec.plane[0] * rec.plane[0] + rec.plane[1] * rec.plane[1] + rec.plane[2] * rec.plane[2]);
    EXPECT_GT(length, 0.5);
    EXPECT_LE(length, 1.0 + 1e-12);
    // Peeled records stay in the vector; only their voxel's index is cleared.
    if (ib->GetRecordIndex(rec.voxel) == r) ++live;
    EXPECT_TRUE(ib->GetRecordIndex(rec.voxel) == r || ib->GetRecordIndex(rec.voxel) == -1);
  }
  EXPECT_GT(live, 0);
  // Flags 0x40 and 4 together end with re-mark on.
  VoxelMesherPl again;
  Prepare(again, MakeBox(lo, hi), 14, -2.0);
  ASSERT_TRUE(again.RasterizeSurface(1.75));
  again.IdentifyOutside(0x88, 0x40 | 4);
  EXPECT_TRUE(again.mRemark);
  // A mesher without planes gets no records.
  VoxelMesher plain;
  Prepare(plain, MakeBox(lo, hi), 14, -2.0);
  ASSERT_TRUE(plain.RasterizeSurface(1.75));
  plain.IdentifyOutside(0x88, 0x40);
  ASSERT_NE(plain.GetInnerBoundaryPoints(), nullptr);
  EXPECT_EQ(plain.GetInnerBoundaryPoints()->GetRecordCount(), 0);
}

}  // namespace

// Triangles with a point that is not finite or far outside every grid: the
// edge walk and the interior sweep end, and they mark nothing beyond the
// square's voxels.
TEST(VoxelMesherTest, HostilePointsEndTheWalk) {
  VoxelMesherTriEId plain;
  Prepare(plain, Square(1.5), 4);
  ASSERT_TRUE(plain.RasterizeSurface(1.75));
  const double nan = std::nan("");
  const std::vector<std::vector<double>> hostile = {
      {1.5, 1.5, 1.5, nan, 0.0, 0.0, 2.5, 2.5, 1.5},
      {1.5, 1.5, 1.5, 1e308, 1e308, 1e308, -1e308, 1e308, -1e308},
      {nan, nan, nan, nan, nan, nan, nan, nan, nan},
      {1.5, 1.5, 1.5, 1e12, 0.0, 0.0, 0.0, 1e12, 0.0},
  };
  for (const std::vector<double>& corners : hostile) {
    SCOPED_TRACE(corners[3]);
    TestSurface s = Square(1.5);
    s.points.insert(s.points.end(), corners.begin(), corners.end());
    s.triangles.insert(s.triangles.end(), {4, 5, 6});
    VoxelMesherTriEId m;
    Prepare(m, s, 4);
    ASSERT_TRUE(m.RasterizeSurface(1.75));
    for (int v = 0; v < 64; ++v) EXPECT_EQ(m.mFlags[v] != 0, plain.mFlags[v] != 0) << v;
  }
}
