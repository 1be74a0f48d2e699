#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "MeshCommon/levelset/LevelSetSurface.h"
#include "MeshCommon/levelset/MarchingCubesTables.h"
#include "tests/MeshCommon/extraction/ExtractionTestUtil.h"
#include "tests/support/ThreadCount.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A surface of n^3 nodes of voxel size h at the origin o with the field f at the
// node positions (in voxels).
std::unique_ptr<LevelSetSurface> FieldSurface(int n, double h, const double o[3],
                                              const std::function<double(double, double, double)>& f) {
  std::vector<double> values(static_cast<std::size_t>(n) * n * n);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) values[i + n * (j + n * k)] = f(i, j, k);
  return std::make_unique<LevelSetSurface>(n, n, n, h, o, values.data());
}

double SphereField(double x, double y, double z, const double c[3], double r) {
  return std::sqrt((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]) + (z - c[2]) * (z - c[2])) - r;
}

}  // namespace

TEST(MarchingCubesTablesTest, RowsAndOrientation) {
  auto row = [](int c) {
    std::vector<int> out;
    for (const int* t = MarchingCubes::Triangles(c); *t >= 0; ++t) out.push_back(*t);
    return out;
  };
  EXPECT_EQ(row(1), (std::vector<int>{0, 8, 3}));
  EXPECT_EQ(row(254), (std::vector<int>{0, 3, 8}));
  EXPECT_TRUE(row(0).empty());
  EXPECT_TRUE(row(255).empty());
  for (int c = 1; c < 255; ++c) {
    const std::vector<int> r = row(c);
    ASSERT_EQ(r.size() % 3, 0u);
    ASSERT_LE(r.size(), 15u) << "case " << c;
    for (int e : r) ASSERT_TRUE(MarchingCubes::EdgeMask(c) & (1u << e)) << "case " << c;
    // Every cut edge is used, and no triangle lies in a face of the cell (where
    // the neighbouring cell could lay one too).
    std::uint16_t used = 0;
    for (int e : r) used = static_cast<std::uint16_t>(used | (1u << e));
    EXPECT_EQ(used, MarchingCubes::EdgeMask(c)) << "case " << c;
    for (std::size_t t = 0; t < r.size(); t += 3) {
      double p[3][3];
      for (int v = 0; v < 3; ++v)
        for (int a = 0; a < 3; ++a)
          p[v][a] = 0.5 * (MarchingCubes::kCornerOffset[MarchingCubes::kEdgeCorners[r[t + v]][0]][a] +
                           MarchingCubes::kCornerOffset[MarchingCubes::kEdgeCorners[r[t + v]][1]][a]);
      for (int a = 0; a < 3; ++a)
        for (double w : {0.0, 1.0})
          EXPECT_FALSE(p[0][a] == w && p[1][a] == w && p[2][a] == w) << "case " << c << " triangle " << t / 3;
    }
  }
  // One corner below the iso value: the normal points at it; one above: away.
  for (int b = 0; b < 8; ++b) {
    for (int c : {1 << b, 255 - (1 << b)}) {
      const int* t = MarchingCubes::Triangles(c);
      MPoint q[3];
      for (int v = 0; v < 3; ++v) {
        const int* c0 = MarchingCubes::kCornerOffset[MarchingCubes::kEdgeCorners[t[v]][0]];
        const int* c1 = MarchingCubes::kCornerOffset[MarchingCubes::kEdgeCorners[t[v]][1]];
        q[v] = MPoint(0.5 * (c0[0] + c1[0]), 0.5 * (c0[1] + c1[1]), 0.5 * (c0[2] + c1[2]));
      }
      const int* k = MarchingCubes::kCornerOffset[b];
      const MPoint toCorner = MPoint(k[0], k[1], k[2]) - q[0];
      const double side = (q[1] - q[0]).Cross(q[2] - q[1]).Dot(toCorner);
      EXPECT_GT(c == (1 << b) ? side : -side, 0.0) << "case " << c;
    }
  }
}

