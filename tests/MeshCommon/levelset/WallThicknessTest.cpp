#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "MeshCommon/voxel/PolyhedronVoxelizer.h"
#include "MeshCommon/topology/TriMesh.h"
#include "MeshCommon/levelset/TriangleThickness.h"
#include "MeshCommon/voxel/VoxelMeshThicknessVM.h"
#include "MeshCommon/voxel/VoxelMesherPl.h"
#include "tests/MeshCommon/TestSurfaces.h"

namespace {

// A plate of the given thickness (world) over [0, 20] x [0, 16] in x and y,
// starting at z0.
TestSurface Plate(double z0, double thickness) {
  const double lo[3] = {0.0, 0.0, z0}, hi[3] = {20.0, 16.0, z0 + thickness};
  return MakeBox(lo, hi);
}

}  // namespace

// Per voxel: the interior of a plate t voxels thick carries t (world length), its
// surface voxels t within one voxel; the voxels outside the solid carry 0.
TEST(WallThickness, PlateInteriorCarriesThePlateThickness) {
  const double h = 0.5;
  for (double voxels : {4.0, 5.0, 6.5, 9.0}) {
    const double t = voxels * h;
    const TestSurface plate = Plate(1.7, t);
    PolyhedronVoxelizer voxelizer(2);
    voxelizer.CreateMesher();
    VoxelizerBase* mesher = voxelizer.GetMesher();
    mesher->SetPolyhedron(plate.TriangleCount(), plate.triangles.data(), plate.PointCount(), plate.points.data());
    const int counts[3] = {48, 40, 20};
    const double origin[3] = {-2.0, -2.0, 0.0};
    mesher->SetGrid(counts, origin, h);
    // The expected thickness in voxels of the forced grid.
    mesher->mBaseRatio = mesher->mBaseVoxelSize / h;
    mesher->FillSolid();
    std::vector<float> thickness(static_cast<std::size_t>(mesher->GetVoxelCount()), -1.0f);
    float largest = 0, smallest = 0, mean = 0;
    ASSERT_TRUE(voxelizer.ComputeThickness(thickness.data(), &largest, &smallest, &mean));
    const MeshGrid& g = mesher->GetGrid();
    int interior = 0, surface = 0;
    for (int v = 0; v < g.mCount; ++v) {
      const std::uint8_t b = g.mFlags[v];
      if (!(b & 0x80)) {
        ASSERT_EQ(thickness[v], 0.0f) << v;
        continue;
      }
      const int i = v % g.mNx, j = (v / g.mNx) % g.mNy;
      // Columns next to the plate's sides see the side faces too.
      const double x = origin[0] + h * (i + 0.5), y = origin[1] + h * (j + 0.5);
      if (x < 1.0 || x > 19.0 || y < 1.0 || y > 15.0) continue;
      if (b == 0x88) {
        ++interior;
        ASSERT_NEAR(thickness[v], t, 1e-5) << "voxel " << v << " plate " << voxels;
      } else {
        ++surface;
        ASSERT_NEAR(thickness[v], t, h) << "voxel " << v << " plate " << voxels;
      }
    }
    EXPECT_GT(interior, 1000);
    EXPECT_GT(surface, 1000);
    EXPECT_LE(smallest, t);
    EXPECT_GE(largest, t);
    EXPECT_GT(mean, 0.5 * t);
  }
}

// Per triangle on the mesh's own grid: every triangle of a plate, the narrow
// sides included, gets the plate's thickness within one voxel.
TEST(WallThickness, PlateTrianglesCarryThePlateThickness) {
  for (double t : {2.0, 3.0}) {
    const TestSurface plate = Plate(0.0, t);
    TriMesh mesh(plate.TriangleCount(), plate.triangles.data(), plate.PointCount(), plate.points.data());
    std::vector<double> values(static_cast<std::size_t>(mesh.GetCellCount()), -1.0);
    ASSERT_TRUE(TriangleThickness::Compute(&mesh, values.data()));
    // The voxel size that the voxeliser chooses for the mesh.
    PolyhedronVoxelizer voxelizer(2);
    voxelizer.CreateMesher();
    voxelizer.GetMesher()->SetMesh(&mesh);
    voxelizer.GetMesher()->SetupGrid(TriangleThickness::kRefinement);
    const double h = voxelizer.GetMesher()->mVoxelSize;
    EXPECT_LT(4.0 * h, t);
    for (std::size_t c = 0; c < values.size(); ++c) EXPECT_NEAR(values[c], t, h) << "triangle " << c << " plate " << t;
  }
}

