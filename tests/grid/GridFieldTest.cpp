#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "grid/AdvectField.h"
#include "grid/GridField.h"

namespace {

// A field over its own flag and value arrays, origin (1, 2, 3), h = 0.5.
struct Fixture {
  int nx, ny, nz;
  std::vector<std::uint8_t> flags;
  std::vector<double> values;
  GridField field;

  Fixture(int x, int y, int z, std::uint8_t flag = 0x80)
      : nx(x), ny(y), nz(z), flags(x * y * z, flag), values(x * y * z, 0.0) {
    field = GridField(MeshGrid(flags.data(), nx, ny, nz, 0.5, 1.0, 2.0, 3.0), values.data());
  }
  int At(int i, int j, int k) const { return i + nx * (j + ny * k); }
  // World point of grid coordinates.
  GridPoint World(double gx, double gy, double gz) const {
    return {1.0 + 0.5 * gx, 2.0 + 0.5 * gy, 3.0 + 0.5 * gz};
  }
};

TEST(GridField, LargestAndSmallestAroundAPoint) {
  Fixture f(6, 6, 6);
  for (int v = 0; v < 216; ++v) f.values[v] = -1.0 - v;
  f.field.mSampleMode = GridField::kSampleLargest;
  // Window for g = 2.5 on every axis: 1..4; the largest of negative values is the one
  // with the lowest index, not a positive start value.
  EXPECT_EQ(f.field.ValueAt(f.World(2.5, 2.5, 2.5), 0), -1.0 - f.At(1, 1, 1));
  // A whole coordinate g = 2 gives the window 1..3.
  f.values[f.At(4, 2, 2)] = 100.0;
  f.values[f.At(3, 2, 2)] = 50.0;
  EXPECT_EQ(f.field.ValueAt(f.World(2.0, 2.0, 2.0), 0), 50.0);
  EXPECT_EQ(f.field.ValueAt(f.World(2.01, 2.0, 2.0), 0), 100.0);
  // Voxel 0 never takes part; with nothing qualifying the start value comes back.
  f.values[0] = 1000.0;
  EXPECT_EQ(f.field.ValueAt(f.World(0.2, 0.2, 0.2), 0), -1.0 - f.At(1, 0, 0));
  EXPECT_EQ(f.field.ValueAt(f.World(0.2, 0.2, 0.2), 0x81), std::numeric_limits<double>::lowest());

  f.field.mSampleMode = GridField::kSampleSmallest;
  EXPECT_EQ(f.field.ValueAt(f.World(2.5, 2.5, 2.5), 0), -1.0 - f.At(4, 4, 4));
  EXPECT_EQ(f.field.ValueAt(f.World(2.5, 2.5, 2.5), 0x81), std::numeric_limits<double>::max());
  // Near the x+ face the window is clipped, not wrapped onto the next row.
  EXPECT_EQ(f.field.ValueAt(f.World(5.5, 2.5, 2.5), 0), -1.0 - f.At(5, 4, 4));
}

TEST(GridField, TrilinearInterpolationReproducesLinearFields) {
  Fixture f(5, 4, 6);
  auto linear = [](double x, double y, double z) { return 0.5 + 2.0 * x - 3.0 * y + 0.25 * z; };
  for (int k = 0; k < f.nz; ++k) {
    for (int j = 0; j < f.ny; ++j) {
      for (int i = 0; i < f.nx; ++i) f.values[f.At(i, j, k)] = linear(i, j, k);
    }
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int t = 0; t < 50; ++t) {
    const double g[3] = {u(rng) * 3.999, u(rng) * 2.999, u(rng) * 4.999};
    EXPECT_NEAR(f.field.InterpolateAt(GridPoint{g[0], g[1], g[2]}, 0), linear(g[0], g[1], g[2]), 1e-12);
    const GridPoint p = f.World(g[0], g[1], g[2]);
    EXPECT_NEAR(f.field.ValueAt(p, 48), linear(g[0], g[1], g[2]), 1e-12);
  }
  // Centre of a block: the mean of its eight voxels; whole coordinates: the voxel.
  EXPECT_NEAR(f.field.InterpolateAt(1.5, 1.5, 2.5, 0), linear(1.5, 1.5, 2.5), 1e-14);
  EXPECT_EQ(f.field.InterpolateAt(2.0, 1.0, 3.0, 0), f.values[f.At(2, 1, 3)]);
  // The gradient of a linear field is its slope (central differences are exact).
  const GridPoint grad = f.field.GradientAt(f.World(2.0, 1.5, 2.5));
  EXPECT_NEAR(grad.x, 2.0 / 0.5, 1e-12);
  EXPECT_NEAR(grad.y, -3.0 / 0.5, 1e-12);
  EXPECT_NEAR(grad.z, 0.25 / 0.5, 1e-12);
}

TEST(GridField, InterpolationNormalisesOverQualifyingCornersAndFallsBack) {
  Fixture f(6, 6, 6, 0);
  // Two qualifying corners of the block at (2, 2, 2): the weights are renormalised.
  f.flags[f.At(2, 2, 2)] = 0x80;
  f.flags[f.At(3, 2, 2)] = 0x80;
  f.values[f.At(2, 2, 2)] = 1.0;
  f.values[f.At(3, 2, 2)] = 5.0;
  EXPECT_NEAR(f.field.InterpolateAt(2.25, 2.5, 2.5, 0x80), 0.75 * 1.0 + 0.25 * 5.0, 1e-14);

  // No corner qualifies: the nearest voxel with flag >= 48 within two voxels wins,
  // whatever the threshold; the first in loop order wins a tie.
  Fixture g(8, 8, 8, 0);
  g.flags[g.At(5, 2, 2)] = 48;
  g.values[g.At(5, 2, 2)] = 7.0;
  g.flags[g.At(1, 2, 2)] = 200;
  g.values[g.At(1, 2, 2)] = 3.0;
  g.flags[g.At(4, 2, 2)] = 47;  // nearer, but below 48
  g.values[g.At(4, 2, 2)] = -1.0;
  EXPECT_EQ(g.field.InterpolateAt(3.4, 2.0, 2.0, 255), 7.0);
  EXPECT_EQ(g.field.InterpolateAt(2.6, 2.0, 2.0, 255), 3.0);
  // None within two voxels: the undivided (zero) weighted sum.
  EXPECT_EQ(g.field.InterpolateAt(3.5, 5.5, 5.5, 255), 0.0);

  // At the x- face the fallback does not wrap to the end of the previous row.
  Fixture w(4, 4, 4, 0);
  w.flags[w.At(3, 1, 1)] = 0x80;  // flat index of (0, 2, 1) minus 1
  w.values[w.At(3, 1, 1)] = 9.0;
  EXPECT_EQ(w.field.InterpolateAt(0.2, 2.2, 1.2, 0x80), 0.0);
  // Outside the grid only the corners inside it count: half a voxel before the x-
  // face the value is that of the face voxels, not of voxels at index 0 by clamping.
  Fixture o(4, 4, 4);
  for (int v = 0; v < 64; ++v) o.values[v] = v;
  EXPECT_NEAR(o.field.InterpolateAt(-0.5, 2.0, 2.0, 0), o.values[o.At(0, 2, 2)], 1e-14);
  EXPECT_EQ(o.field.InterpolateAt(-10.0, 2.0, 2.0, 0), 0.0);
}

// Straightforward smoothing by grid coordinates: the voxels of the flat range with a
// flag of at least 48, neighbours below 48 or beyond a face counting as the centre.
std::vector<double> ReferenceSmooth(const Fixture& f, std::vector<double> cur, int passes) {
  const long nxy = static_cast<long>(f.nx) * f.ny, count = nxy * f.nz;
  const long s = f.nx + nxy + 1;
  for (int p = 0; p < passes; ++p) {
    std::vector<double> next = cur;
    for (long v = s; v < count - s; ++v) {
      if (f.flags[v] < 48) {
        continue;
      }
      const int i = v % f.nx, j = (v / f.nx) % f.ny, k = v / nxy;
      double sum = 0.0;
      for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int steps = std::abs(dx) + std::abs(dy) + std::abs(dz);
            const double weight = steps == 0 ? 12.0 : steps == 1 ? 2.0 : steps == 2 ? 1.0 : 0.0;
            if (weight == 0.0) continue;
            const int a = i + dx, b = j + dy, c = k + dz;
            double value = cur[v];
            if (a >= 0 && a < f.nx && b >= 0 && b < f.ny && c >= 0 && c < f.nz) {
              const int w = f.At(a, b, c);
              if (f.flags[w] >= 48) value = cur[w];
            }
            sum += weight * value;
          }
      next[v] = sum / 36.0;
    }
    cur.swap(next);
  }
  return cur;
}