TEST(IsoSurfaceTest, SphereIsClosedAccurateAndThreadCountIndependent) {
  const double r = 10.0, c[3] = {16.3, 15.7, 16.1}, o[3] = {-1.0, 2.0, 0.5};
  const double h = 0.5;
  std::vector<int> cells;
  std::vector<double> points;
  for (int threads : {1, testthreads::AllCores()}) {
    bool built = false;
    auto s = testthreads::RunWithThreads(threads, [&] {
      auto surface = FieldSurface(34, h, o, [&](double x, double y, double z) { return SphereField(x, y, z, c, r); });
      built = surface->Build(0, 0);
      return surface;
    });
    ASSERT_TRUE(built);
    TriMesh* mesh = s->GetSurfaceMesh();
    ASSERT_GT(mesh->mCellCount, 1000);
    if (cells.empty()) {
      const SurfaceCounts counts = CountSurface(*mesh);
      EXPECT_TRUE(counts.closedManifold);
      EXPECT_EQ(counts.EulerCharacteristic(), 2);
      mesh->ComputeAreaVolume();
      const double R = r * h;
      EXPECT_NEAR(mesh->GetArea(), 4 * kPi * R * R, 0.015 * 4 * kPi * R * R);
      // Normals point towards lower values: inwards, so the volume comes out negative.
      EXPECT_NEAR(-mesh->GetVolume(), 4.0 / 3.0 * kPi * R * R * R, 0.01 * 4.0 / 3.0 * kPi * R * R * R);
      EXPECT_EQ(mesh->mCellNormals.size(), static_cast<std::size_t>(mesh->mCellCount));
      EXPECT_EQ(mesh->mCellIds.size(), static_cast<std::size_t>(mesh->mCellCount));
      // World coordinates: every point lies on the sphere in world units.
      const MPoint centre(o[0] + h * c[0], o[1] + h * c[1], o[2] + h * c[2]);
      for (int p = 0; p < mesh->mPointCount; ++p)
        ASSERT_NEAR(mesh->Point(p)->Distance(&centre), R, 0.02 * R);
      cells = mesh->mCells;
      points.assign(mesh->mPoints, mesh->mPoints + 3 * mesh->mPointCount);
    } else {
      EXPECT_EQ(mesh->mCells, cells) << threads << " threads";
      EXPECT_EQ(std::vector<double>(mesh->mPoints, mesh->mPoints + 3 * mesh->mPointCount), points);
    }
  }
}

TEST(IsoSurfaceTest, UnionOfTwoSpheresMatchesTheLensFormula) {
  const double r = 10.0, d = 10.0;
  const double c1[3] = {15.2, 20.1, 20.3}, c2[3] = {15.2 + d, 20.1, 20.3};
  auto s = FieldSurface(42, 1.0, std::array<double, 3>{0, 0, 0}.data(), [&](double x, double y, double z) {
    return std::min(SphereField(x, y, z, c1, r), SphereField(x, y, z, c2, r));
  });
  ASSERT_TRUE(s->Build(0, 0));
  TriMesh* mesh = s->GetSurfaceMesh();
  const SurfaceCounts counts = CountSurface(*mesh);
  EXPECT_TRUE(counts.closedManifold);
  EXPECT_EQ(counts.EulerCharacteristic(), 2);
  mesh->ComputeAreaVolume();
  // Two spheres less the lens they share.
  const double lens = kPi * (4 * r + d) * (2 * r - d) * (2 * r - d) / 12.0;
  const double expected = 2 * 4.0 / 3.0 * kPi * r * r * r - lens;
  EXPECT_NEAR(-mesh->GetVolume(), expected, 0.02 * expected);
}

TEST(IsoSurfaceTest, NoiseFieldGivesAClosedSurface) {
  // Random values exercise every case, ambiguous faces included: the faces of
  // neighbouring cells must still meet.
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int n = 14;
  auto s = FieldSurface(n, 1.0, std::array<double, 3>{0, 0, 0}.data(), [&](double x, double y, double z) {
    const bool border = x < 3 || y < 3 || z < 3 || x > n - 4 || y > n - 4 || z > n - 4;
    const double v = u(gen);
    return border ? 1.0 : v;
  });
  ASSERT_TRUE(s->Build(0, 0));
  const SurfaceCounts counts = CountSurface(*s->GetSurfaceMesh());
  EXPECT_GT(counts.faces, 100);
  EXPECT_TRUE(counts.closedManifold);
}

