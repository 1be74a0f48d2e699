#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "MeshCommon/voxel/BoundInitializer.h"
#include "MeshCommon/voxel/InsideVoxelIdentifier.h"
#include "MeshCommon/voxel/OutsideVoxelIdentifier.h"
#include "MeshCommon/voxel/PolyhedronVoxelizer.h"
#include "MeshCommon/topology/TriMesh.h"
#include "MeshCommon/voxel/VoxelMeshIBPoints.h"
#include "MeshCommon/voxel/VoxelMesherESA.h"
#include "MeshCommon/voxel/VoxelMesherPl.h"
#include "MeshCommon/voxel/VoxelMesherTriEId.h"
#include "tests/MeshCommon/TestSurfaces.h"

namespace {

const double kPi = 3.14159265358979323846;

template <class Mesher>
std::unique_ptr<Mesher> MakeMesher(const TestSurface& s) {
  std::unique_ptr<Mesher> m(new Mesher());
  m->SetPolyhedron(s.TriangleCount(), s.triangles.data(), s.PointCount(), s.points.data());
  return m;
}

void ForceGrid(VoxelizerBase& m, int n, double h, double origin) {
  const int counts[3] = {n, n, n};
  const double o[3] = {origin, origin, origin};
  m.SetGrid(counts, o, h);
}

std::uint8_t At(const VoxelizerBase& m, int i, int j, int k) {
  const MeshGrid& g = m.GetGrid();
  return g.mFlags[i + j * g.mNx + k * g.mNxy];
}

// The cube 0..10 on a 14^3 grid of unit voxels with origin -2: voxel index c
// covers [c - 2, c - 1), so the faces lie in voxels 2 and 12.
TEST(VoxelizerTest, CubeFillSolidOnForcedGrid) {
  const double lo[3] = {0, 0, 0}, hi[3] = {10, 10, 10};
  auto mesher = MakeMesher<VoxelMesher>(MakeBox(lo, hi));
  ForceGrid(*mesher, 14, 1.0, -2.0);
  EXPECT_DOUBLE_EQ(mesher->GetSamplingDensity(), 1.75);
  mesher->FillSolid();
  int interior = 0, surface = 0, rest = 0;
  for (int k = 0; k < 14; ++k) {
    for (int j = 0; j < 14; ++j) {
      for (int i = 0; i < 14; ++i) {
        const bool inBox = i >= 2 && i <= 12 && j >= 2 && j <= 12 && k >= 2 && k <= 12;
        const bool inside = i >= 3 && i <= 11 && j >= 3 && j <= 11 && k >= 3 && k <= 11;
        const std::uint8_t b = At(*mesher, i, j, k);
        if (inside) {
          EXPECT_EQ(b, 0x88) << i << " " << j << " " << k;
          interior += b == 0x88;
        } else if (inBox) {
          EXPECT_EQ(b, 0xC0) << i << " " << j << " " << k;
          surface += b == 0xC0;
        } else {
          EXPECT_EQ(b, 1) << i << " " << j << " " << k;
          rest += b == 1;
        }
      }
    }
  }
  EXPECT_EQ(interior, 729);
  EXPECT_EQ(surface, 11 * 11 * 11 - 729);
  EXPECT_EQ(rest, 14 * 14 * 14 - 11 * 11 * 11);

  // The forced-grid path of the optimisation model: rasterise, then the inside
  // identifier with marker 0x88 and no re-mark gives the same bytes here.
  auto forced = MakeMesher<VoxelMesher>(MakeBox(lo, hi));
  ForceGrid(*forced, 14, 1.0, -2.0);
  ASSERT_TRUE(forced->RasterizeSurface(1.75));
  InsideVoxelIdentifier(forced->GetGrid(), 0x88).Run();
  EXPECT_EQ(forced->mFlags, mesher->mFlags);
}

TEST(VoxelizerTest, SphereVolumeFromInsideAndSurfaceVoxels) {
  const double r = 20.0;
  const double centre[3] = {0.3, -0.2, 0.1};
  const TestSurface sphere = MakeSphere(r, centre, 5);
  auto mesher = MakeMesher<VoxelMesher>(sphere);
  EXPECT_TRUE(mesher->mOrientation);
  ForceGrid(*mesher, 48, 1.0, -24.0);
  mesher->FillSolid();
  long inside = 0, surface = 0;
  for (std::uint8_t b : mesher->mFlags) {
    inside += b == 0x88;
    surface += b == 0xC0;
  }
  const double exact = 4.0 / 3.0 * kPi * r * r * r;
  // Surface voxels are cut by the surface; on average about half of each is inside.
  const double estimate = inside + 0.5 * surface;
  const double error = (estimate - exact) / exact;
  RecordProperty("sphere_volume_error_percent", std::to_string(100.0 * error));
  std::printf("sphere r=20h: inside %ld, surface %ld, inside+surface/2 error %.3f %%, inside+surface error %.3f %%\n",
              inside, surface, 100.0 * error, 100.0 * ((inside + surface) - exact) / exact);
  EXPECT_LT(std::fabs(error), 0.05);
}

TEST(VoxelizerTest, ModeChoosesTheMesher) {
  struct Case {
    int mode;
    const char* kind;
  };
  const Case cases[] = {{0, "plain"}, {1, "plain"}, {2, "planes"}, {3, "planes"}, {4, "triangles"},
                        {5, "triangles"}, {6, "density"}, {7, "plain"}, {-3, "plain"}};
  for (const Case& c : cases) {
    PolyhedronVoxelizer voxelizer(c.mode);
    voxelizer.CreateMesher();
    VoxelizerBase* m = voxelizer.GetMesher();
    ASSERT_NE(m, nullptr);
    const std::string kind = dynamic_cast<VoxelMesherESA*>(m)       ? "density"
                             : dynamic_cast<VoxelMesherTriEId*>(m)  ? "triangles"
                             : dynamic_cast<VoxelMesherPl*>(m)      ? "planes"
                             : dynamic_cast<VoxelMesher*>(m)        ? "plain"
                                                                    : "?";
    EXPECT_EQ(kind, c.kind) << c.mode;
    EXPECT_EQ(m->GetMaxPlanesPerVoxel(), c.mode == 2 || c.mode == 3 ? 3 : 0);
  }
}

TEST(VoxelizerTest, ReservedSlotsAnswerForTheWorkTheVoxelisersDoNotKeep) {
  const double lo[3] = {0, 0, 0}, hi[3] = {10, 10, 10};
  for (int mode : {7, 3, 4, 6}) {
    PolyhedronVoxelizer voxelizer(mode);
    voxelizer.CreateMesher();
    VoxelizerBase* m = voxelizer.GetMesher();
    const TestSurface box = MakeBox(lo, hi);
    m->SetPolyhedron(box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data());
    ForceGrid(*m, 14, 1.0, -2.0);
    m->FillSolid();
    EXPECT_EQ(m->ReservedQuery(), 0) << mode;
    EXPECT_EQ(m->GetWorkObject(), nullptr) << mode;
    m->mWorkStatus = 3;
    int counts[4] = {-1, -1, -1, -1};
    const double* points[2] = {hi, hi};
    const int* pairs[2] = {counts, counts};
    m->GetWorkArrays(&counts[0], &points[0], &counts[1], &pairs[0], &counts[2], &points[1], &counts[3], &pairs[1]);
    for (int c : counts) EXPECT_EQ(c, 0) << mode;
    EXPECT_EQ(points[0], nullptr);
    EXPECT_EQ(points[1], nullptr);
    EXPECT_EQ(pairs[0], nullptr);
    EXPECT_EQ(pairs[1], nullptr);
    EXPECT_EQ(m->mWorkStatus, 0) << mode;
  }

  // Arrays that a derived voxeliser filled are reported by element: xyz triples and pairs.
  VoxelMesher mesher;
  mesher.mWorkPoints[1] = {1, 2, 3, 4, 5, 6};
  mesher.mWorkPairs[0] = {7, 8, 9, 10, 11, 12};
  int counts[4];
  const double* points[2];
  const int* pairs[2];
  mesher.GetWorkArrays(&counts[0], &points[0], &counts[1], &pairs[0], &counts[2], &points[1], &counts[3],
                       &pairs[1]);
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(points[0], nullptr);
  EXPECT_EQ(counts[1], 3);
  EXPECT_EQ(pairs[0], mesher.mWorkPairs[0].data());
  EXPECT_EQ(counts[2], 2);
  EXPECT_EQ(points[1], mesher.mWorkPoints[1].data());
  EXPECT_EQ(counts[3], 0);
  EXPECT_EQ(pairs[1], nullptr);
}

TEST(VoxelizerTest, StatisticsAndAutomaticGrid) {
  const double lo[3] = {1, 2, 3}, hi[3] = {11, 7, 5};
  const TestSurface box = MakeBox(lo, hi);
  auto mesher = MakeMesher<VoxelMesher>(box);
  mesher->mMaxVoxels = 64;  // a budget of 64^2 x 10 voxels keeps the grid small
  mesher->mMinVoxels = 8;
  EXPECT_NEAR(mesher->mArea, 2 * (50 + 20 + 10), 1e-9);
  EXPECT_NEAR(mesher->mVolume, 100.0, 1e-9);
  EXPECT_TRUE(mesher->mOrientation);
  EXPECT_GT(mesher->mBaseVoxelSize, 0.0);
  auto inward = MakeMesher<VoxelMesher>(MakeBox(lo, hi, true));
  EXPECT_FALSE(inward->mOrientation);
  EXPECT_NEAR(inward->mVolume, 100.0, 1e-9);

  mesher->SetupGrid(0);
  EXPECT_EQ(mesher->mRefinement, 1);
  const MeshGrid first = mesher->GetGrid();
  mesher->SetupGrid(1);
  EXPECT_EQ(mesher->GetGrid().mNx, first.mNx);
  EXPECT_EQ(mesher->GetGrid().mH, first.mH);
  // The grid is centred on the bounds, with padding on every side, and within the
  // voxel budget.
  const MeshGrid& g = mesher->GetGrid();
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(g.mOrigin[a] + g.mFarCorner[a], lo[a] + hi[a], 1e-9);
    EXPECT_LT(g.mOrigin[a], lo[a] - g.mH);
    EXPECT_GT(g.mFarCorner[a], hi[a] + g.mH);
  }
  EXPECT_LE(static_cast<double>(g.mCount), 64.0 * 64.0 * 10.0 * 1.2);
  EXPECT_EQ(static_cast<int>(mesher->mFlags.size()), g.mCount);

