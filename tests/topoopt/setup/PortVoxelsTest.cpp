#include "topoopt/setup/PortVoxels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "grid/MeshGrid.h"

namespace {

// A 12 x 5 x 4 grid of 1 mm voxels at the origin whose solid voxels are the
// given cells; the others are outside.
struct SolidCells {
  static constexpr int kNx = 12, kNy = 5, kNz = 4;
  std::vector<std::uint8_t> flags = std::vector<std::uint8_t>(kNx * kNy * kNz, 0);

  void Fill(int i0, int j0, int k0, int i1, int j1, int k1) {
    for (int k = k0; k <= k1; ++k)
      for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) flags[static_cast<std::size_t>(i + kNx * (j + kNy * k))] = 0xff;
  }
  bool Joined(const std::vector<std::array<double, 6>>& ports) {
    const MeshGrid grid(flags.data(), kNx, kNy, kNz, 1e-3, 0.0, 0.0, 0.0);
    return PortsJoinedOnVoxels(grid, ports);
  }
};

// Ports over the first and the last two voxel columns of the grid, through its
// whole width and height.
const std::array<double, 6> kPad = {0, 0, 0, 2e-3, 5e-3, 4e-3};
const std::array<double, 6> kLug = {10e-3, 0, 0, 12e-3, 5e-3, 4e-3};

TEST(PortVoxels, SolidVoxelsJoinThePortsThroughTheirFaces) {
  // Two blocks over the ports and what lies between them.
  const struct {
    const char* name;
    std::array<int, 6> bridge;  // cells i0 j0 k0 i1 j1 k1; i0 < 0 for none
    bool second;                // a second bridge cell that meets the first at an edge only
    bool joined;
  } cases[] = {
      {"a bar one voxel thin", {3, 2, 1, 8, 2, 1}, false, true},
      {"no bridge", {-1, 0, 0, 0, 0, 0}, false, false},
      {"a bar that stops short", {3, 2, 1, 5, 2, 1}, false, false},
      {"two bars meeting at an edge", {3, 2, 1, 5, 2, 1}, true, false},
  };
  for (const auto& c : cases) {
    SolidCells cells;
    cells.Fill(0, 0, 0, 2, 4, 3);
    cells.Fill(9, 0, 0, 11, 4, 3);
    if (c.bridge[0] >= 0) cells.Fill(c.bridge[0], c.bridge[1], c.bridge[2], c.bridge[3], c.bridge[4], c.bridge[5]);
    if (c.second) cells.Fill(6, 3, 1, 8, 3, 1);
    EXPECT_EQ(cells.Joined({kPad, kLug}), c.joined) << c.name;
    // One port alone is always joined.
    EXPECT_TRUE(cells.Joined({kLug})) << c.name;
  }
}

TEST(PortVoxels, PortsWithoutSolidVoxelsTakeNoPart) {
  SolidCells cells;
  cells.Fill(0, 0, 0, 2, 4, 3);
  cells.Fill(9, 0, 0, 11, 4, 3);
  cells.Fill(3, 2, 1, 8, 2, 1);
  // A port over empty voxels, and one between the centres of two voxel layers
  // (it holds no voxel centre).
  const std::array<double, 6> empty = {4e-3, 0, 3e-3, 6e-3, 1e-3, 4e-3};
  const std::array<double, 6> between = {0.6e-3, 0, 0, 1.4e-3, 5e-3, 4e-3};
  EXPECT_TRUE(cells.Joined({kPad, empty, kLug, between}));
  // A port over the lug's block alone, with the bar cut.
  cells.flags[static_cast<std::size_t>(6 + SolidCells::kNx * (2 + SolidCells::kNy * 1))] = 0;
  EXPECT_FALSE(cells.Joined({kPad, empty, kLug}));
  EXPECT_TRUE(cells.Joined({kPad, empty}));
}

}  // namespace