TEST(WallThickness, NothingToMeasure) {
  EXPECT_FALSE(TriangleThickness::Compute(nullptr, nullptr));
  // A mesh without triangles voxelises to no solid voxel: false, nothing written.
  TriMesh empty;
  double untouched = 7.0;
  EXPECT_FALSE(TriangleThickness::Compute(&empty, &untouched));
  EXPECT_EQ(untouched, 7.0);
  PolyhedronVoxelizer none(1);
  float value = 0;
  EXPECT_FALSE(none.ComputeThickness(&value, nullptr, nullptr, nullptr));
}

namespace {

// The ray operations over hand-made plane lists on an empty 12^3 grid: plane 1
// is z = 2 facing +z, the others face it from z = 7 at a tilt.
class RayMarch : public ::testing::Test {
 protected:
  void SetUp() override {
    mesher.SetPolyhedron(plate.TriangleCount(), plate.triangles.data(), plate.PointCount(), plate.points.data());
    const int counts[3] = {12, 12, 12};
    const double origin[3] = {0, 0, 0};
    mesher.SetGrid(counts, origin, 1.0);
    thickness.assign(12 * 12 * 12, 0.0f);
    heads.assign(12 * 12 * 12, 0);
    nodes = {0, 0};
  }

  // Appends a plane record and lists it at the voxel.
  void AddPlane(int voxel, double nx, double ny, double nz, double d) {
    planes.insert(planes.end(), {nx, ny, nz, d});
    nodes.insert(nodes.end(), {static_cast<int>(planes.size() / 4) - 1, heads[voxel]});
    heads[voxel] = static_cast<int>(nodes.size() / 2) - 1;
  }

  std::unique_ptr<VoxelMeshThicknessVM> Measure() {
    std::unique_ptr<VoxelMeshThicknessVM> vm(new VoxelMeshThicknessVM(mesher, thickness.data()));
    VoxelPlaneView view;
    view.planes = planes.data();
    view.heads = heads.data();
    view.nodes = nodes.data();
    vm->SetPlaneData(view);
    return vm;
  }

  static int Index(int x, int y, int z) { return x + 12 * (y + 12 * z); }

  TestSurface plate = Plate(0.0, 1.0);
  VoxelMesherPl mesher;
  std::vector<float> thickness;
  std::vector<double> planes = {0, 0, 0, 0};
  std::vector<int> heads;
  std::vector<int> nodes;
};

}  // namespace

// Two parallel opposite planes 5 apart measure 5; a plane tilted 29 degrees from
// anti-parallel still counts as opposite, 31 degrees does not.
TEST_F(RayMarch, DistanceAcrossOppositePlanes) {
  const double pi = 3.14159265358979323846;
  const struct {
    double tilt;
    bool opposite;
  } cases[] = {{0.0, true}, {29.0, true}, {31.0, false}};
  const double start[4] = {0, 0, 1, -2};
  for (const auto& c : cases) {
    SetUp();
    const double a = c.tilt * pi / 180.0;
    AddPlane(Index(3, 3, 7), std::sin(a), 0.0, -std::cos(a), 7.0 * std::cos(a) - 3.0 * std::sin(a));
    auto vm = Measure();
    const int cell[3] = {3, 3, 7}, ti[3] = {0, 0, 5};
    bool flag = false;
    const double d = vm->DistanceAcross(start, cell, ti, &flag);
    EXPECT_EQ(flag, c.opposite) << c.tilt;
    if (c.tilt == 0.0) {
      EXPECT_DOUBLE_EQ(d, 5.0);
    }
  }
}