  int counts[3];
  double origin[3], h = 0;
  std::uint8_t* bytes = nullptr;
  ASSERT_TRUE(mesher->Voxelize(2, counts, origin, &h, &bytes));
  EXPECT_EQ(bytes, mesher->GetFlags());
  EXPECT_EQ(counts[0] * counts[1] * counts[2], mesher->GetVoxelCount());
  long solid = 0;
  for (int v = 0; v < mesher->GetVoxelCount(); ++v) solid += (bytes[v] & 0x80) != 0;
  // Solid voxels cover the box and at most one layer of voxels around it.
  const double voxel = h * h * h;
  EXPECT_GE(solid * voxel, 100.0);
  EXPECT_LE(solid * voxel, (10 + 2 * h) * (5 + 2 * h) * (2 + 2 * h));
  mesher->ReleaseWork();
  EXPECT_EQ(mesher->GetVoxelCount(), 0);
  EXPECT_EQ(mesher->GetFlags(), nullptr);
}

TEST(VoxelizerTest, RasterisationCoversTheTriangleOnly) {
  // One large triangle in the plane z = 1.5 of a 10^3 grid of unit voxels.
  TestSurface t;
  t.points = {0.3, 0.2, 1.5, 9.1, 0.7, 1.5, 2.0, 8.8, 1.5};
  t.triangles = {0, 1, 2};
  auto mesher = MakeMesher<VoxelMesher>(t);
  ForceGrid(*mesher, 10, 1.0, 0.0);
  ASSERT_TRUE(mesher->RasterizeSurface(1.75));
  const MPoint a(0.3, 0.2, 0), b(9.1, 0.7, 0), c(2.0, 8.8, 0);
  for (int k = 0; k < 10; ++k) {
    for (int j = 0; j < 10; ++j) {
      for (int i = 0; i < 10; ++i) {
        const std::uint8_t byte = At(*mesher, i, j, k);
        if (k != 1) {
          EXPECT_EQ(byte, 0);
          continue;
        }
        const MPoint centre(i + 0.5, j + 0.5, 0);
        int code;
        const double d = centre.DistanceToFacet(&a, &b, &c, &code);
        if (code == 0 && d < 1e-9) {
          EXPECT_EQ(byte, 0xC0) << i << " " << j;  // centre inside
        }
        if (d > 0.75) {
          EXPECT_EQ(byte, 0) << i << " " << j;  // voxel clear of it
        }
      }
    }
  }
  // Edges shorter than 1 / 1.75 voxel: only the corners' voxels.
  TestSurface tiny;
  tiny.points = {4.1, 4.1, 4.5, 4.6, 4.1, 4.5, 4.1, 4.6, 4.5};
  tiny.triangles = {0, 1, 2};
  auto small = MakeMesher<VoxelMesher>(tiny);
  ForceGrid(*small, 10, 1.0, 0.0);
  ASSERT_TRUE(small->RasterizeSurface(1.75));
  int marked = 0;
  for (std::uint8_t byte : small->mFlags) marked += byte == 0xC0;
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(At(*small, 4, 4, 4), 0xC0);

  // Nothing to rasterise; points alone mark their voxels.
  VoxelMesher empty;
  ForceGrid(empty, 4, 1.0, 0.0);
  EXPECT_FALSE(empty.RasterizeSurface(1.75));
  const double cloud[6] = {0.5, 0.5, 0.5, 3.5, 2.5, 1.5};
  VoxelMesher points;
  points.SetPolyhedron(0, nullptr, 2, cloud);
  ForceGrid(points, 4, 1.0, 0.0);
  EXPECT_TRUE(points.RasterizeSurface(1.75));
  EXPECT_EQ(At(points, 0, 0, 0), 0xC0);
  EXPECT_EQ(At(points, 3, 2, 1), 0xC0);
}

