/*
 * Checks on a 3 x 3 x 3 grid that a voxel barely inside the material is moved outside when both
 * its flat-index neighbours are outside, and that it otherwise keeps its value. The field is
 * changed in place, so the tests read the result from the array behind it.
 */
#include "topoopt/manufacturing/MillingFieldOperations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "grid/GridField.h"
#include "grid/MeshGrid.h"

namespace {

TEST(RemoveThinSheets, OnlySheetsBetweenOutsideNeighboursGo) {
  std::vector<std::uint8_t> flags(27, 255);
  const MeshGrid grid(flags.data(), 3, 3, 3, 0.1, 0.0, 0.0, 0.0);
  struct Case {
    const char* name;
    int voxel;
    double value, before, after;  // the voxel's value, its x neighbours' values
    double expected;
  };
  const Case cases[] = {
      {"sheet", 13, -0.5, 0.4, 0.6, 1.0},          {"at zero", 13, 0.0, 0.4, 0.6, 1.0},
      {"too deep", 13, -1.5, 0.4, 0.6, -1.5},      {"outside already", 13, 0.5, 0.4, 0.6, 0.5},
      {"one side inside", 13, -0.5, -0.2, 0.6, -0.5},
  };
  for (const Case& c : cases) {
    // Voxel 13 is the grid's centre. Its y and z neighbours stay inside at -2.0, so outside
    // neighbours in x alone are enough.
    std::vector<double> v(27, -2.0);
    v[static_cast<std::size_t>(c.voxel)] = c.value;
    v[static_cast<std::size_t>(c.voxel - 1)] = c.before;
    v[static_cast<std::size_t>(c.voxel + 1)] = c.after;
    GridField f(grid, v.data());
    RemoveThinSheets(f);
    EXPECT_EQ(v[static_cast<std::size_t>(c.voxel)], c.expected) << c.name;
  }
  // The first voxel has no lower neighbour in the flat range: it stays.
  std::vector<double> edge(27, 1.0);
  edge[0] = -0.5;
  GridField f(grid, edge.data());
  RemoveThinSheets(f);
  EXPECT_EQ(edge[0], -0.5);
}

}  // namespace
