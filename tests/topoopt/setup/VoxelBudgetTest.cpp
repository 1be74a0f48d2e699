// The voxel budget of set-up: grids up to 64,000,000 voxels pass, one more
// layer is refused with the line naming the size, the grid and the limit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "appbase/Error.h"
#include "topoopt/setup/VoxelBudget.h"

namespace {

// 400 voxels of 1 along each axis: exactly the budget.
const std::array<double, 6> kCube = {-200.0, -200.0, -200.0, 200.0, 200.0, 200.0};

TEST(VoxelBudget, CountsRoundPartialVoxelsUpAndKeepAtLeastOne) {
  const std::array<double, 3> n = GridVoxelCounts({0.0, 0.0, 0.0, 10.0, 2.5, 0.0}, 1.0);
  EXPECT_EQ(n[0], 10.0);
  EXPECT_EQ(n[1], 3.0);
  EXPECT_EQ(n[2], 1.0);  // a flat box still has one layer
  // Counts of a tiny voxel size stay finite and exact enough to compare.
  EXPECT_EQ(GridVoxelCounts(kCube, 1e-9)[0], 4e11);
}

TEST(VoxelBudget, AcceptsUpToTheLimitAndRefusesBeyondIt) {
  struct Case {
    std::array<double, 6> box;
    double h;
    bool accepted;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {kCube, 1.0, true},                          // 400^3 = 64,000,000
      {kCube, 400.0 / 401.0, false},               // 401^3
      {{0, 0, 0, 64000000.0, 1, 1}, 1.0, true},    // one long row
      {{0, 0, 0, 64000001.0, 1, 1}, 1.0, false},
      {{0, 0, 0, 0.12, 0.024, 0.032}, 1e-9, false},
      {kCube, 0.0, false},
      {kCube, -1.0, false},
      {kCube, nan, false},
      {kCube, inf, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("h = " + std::to_string(c.h) + ", x extent " + std::to_string(c.box[3] - c.box[0]));
    if (c.accepted) {
      EXPECT_NO_THROW(CheckVoxelBudget(c.box, c.h));
    } else {
      EXPECT_THROW(CheckVoxelBudget(c.box, c.h), tovrane::RunError);
    }
  }
}

TEST(VoxelBudget, RefusalNamesSizeGridAndLimit) {
  try {
    CheckVoxelBudget(kCube, 0.5);
    FAIL() << "800^3 voxels were accepted";
  } catch (const tovrane::RunError& e) {
    EXPECT_EQ(std::string(e.what()),
              "ERROR(2021): Voxel size too small for problem domain. Please use coarser grid! Voxel size [0.5] "
              "makes a grid of 800 x 800 x 800 = 512000000 voxels, more than the limit of 64000000 voxels");
    EXPECT_EQ(e.Code(), 2021);
    EXPECT_EQ(e.ExitStatus(), tovrane::kExitFailed);
  }
}

}  // namespace