TEST_F(RayMarch, EdgeDistanceOfASinglePlaneVoxel) {
  AddPlane(Index(2, 2, 2), 0, 0, 1, 2.3);
  AddPlane(Index(4, 4, 4), 0, 0, 1, -2.3);
  auto vm = Measure();
  bool flag = true;
  const double p1[4] = {0, 0, 1, 2.3}, p2[4] = {0, 0, 1, -2.3};
  EXPECT_NEAR(vm->EdgeDistance(Index(2, 2, 2), p1, &flag), 0.8, 1e-12);
  EXPECT_FALSE(flag);
  EXPECT_NEAR(vm->EdgeDistance(Index(4, 4, 4), p2, &flag), 0.8, 1e-12);
  // A voxel without planes measures nothing.
  bool reliable = true;
  EXPECT_EQ(vm->MeasureVoxel(6, 6, 6, &reliable, false), VoxelMeshThickness::kSentinel);
  EXPECT_FALSE(reliable);
}

// A single-plane voxel lies on a thin sheet when at most 84 voxels of its
// 5 x 5 x 5 block are solid.
TEST_F(RayMarch, ThinSheetCountsTheSolidAround) {
  for (int solid : {84, 85}) {
    SetUp();
    std::uint8_t* b = mesher.GetFlags();
    std::fill(b, b + 12 * 12 * 12, 1);
    const int x = 6, y = 6, z = 6;
    // The cells two voxels aside above the voxel must not be outside.
    const int aside[4][3] = {{8, 6, 7}, {4, 6, 7}, {6, 8, 7}, {6, 4, 7}};
    for (const auto& a : aside) b[Index(a[0], a[1], a[2])] = 0x88;
    int placed = 4;
    for (int k = z - 2; k <= z + 2 && placed < solid; ++k)
      for (int j = y - 2; j <= y + 2 && placed < solid; ++j)
        for (int i = x - 2; i <= x + 2 && placed < solid; ++i) {
          if (b[Index(i, j, k)] == 1) {
            b[Index(i, j, k)] = 0x88;
            ++placed;
          }
        }
    auto vm = Measure();
    const double plane[4] = {0, 0, 1, -6};
    EXPECT_EQ(vm->ThinCheck(x, y, z, plane, 2.0), solid <= 84) << solid;
  }
}

// A plate that runs through the grid's far x and y faces: rays and side steps
// that reach those faces stop there; the interior still carries the plate's
// thickness.
TEST(WallThickness, PlateThroughTheGridFaces) {
  const double lo[3] = {2.3, 2.3, 2.2}, hi[3] = {25.0, 25.0, 5.2};
  const TestSurface plate = MakeBox(lo, hi);
  PolyhedronVoxelizer voxelizer(2);
  voxelizer.CreateMesher();
  VoxelizerBase* mesher = voxelizer.GetMesher();
  mesher->SetPolyhedron(plate.TriangleCount(), plate.triangles.data(), plate.PointCount(), plate.points.data());
  const int counts[3] = {20, 20, 10};
  const double origin[3] = {0.0, 0.0, 0.0};
  mesher->SetGrid(counts, origin, 1.0);
  mesher->mBaseRatio = mesher->mBaseVoxelSize;
  mesher->FillSolid();
  std::vector<float> thickness(static_cast<std::size_t>(mesher->GetVoxelCount()), 0.0f);
  ASSERT_TRUE(voxelizer.ComputeThickness(thickness.data(), nullptr, nullptr, nullptr));
  const MeshGrid& g = mesher->GetGrid();
  int interior = 0;
  for (int v = 0; v < g.mCount; ++v) {
    ASSERT_TRUE(std::isfinite(thickness[v]) && thickness[v] >= 0.0f && thickness[v] < 100.0f) << v;
    const int i = v % 20, j = (v / 20) % 20;
    if (g.mFlags[v] == 0x88 && i > 4 && j > 4) {
      ++interior;
      ASSERT_NEAR(thickness[v], 3.0, 1e-5) << v;
    }
  }
  EXPECT_GT(interior, 100);
}
