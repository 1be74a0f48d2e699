#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "grid/MeshGrid.h"

namespace {

struct Dims {
  int nx, ny, nz;
};

// The neighbour table as (dx, dy, dz) steps, in the order of the offsets.
const int kSteps[MeshGrid::kOffsetCount][3] = {
    {1, 0, 0},   {0, 1, 0},   {0, 0, 1},  {0, 0, -1}, {0, -1, 0},   {-1, 0, 0},  {0, -1, -1},
    {-1, 0, -1}, {-1, -1, 0}, {1, 0, -1}, {0, 1, -1}, {1, -1, 0},   {-1, 1, 0},  {1, 1, 0},
    {0, -1, 1},  {-1, 0, 1},  {1, 0, 1},  {0, 1, 1},  {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1},
    {1, 1, -1},  {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1},    {0, 0, 0},   {0, 0, 0},
    {1, 0, 0},   {0, 1, 0},   {1, 1, 0},  {0, 0, 1},  {1, 0, 1},    {0, 1, 1},   {1, 1, 1}};

TEST(MeshGrid, NeighbourOffsetsMatchTheirSteps) {
  for (const Dims d : {Dims{3, 3, 3}, Dims{5, 4, 3}, Dims{7, 2, 9}, Dims{16, 9, 4}}) {
    std::vector<std::uint8_t> flags(d.nx * d.ny * d.nz, 0);
    const MeshGrid grid(flags.data(), d.nx, d.ny, d.nz, 0.5, 1.0, 2.0, 3.0);
    for (int e = 0; e < MeshGrid::kOffsetCount; ++e) {
      const int expected = kSteps[e][0] + d.nx * kSteps[e][1] + d.nx * d.ny * kSteps[e][2];
      EXPECT_EQ(grid.mOffsets[e], expected) << "entry " << e << " of " << d.nx << "x" << d.ny << "x" << d.nz;
    }
    int corners[8], nodeElements[8], faces[24];
    MeshGrid::CornerOffsets(grid, corners);
    MeshGrid::NodeElementOffsets(grid, nodeElements);
    MeshGrid::FaceNodeOffsets(grid, faces);
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(corners[k], grid.mOffsets[MeshGrid::kCellCornerBegin + k]);
      EXPECT_EQ(nodeElements[k], -corners[k]);
    }
    // Face table order x+, y+, z+, z-, y-, x-: each face's four nodes are the block
    // corners with the face's axis bit set (+) or clear (-).
    const int axisOfFace[6] = {0, 1, 2, 2, 1, 0};
    const bool upper[6] = {true, true, true, false, false, false};
    for (int f = 0; f < 6; ++f) {
      int slot = 0;
      for (int k = 0; k < 8; ++k) {
        if (((k >> axisOfFace[f]) & 1) != (upper[f] ? 1 : 0)) continue;
        EXPECT_EQ(faces[4 * f + slot], corners[k]) << "face " << f;
        ++slot;
      }
    }
  }
}