TEST(GridField, LaplacianSmoothOnSmallGrids) {
  struct Case {
    int nx, ny, nz;
  };
  for (const Case c : {Case{3, 3, 3}, Case{5, 4, 6}, Case{7, 3, 4}, Case{9, 8, 7}}) {
    Fixture f(c.nx, c.ny, c.nz);
    std::mt19937 rng(c.nx * 100 + c.ny * 10 + c.nz);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> flag(0, 255);
    for (std::size_t v = 0; v < f.values.size(); ++v) {
      f.values[v] = u(rng);
      f.flags[v] = static_cast<std::uint8_t>(flag(rng) < 40 ? 10 : flag(rng));
    }
    const std::vector<double> original = f.values;
    for (int passes = 0; passes <= 4; ++passes) {
      f.values = original;
      f.field.mValues = f.values.data();
      AdvectField::LaplacianSmooth(f.field, passes);
      const std::vector<double> expected = ReferenceSmooth(f, original, passes);
      for (std::size_t v = 0; v < f.values.size(); ++v) {
        ASSERT_NEAR(f.values[v], expected[v], 1e-13)
            << c.nx << "x" << c.ny << "x" << c.nz << " passes " << passes << " voxel " << v;
        if (f.flags[v] < 48) {
          ASSERT_EQ(f.values[v], original[v]);
        }
      }
    }
    // A constant field stays constant.
    std::fill(f.values.begin(), f.values.end(), 2.5);
    AdvectField::LaplacianSmooth(f.field, 3);
    for (double v : f.values) ASSERT_DOUBLE_EQ(v, 2.5);
  }
}

}  // namespace