TEST(IsoSurfaceTest, FlagBytesAndFractions) {
  const double r = 6.0, c[3] = {10.2, 10.4, 10.1};
  auto field = [&](double x, double y, double z) { return SphereField(x, y, z, c, r); };
  const int n = 22;
  for (bool fractions : {false, true}) {
    auto s = FieldSurface(n, 1.0, std::array<double, 3>{0, 0, 0}.data(), field);
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(n) * n * n, 7);
    s->GetGrid().mFlags = flags.data();
    s->GetGrid().mFractionsFlag = fractions ? 1 : 0;
    ASSERT_TRUE(s->Build(0, 0));
    const double* value = s->GetLevelSet();
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const int p = i + n * (j + n * k);
          const std::uint8_t b = flags[p];
          if (k == 0 || k == n - 1) {
            EXPECT_EQ(b, fractions ? 0 : 7);
          } else if (i < 2 || j < 2 || k < 2 || i > n - 3 || j > n - 3 || k > n - 3) {
            EXPECT_EQ(b, fractions ? 0 : 1);
          } else {
            double v[8];
            int below = 0;
            const int corner[8] = {0, 1, n + 1, n, n * n, n * n + 1, n * n + n + 1, n * n + n};
            for (int q = 0; q < 8; ++q) {
              v[q] = value[p + corner[q]];
              if (v[q] < 0.0) ++below;
            }
            if (below == 0) {
              EXPECT_EQ(b, fractions ? 0 : 1);
            } else if (below == 8) {
              EXPECT_EQ(b, fractions ? 255 : 0x88);
            } else {
              EXPECT_EQ(b, fractions ? BoundSurfaces::FractionByte(v, 0.0) : 0xC0);
            }
          }
        }
    s->GetGrid().mFlags = nullptr;
  }
  // One inside corner at 0.2 below the iso value: f = 0.02, byte 130; at 0.1: 0.
  double v[8] = {-0.2, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(BoundSurfaces::FractionByte(v, 0.0), 130);
  v[0] = -0.1;
  EXPECT_EQ(BoundSurfaces::FractionByte(v, 0.0), 0);
  // All corners inside: 1; seven: 1 - 0.5 s^2.
  double w[8] = {-1, -1, -1, -1, -1, -1, -1, 0.5};
  EXPECT_EQ(BoundSurfaces::FractionByte(w, 0.0), static_cast<std::uint8_t>(int((1 - 0.125) * 127 + 128)));
}

TEST(IsoSurfaceTest, IsoValueSeparationAndNegativeIsoTurnsTriangles) {
  const double c[3] = {8.0, 8.0, 8.0};
  // Integer centre and radius: many nodes lie exactly on the surface.
  auto a = FieldSurface(17, 1.0, std::array<double, 3>{0, 0, 0}.data(),
                        [&](double x, double y, double z) { return std::fabs(x - c[0]) + 0.0 * y * z - 4.0; });
  ASSERT_TRUE(a->Build(0, 0));
  const double* value = a->GetLevelSet();
  for (int p = 17 * 17; p < 17 * 17 * 16; ++p) EXPECT_GE(std::fabs(value[p]), 0.01 - 1e-15);
  // Two slabs |x - 8| = 4 between the borders.
  EXPECT_GT(a->GetSurfaceMesh()->mCellCount, 0);

  // The same level extracted as the iso value -1 of a field shifted by -1: the
  // triangles come out with their second and third corners swapped.
  auto f = [&](double x, double y, double z) { return SphereField(x, y, z, c, 5.0); };
  auto pos = FieldSurface(17, 1.0, std::array<double, 3>{0, 0, 0}.data(), [&](double x, double y, double z) { return f(x, y, z) + 0.5; });
  auto neg = FieldSurface(17, 1.0, std::array<double, 3>{0, 0, 0}.data(), [&](double x, double y, double z) { return f(x, y, z) - 1.0; });
  pos->SetIsoValue(0.5);
  neg->SetIsoValue(-1.0);
  ASSERT_TRUE(pos->Build(0, 0));
  ASSERT_TRUE(neg->Build(0, 0));
  TriMesh* mp = pos->GetSurfaceMesh();
  TriMesh* mn = neg->GetSurfaceMesh();
  ASSERT_EQ(mp->mCellCount, mn->mCellCount);
  mp->ComputeAreaVolume();
  mn->ComputeAreaVolume();
  EXPECT_NEAR(mp->GetVolume(), -mn->GetVolume(), 1e-9 * std::fabs(mp->GetVolume()));
  EXPECT_NEAR(mp->mCellNormals[0].Dot(mn->mCellNormals[0]), -1.0, 1e-9);
}