TEST(MeshGrid, ConstructionCopiesAndGeometryAssignment) {
  std::vector<std::uint8_t> flags(4 * 3 * 5, 0);
  const double origin[3] = {-1.0, 0.5, 2.0};
  MeshGrid grid(flags.data(), 4, 3, 5, 0.25, origin[0], origin[1], origin[2]);
  EXPECT_EQ(grid.mCount, 60);
  EXPECT_EQ(grid.mNxy, 12);
  EXPECT_EQ(grid.mMaxDim, 5);
  EXPECT_EQ(grid.mInteriorEnd, 60 - 24 - 1);
  EXPECT_DOUBLE_EQ(grid.mFarCorner[0], 0.0);
  EXPECT_DOUBLE_EQ(grid.mFarCorner[1], 1.25);
  EXPECT_DOUBLE_EQ(grid.mFarCorner[2], 3.25);
  EXPECT_DOUBLE_EQ(grid.mH2, 0.0625);
  EXPECT_DOUBLE_EQ(grid.mH3, 0.015625);

  // The four-argument form has no geometry but the counts and offsets.
  const MeshGrid bare(flags.data(), 4, 3, 5);
  EXPECT_EQ(bare.mInteriorEnd, 35);
  EXPECT_EQ(bare.mH, 0.0);
  EXPECT_EQ(bare.mOffsets[2], 12);

  // Copies share the flag bytes.
  grid.mFractionsFlag = 1;
  MeshGrid copy(grid);
  copy.mFlags[7] = 99;
  EXPECT_EQ(flags[7], 99);
  EXPECT_EQ(copy.mFractionsFlag, 1);
  EXPECT_EQ(copy.mInteriorEnd, grid.mInteriorEnd);

  // Init leaves mInteriorEnd alone and clears the first flag byte only.
  MeshGrid later;
  later.mInteriorEnd = 1234;
  later.mFlag = 5;
  later.mFractionsFlag = 7;
  later.Init(flags.data(), 4, 3, 5, 0.25, origin);
  EXPECT_EQ(later.mInteriorEnd, 1234);
  EXPECT_EQ(later.mFlag, 0);
  EXPECT_EQ(later.mFractionsFlag, 7);
  EXPECT_DOUBLE_EQ(later.mFarCorner[1], 1.25);
  later.Init(flags.data(), 2, 2, 2, 1.0, static_cast<const double*>(nullptr));
  EXPECT_EQ(later.mOrigin[0], 0.0);
  EXPECT_EQ(later.mFarCorner[2], 2.0);

  // AssignGeometry keeps the destination's fractions flag and mInteriorEnd.
  MeshGrid target;
  target.mFractionsFlag = 3;
  target.mInteriorEnd = -8;
  grid.mFlag = 9;
  target.AssignGeometry(grid);
  EXPECT_EQ(target.mFractionsFlag, 3);
  EXPECT_EQ(target.mInteriorEnd, -8);
  EXPECT_EQ(target.mFlag, 9);
  EXPECT_EQ(target.mCount, 60);
  EXPECT_EQ(target.mFlags, flags.data());
  EXPECT_EQ(target.mOffsets[MeshGrid::kCellCornerBegin + 7], 12 + 4 + 1);
  EXPECT_TRUE(target.CopyGeometry(grid));
  EXPECT_EQ(target.mFractionsFlag, 1);
  EXPECT_EQ(target.mInteriorEnd, grid.mInteriorEnd);
  EXPECT_EQ(target.GetGrid(), &target);
}

TEST(MeshGrid, PointQueries) {
  std::vector<std::uint8_t> flags(4 * 3 * 2, 0);
  const MeshGrid grid(flags.data(), 4, 3, 2, 0.5, 1.0, 2.0, 3.0);  // far corner (3, 3.5, 4)
  struct Case {
    double x, y, z;
    int index, rounded;
  };
  const Case cases[] = {
      {1.25, 2.25, 3.25, 0, 1 + 4 + 12},    // rounds up to node (1, 1, 1)
      {2.9, 3.4, 3.9, 3 + 2 * 4 + 12, -1},  // within half a voxel of the far corner
      {1.0, 2.25, 3.25, -1, 0 + 4 + 12},    // on the origin's x plane
      {3.0, 2.25, 3.25, -1, -1},            // on the far corner's x plane
      {1.7, 2.1, 3.6, 1 + 12, 1 + 12},
      {0.9, 2.25, 3.25, -1, 4 + 12},  // rounded: within half a voxel below the origin
      {0.7, 2.25, 3.25, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grid.IndexOfPoint(c.x, c.y, c.z), c.index) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(grid.IndexOfPointRounded(GridPoint{c.x, c.y, c.z}), c.rounded)
        << c.x << " " << c.y << " " << c.z;
  }
  EXPECT_EQ(grid.IndexOfGridPoint(0.0, 0.0, 0.0), 0);
  EXPECT_EQ(grid.IndexOfGridPoint(3.99, 2.5, 1.0), 3 + 2 * 4 + 12);
  EXPECT_EQ(grid.IndexOfGridPoint(4.0, 0.0, 0.0), -1);
  EXPECT_EQ(grid.IndexOfGridPoint(-0.01, 0.0, 0.0), -1);
  EXPECT_EQ(grid.IndexOfGridPoint(std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0), -1);

  const GridPoint corner = grid.CornerOfIndex(3 + 2 * 4 + 12);
  EXPECT_DOUBLE_EQ(corner.x, 2.5);
  EXPECT_DOUBLE_EQ(corner.y, 3.0);
  EXPECT_DOUBLE_EQ(corner.z, 3.5);
  for (int outside : {-1, 24}) {
    GridPoint p;
    grid.CornerOfIndex(p, outside);
    EXPECT_DOUBLE_EQ(p.x, 0.5);
    EXPECT_DOUBLE_EQ(p.y, 1.5);
    EXPECT_DOUBLE_EQ(p.z, 2.5);
  }
}