TEST(VoxelizerTest, CavityInsideAThickWall) {
  const double lo[3] = {0, 0, 0}, hi[3] = {20, 20, 20};
  const double ilo[3] = {6, 6, 6}, ihi[3] = {14, 14, 14};
  TestSurface shell = MakeBox(lo, hi);
  AppendSurface(shell, MakeBox(ilo, ihi, true));
  auto mesher = MakeMesher<VoxelMesher>(shell);
  ForceGrid(*mesher, 26, 1.0, -3.0);  // voxel c covers [c - 3, c - 2)
  mesher->FillSolid();
  EXPECT_EQ(At(*mesher, 1, 1, 1), 1);        // outside
  EXPECT_EQ(At(*mesher, 6, 13, 13), 0x88);   // wall, x in [3, 4)
  EXPECT_EQ(At(*mesher, 13, 20, 13), 0x88);  // wall, y in [17, 18)
  EXPECT_EQ(At(*mesher, 13, 13, 13), 1);     // cavity
  EXPECT_EQ(At(*mesher, 11, 11, 11), 1);
  EXPECT_EQ(At(*mesher, 3, 13, 13), 0xC0);   // outer face
  EXPECT_EQ(At(*mesher, 9, 13, 13), 0xC0);   // inner face
}

TEST(VoxelizerTest, BorderAndSurfacePasses) {
  // Closing the border: voxels on the grid's faces get 1, the next layer 0xC0.
  std::vector<std::uint8_t> bytes(6 * 7 * 8, 0);
  MeshGrid grid(bytes.data(), 6, 7, 8);
  BoundInitializer(grid).MarkBorder(1, 1, 1, 1, 1, 1);
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 7; ++j)
      for (int i = 0; i < 6; ++i) {
        const int d = std::min({i, 5 - i, j, 6 - j, k, 7 - k});
        const std::uint8_t expected = d == 0 ? 1 : (d == 1 ? 0xC0 : 0);
        EXPECT_EQ(bytes[i + 6 * j + 42 * k], expected) << i << " " << j << " " << k;
      }
  // Other face bytes: the second layer is 0x88 for a face byte other than 1.
  std::fill(bytes.begin(), bytes.end(), 0);
  BoundInitializer(grid).MarkBorder(5, 1, 1, 1, 1, 1);
  EXPECT_EQ(bytes[0 + 6 * 3 + 42 * 3], 5);
  EXPECT_EQ(bytes[1 + 6 * 3 + 42 * 3], 0x88);
  // A grid too thin for two layers stays inside its array.
  std::vector<std::uint8_t> tiny(2 * 2 * 2, 0);
  MeshGrid tinyGrid(tiny.data(), 2, 2, 2);
  BoundInitializer(tinyGrid).MarkBorder(1, 1, 1, 1, 1, 1);
  OutsideVoxelIdentifier(tinyGrid, 0x88).Run(true);
  for (std::uint8_t b : tiny) EXPECT_NE(b, 0);

  // Corner-seeded outside fill around the cube 0..10.
  const double lo[3] = {0, 0, 0}, hi[3] = {10, 10, 10};
  auto mesher = MakeMesher<VoxelMesher>(MakeBox(lo, hi));
  ForceGrid(*mesher, 16, 1.0, -3.0);  // faces in voxels 3 and 13
  mesher->RasterizeSurface(1.75);
  ASSERT_TRUE(mesher->IdentifyOutside(0x88, 0x20));
  EXPECT_EQ(At(*mesher, 0, 7, 7), 1);
  EXPECT_EQ(At(*mesher, 1, 7, 7), 0xC0);
  EXPECT_EQ(At(*mesher, 2, 7, 7), 0x88);
  EXPECT_EQ(At(*mesher, 2, 2, 2), 0x88);
  EXPECT_EQ(At(*mesher, 3, 7, 7), 0xC0);
  EXPECT_EQ(At(*mesher, 8, 8, 8), 1);

  // Peeling: every surface voxel becomes 1 and the outside layer next to it 0xC0.
  std::fill(mesher->mFlags.begin(), mesher->mFlags.end(), 0);
  mesher->RasterizeSurface(1.75);
  ASSERT_TRUE(mesher->IdentifyOutside(0x88, 0x100));
  EXPECT_EQ(At(*mesher, 3, 7, 7), 1);
  EXPECT_EQ(At(*mesher, 2, 7, 7), 0xC0);
  EXPECT_EQ(At(*mesher, 13, 7, 7), 1);
  EXPECT_EQ(At(*mesher, 14, 7, 7), 0xC0);
  EXPECT_EQ(At(*mesher, 15, 7, 7), 0x88);

  // Flag 8 closes the border after a fill from the first z-slab; flag 4 turns
  // marker voxels next to the opposite region into surface voxels.
  std::fill(mesher->mFlags.begin(), mesher->mFlags.end(), 0);
  mesher->RasterizeSurface(1.75);
  ASSERT_TRUE(mesher->IdentifyOutside(0x88, 8 | 4));
  EXPECT_TRUE(mesher->mRemark);
  EXPECT_EQ(At(*mesher, 0, 7, 7), 1);
  EXPECT_EQ(At(*mesher, 1, 7, 7), 0xC0);
  EXPECT_EQ(At(*mesher, 8, 8, 8), 1);
}