TEST(IsoSurfaceTest, FieldWithoutSignChangeGivesEmptyMesh) {
  auto s = FieldSurface(10, 1.0, std::array<double, 3>{0, 0, 0}.data(), [](double, double, double) { return -2.0; });
  std::vector<std::uint8_t> flags(1000, 0x40);
  flags[5 * 100 + 5 * 10 + 4] = 0;
  s->GetGrid().mFlags = flags.data();
  ASSERT_TRUE(s->Build(0, 0));
  EXPECT_EQ(s->GetSurfaceMesh()->mCellCount, 0);
  // A voxel with bit 0x40 keeps its byte; the others say inside.
  EXPECT_EQ(flags[5 * 100 + 5 * 10 + 5], 0x40);
  EXPECT_EQ(flags[5 * 100 + 5 * 10 + 4], 0x88);
  s->GetGrid().mFlags = nullptr;
}

TEST(IsoSurfaceTest, SampleThicknessStaysInsideTheGrid) {
  const int n = 8;
  auto s = FieldSurface(n, 1.0, std::array<double, 3>{0, 0, 0}.data(), [](double, double, double) { return 1.0; });
  std::vector<float> t(static_cast<std::size_t>(n) * n * n, 0.0f);
  auto at = [n](int i, int j, int k) { return i + n * (j + n * k); };
  // Voxel (n-1, 5, 5): its x+ neighbours would wrap to (0, *, *) of the next rows.
  t[at(0, 6, 5)] = 9.0f;
  t[at(0, 5, 5) + n] = 9.0f;
  t[at(n - 2, 5, 5)] = 2.0f;
  t[at(n - 1, 4, 4)] = 4.0f;
  EXPECT_DOUBLE_EQ(s->SampleThickness(t, at(n - 1, 5, 5), false), 3.0);
  EXPECT_DOUBLE_EQ(s->SampleThickness(t, at(n - 1, 5, 5), true), 2.0);
  // The last voxel of the grid and indices beyond the array.
  t[at(n - 2, n - 1, n - 1)] = 5.0f;
  EXPECT_DOUBLE_EQ(s->SampleThickness(t, at(n - 1, n - 1, n - 1), false), 5.0);
  EXPECT_DOUBLE_EQ(s->SampleThickness(t, n * n * n, false), 0.0);
  t[at(n - 1, n - 1, n - 1)] = 7.0f;
  EXPECT_DOUBLE_EQ(s->SampleThickness(t, at(n - 1, n - 1, n - 1), false), 7.0);
  EXPECT_DOUBLE_EQ(s->SampleThickness(t, at(n - 1, n - 1, n - 1), true), 5.0);
}

TEST(IsoSurfaceTest, ThicknessOfASlabPerTriangle) {
  // A slab 3 voxels thick (z from 11.5 to 14.5) and wide in x and y; the voxeliser
  // measures walls up to its own base voxel size, which this slab stays below.
  const int n = 40;
  const double h = 0.5;
  auto s = FieldSurface(n, h, std::array<double, 3>{0, 0, 0}.data(), [](double x, double y, double z) {
    const double dz = std::fabs(z - 13.0) - 1.5;
    const double dx = std::fabs(x - 19.5) - 14.0, dy = std::fabs(y - 19.5) - 14.0;
    return std::max({dx, dy, dz});
  });
  ASSERT_TRUE(s->Build(0, 0));
  TriMesh* mesh = s->GetSurfaceMesh();
  std::vector<double> thick(static_cast<std::size_t>(mesh->mCellCount), -1.0);
  ASSERT_TRUE(s->ComputeThickness(thick.data(), 2));
  int checked = 0;
  for (int c = 0; c < mesh->mCellCount; ++c) {
    const int* v = mesh->GetCell(c);
    const MPoint m = (*mesh->Point(v[0]) + *mesh->Point(v[1]) + *mesh->Point(v[2])) * (1.0 / 3.0);
    // Triangles of the big faces away from the rim.
    if (std::fabs(m.x - 9.75) < 4.0 && std::fabs(m.y - 9.75) < 4.0) {
      EXPECT_NEAR(thick[c], 3 * h, h) << "triangle " << c;
      ++checked;
    }
  }
  EXPECT_GT(checked, 50);
}