TEST(MeshGrid, IsNearBorderAndCountNodeVoxels) {
  const int nx = 6, ny = 5, nz = 7, nxy = nx * ny;
  std::vector<std::uint8_t> flags(nx * ny * nz, 0);
  MeshGrid grid(flags.data(), nx, ny, nz, 1.0, 0.0, 0.0, 0.0);
  auto at = [&](int i, int j, int k) { return i + nx * j + nxy * k; };
  EXPECT_FALSE(grid.IsNearBorder(at(1, 1, 1), 0));
  EXPECT_TRUE(grid.IsNearBorder(at(0, 2, 2), 0));
  EXPECT_TRUE(grid.IsNearBorder(at(2, 2, 6), 0));
  EXPECT_FALSE(grid.IsNearBorder(at(2, 2, 4), 1));
  EXPECT_TRUE(grid.IsNearBorder(at(2, 2, 5), 1));
  EXPECT_TRUE(grid.IsNearBorder(at(4, 2, 3), 1));

  // Voxels around node (2, 2, 2): the block from (1, 1, 1) to (2, 2, 2).
  flags[at(1, 1, 1)] = 0x81;
  flags[at(2, 2, 2)] = 0x80;
  flags[at(2, 1, 2)] = 0x01;
  EXPECT_EQ(grid.CountNodeVoxels(at(2, 2, 2), 0x80), 2);
  EXPECT_EQ(grid.CountNodeVoxels(at(2, 2, 2), 0x81), 1);
  EXPECT_EQ(grid.CountNodeVoxels(at(2, 2, 2), 0x00), 8);
  // A node on the x- face has only the four voxels on its own side of the face; the
  // voxels at the end of the previous row do not count.
  flags[at(nx - 1, 1, 1)] = 0x80;
  flags[at(nx - 1, 0, 1)] = 0x80;
  EXPECT_EQ(grid.CountNodeVoxels(at(0, 2, 2), 0x00), 4);
  EXPECT_EQ(grid.CountNodeVoxels(at(0, 2, 2), 0x80), 0);
}

TEST(MeshGrid, SolidBoundsUseLowerCorners) {
  const int nx = 5, ny = 4, nz = 3;
  std::vector<std::uint8_t> flags(nx * ny * nz, 0x7F);
  const MeshGrid grid(flags.data(), nx, ny, nz, 2.0, 10.0, 20.0, 30.0);
  double b[6];
  grid.SolidBounds(b);
  const double empty[6] = {20.0, 28.0, 36.0, 10.0, 20.0, 30.0};
  for (int a = 0; a < 6; ++a) EXPECT_DOUBLE_EQ(b[a], empty[a]);

  flags[3 + nx * 2 + nx * ny * 1] = 0x80;
  grid.SolidBounds(b);
  const double one[6] = {16.0, 24.0, 32.0, 16.0, 24.0, 32.0};
  for (int a = 0; a < 6; ++a) EXPECT_DOUBLE_EQ(b[a], one[a]);

  flags[1 + nx * 3 + nx * ny * 2] = 0xFF;
  grid.SolidBounds(b);
  const double two[6] = {12.0, 24.0, 32.0, 16.0, 26.0, 34.0};
  for (int a = 0; a < 6; ++a) EXPECT_DOUBLE_EQ(b[a], two[a]);
}