TEST(VoxelizerTest, NeighbourLookupsDoNotWrapAcrossTheGridFaces) {
  // On a 5^3 grid the flat index of (0, 2, 2) minus 1 is (4, 1, 2): a lookup that
  // wraps would take that voxel for the -x neighbour.
  auto index = [](int i, int j, int k) { return i + 5 * j + 25 * k; };
  std::vector<std::uint8_t> bytes(125, 0xC0);
  MeshGrid grid(bytes.data(), 5, 5, 5);
  bytes[index(1, 2, 2)] = 1;     // +x: the opposite region
  bytes[index(4, 1, 2)] = 0x88;  // not a neighbour
  BoundInitializer(grid).ThinSurface();
  // With no marker-region neighbour it does not separate the regions: peeled.
  EXPECT_EQ(bytes[index(0, 2, 2)], 1);

  std::fill(bytes.begin(), bytes.end(), 0x88);
  bytes[index(4, 2, 2)] = 0xC0;
  BoundInitializer(grid).DemoteVoxel(index(4, 2, 2));
  EXPECT_EQ(bytes[index(4, 2, 2)], 1);
  EXPECT_EQ(bytes[index(3, 2, 2)], 0xC0);
  EXPECT_EQ(bytes[index(0, 3, 2)], 0x88);  // flat index + 1, not a neighbour
}

