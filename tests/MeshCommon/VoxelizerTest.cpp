/*
 * Checks the solid voxel fill on two shapes with known answers: a cube compared voxel by voxel,
 * and a sphere compared by volume. Both tests hand a generated surface to a mesher, impose a cubic
 * grid, run the fill and then read the flag bytes. Interior voxels are expected as 0x88 and
 * surface voxels as 0xC0. The grid has to be set before filling, since the expected indices and
 * counts depend on its origin and spacing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "MeshCommon/BoundInitializer.h"
#include "MeshCommon/InsideVoxelIdentifier.h"
#include "MeshCommon/OutsideVoxelIdentifier.h"
#include "MeshCommon/PolyhedronVoxelizer.h"
#include "MeshCommon/TriMesh.h"
#include "MeshCommon/VoxelMeshIBPoints.h"
#include "MeshCommon/VoxelMesherESA.h"
#include "MeshCommon/VoxelMesherPl.h"
#include "MeshCommon/VoxelMesherTriEId.h"
#include "tests/MeshCommon/TestSurfaces.h"

namespace {

const double kPi = 3.14159265358979323846;

template <class Mesher>
std::unique_ptr<Mesher> MakeMesher(const TestSurface& s) {
  // The counts are of triangles and points, not array lengths: a box passes 12 and 8 for arrays of
  // 36 and 24 entries.
  std::unique_ptr<Mesher> m(new Mesher());
  m->SetPolyhedron(s.TriangleCount(), s.triangles.data(), s.PointCount(), s.points.data());
  return m;
}

// The grid spans origin to origin + n h on each axis, for example -2 to 12 for the cube and -24 to
// 24 for the sphere.
void ForceGrid(VoxelizerBase& m, int n, double h, double origin) {
  const int counts[3] = {n, n, n};
  const double o[3] = {origin, origin, origin};
  m.SetGrid(counts, o, h);
}

std::uint8_t At(const VoxelizerBase& m, int i, int j, int k) {
  const MeshGrid& g = m.GetGrid();
  // Flags are stored with i running fastest, then j, then k.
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
        // The box covers 11 voxels per axis and its interior 9, giving 729 interior, 602 surface
        // and 1413 remaining voxels of 2744.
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
  // Level 5 gives 20480 triangles. The off-centre sphere reaches from -20.2 to 20.3 at most,
  // leaving over three voxels free on each side of the grid.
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
  // The exact volume is about 33510 unit voxels, so the 5 % limit allows an error of roughly 1675.
  EXPECT_LT(std::fabs(error), 0.05);
}

}  // namespace