TEST(MeshGrid, AlignedSubBoxSnapsToGridNodes) {
  std::vector<std::uint8_t> flags(1, 0);
  const MeshGrid grid(flags.data(), 100, 100, 100, 0.5, -1.0, 0.0, 2.0);
  const double bounds[6] = {0.3, 1.0, 2.2, 1.9, 1.0, 4.0};
  int n[3];
  double h;
  GridPoint corner;
  grid.AlignedSubBox(bounds, 2.0, n[0], n[1], n[2], h, corner);
  // Margin 1.0. x: corner -1 + 0.5 trunc(0.6) = -1, end -1 + 0.5 trunc(7.8) = 2.5, 7 voxels.
  // y: corner 0, end 0.5 trunc(4.0) = 2, 4 voxels. z: corner 2 + 0.5 trunc(-1.6) = 1.5
  // (truncation toward zero), end 2 + 0.5 trunc(6.0) = 5, 7 voxels.
  EXPECT_DOUBLE_EQ(h, 0.5);
  EXPECT_DOUBLE_EQ(corner.x, -1.0);
  EXPECT_DOUBLE_EQ(corner.y, 0.0);
  EXPECT_DOUBLE_EQ(corner.z, 1.5);
  EXPECT_EQ(n[0], 7);
  EXPECT_EQ(n[1], 4);
  EXPECT_EQ(n[2], 7);
}

TEST(MeshGrid, GrowRegionFillsFreeVoxelsWithoutCrossingFaces) {
  const int nx = 6, ny = 5, nz = 5, nxy = nx * ny;
  auto at = [&](int i, int j, int k) { return i + nx * j + nxy * k; };
  std::vector<std::uint8_t> flags(nx * ny * nz, 0);
  MeshGrid grid(flags.data(), nx, ny, nz, 1.0, 0.0, 0.0, 0.0);

  std::vector<int> none;
  grid.GrowRegion(none, 7);
  EXPECT_TRUE(none.empty());
  for (std::uint8_t f : flags) EXPECT_EQ(f, 0);

  // A wall of non-zero voxels at x = 2 splits slabs 1 to 3; the seed at x = 0 must
  // fill only x < 2 of those slabs, reach slabs 0 and 4 (which are filled but not
  // expanded) and never wrap from x = 0 to the end of the previous row.
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j) flags[at(2, j, k)] = 1;
  std::vector<int> list = {at(0, 2, 2)};
  flags[list[0]] = 9;
  grid.GrowRegion(list, 9);
  for (int k = 0; k < nz; ++k) {
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        const std::uint8_t expected = i == 2 ? 1 : (i < 2 ? 9 : 0);
        EXPECT_EQ(flags[at(i, j, k)], expected) << i << " " << j << " " << k;
      }
    }
  }
  EXPECT_EQ(static_cast<int>(list.size()), 2 * ny * nz);
  EXPECT_EQ(list[0], at(0, 2, 2));
  EXPECT_EQ(list[1], at(1, 2, 2));  // +x first, then +y, +z, -z, -y

  // A seed in the first z-slab stays in the list but is not expanded.
  std::fill(flags.begin(), flags.end(), 0);
  std::vector<int> bottom = {at(3, 3, 0)};
  grid.GrowRegion(bottom, 4);
  EXPECT_EQ(bottom.size(), 1u);
  EXPECT_EQ(flags[at(3, 3, 1)], 0);
}

}  // namespace