TEST(VoxelizerTest, VoxelizeSolidResolvesTheSurfaceTowardsTheOutside) {
  const double lo[3] = {0, 0, 0}, hi[3] = {10, 10, 10};
  auto mesher = MakeMesher<VoxelMesher>(MakeBox(lo, hi));
  ForceGrid(*mesher, 14, 1.0, -2.0);
  ASSERT_TRUE(mesher->VoxelizeSolid());
  const MeshGrid& g = mesher->GetGrid();
  int nearMarker = 0;
  for (int k = 0; k < 14; ++k)
    for (int j = 0; j < 14; ++j)
      for (int i = 0; i < 14; ++i) {
        const std::uint8_t b = At(*mesher, i, j, k);
        EXPECT_TRUE(b == 1 || b == 0x88 || b == 0xC0 || b == 0xC4) << int(b);
        const bool inside = i >= 3 && i <= 11 && j >= 3 && j <= 11 && k >= 3 && k <= 11;
        const bool outside = i < 2 || i > 12 || j < 2 || j > 12 || k < 2 || k > 12;
        if (inside) {
          EXPECT_EQ(b, 1) << i << " " << j << " " << k;
        }
        if (outside) {
          // Thinning moves the surface off the cube's edges into the outside layer.
          EXPECT_NE(b, 1) << i << " " << j << " " << k;
        }
        if (b != 0xC4) continue;
        ++nearMarker;
        bool touches = false;
        for (int dk = -1; dk <= 1; ++dk)
          for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di) {
              const int a = i + di, bb = j + dj, c = k + dk;
              if (a < 0 || bb < 0 || c < 0 || a >= 14 || bb >= 14 || c >= 14) continue;
              touches = touches || g.mFlags[a + 14 * bb + 196 * c] == 0x88;
            }
        EXPECT_TRUE(touches);
      }
  // Every face voxel of the cube (not on an edge) faces the outside.
  EXPECT_GE(nearMarker, 6 * 9 * 9);
}

}  // namespace