TEST(IsoSurfaceTest, NarrowGapsCloseTheSameWayInBothDirections) {
  // Solid everywhere (-1) except a one-node slit of +0.5 and a wide outside
  // region of +3 in the upper half.
  auto field = [](double x, double y, double z) {
    if (z >= 12) return 3.0;
    if (x == 6 && y >= 4 && y <= 8 && z >= 4 && z <= 8) return 0.5;
    return -1.0;
  };
  auto forward = FieldSurface(16, 1.0, std::array<double, 3>{0, 0, 0}.data(), field);
  auto backward = FieldSurface(16, 1.0, std::array<double, 3>{0, 0, 0}.data(), field);
  const int changedForward = forward->BoundSurfaces::RemoveNarrowGaps(0.0, false);
  const int changedBackward = backward->BoundSurfaces::RemoveNarrowGaps(0.0, true);
  EXPECT_GT(changedForward, 0);
  EXPECT_EQ(changedForward, changedBackward);
  const int count = 16 * 16 * 16;
  EXPECT_EQ(std::vector<double>(forward->GetLevelSet(), forward->GetLevelSet() + count),
            std::vector<double>(backward->GetLevelSet(), backward->GetLevelSet() + count));
  // The slit is below the iso value now; the outside region is untouched.
  EXPECT_LT(forward->GetLevelSet()[6 + 16 * (6 + 16 * 6)], 0.0);
  EXPECT_EQ(forward->GetLevelSet()[6 + 16 * (6 + 16 * 14)], 3.0);
  // A level-set surface never removes gaps.
  EXPECT_EQ(forward->RemoveNarrowGaps(0.0, false), 0);
}

TEST(IsoSurfaceTest, BaseBuildVoxelizesAndExtractsAtTheSquaredOffset) {
  // The base behaviour: its own voxelisation, extraction at |offset| offset, the
  // field released afterwards.
  const double r = 4.0, centre[3] = {0.0, 0.0, 0.0};
  const TestSurface sphere = MakeSphere(r, centre, 3);
  double volume[2] = {0.0, 0.0};
  for (int pass = 0; pass < 2; ++pass) {
    LevelSetSurface s;
    s.StorePolyhedron(sphere.TriangleCount(), sphere.triangles.data(), sphere.PointCount(), sphere.points.data());
    s.SetIsoValue(pass == 0 ? 0.0 : 1.0);
    ASSERT_TRUE(s.BoundSurfaces::Build(1, 48));
    EXPECT_EQ(s.GetLevelSet(), nullptr);
    TriMesh* mesh = s.GetSurfaceMesh();
    const SurfaceCounts counts = CountSurface(*mesh);
    EXPECT_TRUE(counts.closedManifold);
    EXPECT_EQ(counts.EulerCharacteristic(), 2);
    mesh->ComputeAreaVolume();
    volume[pass] = std::fabs(mesh->GetVolume());
    if (pass == 0) {
      EXPECT_NEAR(volume[0], 4.0 / 3.0 * kPi * r * r * r, 0.03 * 4.0 / 3.0 * kPi * r * r * r);
    } else {
      // An offset of 1 voxel grows the sphere by one voxel.
      const double grown = r + s.GetVoxelSize();
      EXPECT_NEAR(volume[1], 4.0 / 3.0 * kPi * grown * grown * grown, 0.04 * 4.0 / 3.0 * kPi * grown * grown * grown);
    }
  }
}

TEST(IsoSurfaceTest, CutPlaneClipsTheField) {
  // A field without a surface, clipped by the plane z = z0: the nodes below it
  // become inside and a flat sheet is extracted at z0 over the processed cells.
  const int n = 16;
  const double h = 0.5, o[3] = {1.0, 2.0, 3.0};
  const double z0 = o[2] + 10.25 * h;
  auto s = FieldSurface(n, h, o, [](double, double, double) { return 5.0; });
  s->mCutPlanes = {0.0, 0.0, 1.0, -z0};
  ASSERT_TRUE(s->Build(0, 0));
  TriMesh* mesh = s->GetSurfaceMesh();
  // Cells 2 .. n - 3 on x and y: (n - 4)^2 squares of two triangles.
  EXPECT_EQ(mesh->mCellCount, 2 * (n - 4) * (n - 4));
  for (int p = 0; p < mesh->mPointCount; ++p) ASSERT_NEAR(mesh->Point(p)->z, z0, 1e-12);
  // Normals point towards lower values: downwards.
  for (const MPoint& normal : mesh->mCellNormals) ASSERT_NEAR(normal.z, -1.0, 1e-12);
}
