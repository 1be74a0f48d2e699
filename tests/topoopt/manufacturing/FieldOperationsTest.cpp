#include "topoopt/manufacturing/FieldOperations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "grid/GridField.h"
#include "tests/support/ThreadCount.h"
#include "grid/MeshGrid.h"

namespace {

// A box grid of solid voxels (flag 255) with fields made from functions of
// the lower corner of each voxel.
struct Box {
  std::vector<std::uint8_t> flags;
  MeshGrid grid;
  Box(int nx, int ny, int nz, double h = 0.1)
      : flags(static_cast<std::size_t>(nx) * ny * nz, 255), grid(flags.data(), nx, ny, nz, h, 0.0, 0.0, 0.0) {}
  MPoint Corner(int i) const {
    double c[3];
    grid.CornerOfIndex(i, c);
    return MPoint(c[0], c[1], c[2]);
  }
  std::vector<double> Make(const std::function<double(const MPoint&)>& f) const {
    std::vector<double> v(static_cast<std::size_t>(grid.mCount));
    for (int i = 0; i < grid.mCount; ++i) v[static_cast<std::size_t>(i)] = f(Corner(i));
    return v;
  }
  GridField View(std::vector<double>& v) const { return GridField(grid, v.data()); }
};

// A smooth field with its extremes inside the grid.
double Smooth(const MPoint& p) {
  return std::sin(3.0 * p.x) * std::cos(2.0 * p.y) + 0.5 * std::sin(4.0 * p.z + 0.3) - 0.2 * p.x * p.y;
}

TEST(ProjectToLevel, ZeroDirectionStaysAndALinearFieldIsReached) {
  Box b(10, 10, 10);
  std::vector<double> v = b.Make([](const MPoint& p) { return p.z - 0.43; });
  const GridField f = b.View(v);
  const MPoint start(0.31, 0.42, 0.2);
  const MPoint same = ProjectToLevel(f, start, MPoint(0, 0, 0), 0.0);
  EXPECT_EQ(same.x, start.x);
  EXPECT_EQ(same.y, start.y);
  EXPECT_EQ(same.z, start.z);
  const MPoint q = ProjectToLevel(f, start, MPoint(0, 0, 1), 0.1);
  EXPECT_NEAR(q.z, 0.53, 0.01 * 0.1);
  EXPECT_DOUBLE_EQ(q.x, start.x);
}

TEST(ReduceAlongLine, MissesBlendsAndRanges) {
  Box b(10, 10, 10);
  std::vector<double> v = b.Make([](const MPoint& p) { return p.z; });
  const GridField f = b.View(v);
  const double all = std::numeric_limits<double>::max();
  // A line beside the box returns the initial value, unblended.
  EXPECT_EQ(ReduceAlongLine(MPoint(2, 2, 0), MPoint(0, 0, 1), f, ReduceMax, 7.0, 0.5, -all, all), 7.0);
  // Samples at z = 0, 0.1, ..., 0.9 (the far face at z = 1 is not reached).
  EXPECT_NEAR(ReduceAlongLine(MPoint(0.3, 0.3, 0.5), MPoint(0, 0, 1), f, ReduceMax, -1.0, 0.0, -all, all), 0.9,
              1e-12);
  EXPECT_NEAR(ReduceAlongLine(MPoint(0.3, 0.3, 0.5), MPoint(0, 0, 1), f, ReduceMin, 9.0, 0.0, 0.25, 0.65), 0.3,
              1e-12);
  // Blend 1 is the mean of the samples in range: 0.3 ... 0.6.
  EXPECT_NEAR(ReduceAlongLine(MPoint(0.3, 0.3, 0.5), MPoint(0, 0, 1), f, ReduceMin, 9.0, 1.0, 0.25, 0.65), 0.45,
              1e-12);
  // No sample in range: the initial value.
  EXPECT_EQ(ReduceAlongLine(MPoint(0.3, 0.3, 0.5), MPoint(0, 0, 1), f, ReduceMin, 9.0, 1.0, 0.31, 0.39), 9.0);
  // With a selector only the selected samples count.
  std::vector<double> s = b.Make([](const MPoint& p) { return p.z < 0.45 ? 1.0 : -1.0; });
  const GridField selector = b.View(s);
  EXPECT_NEAR(
      ReduceAlongLineWhere(MPoint(0.3, 0.3, 0.5), MPoint(0, 0, 1), f, selector, 0.5, 2.0, ReduceMax, -5, -all, all),
      0.4, 1e-12);
  EXPECT_EQ(
      ReduceAlongLineWhere(MPoint(0.3, 0.3, 0.5), MPoint(0, 0, 1), f, selector, 5.0, 6.0, ReduceMax, -5, -all, all),
      -5.0);
}

// The sweep of every voxel against its own line reduction over the solid
// range less the margin.
struct SweepCase {
  const char* name;
  MPoint direction;
  int mode;
  // Largest error relative to the field's range; the mean error stays below
  // a tenth of it. Oblique lines pass between the layer's lines and sample at
  // other points, so their error is the interpolation's.
  double tolerance;
};

TEST(SweepFieldAlongDirection, PlaneLayerMatchesPerVoxelLineReductions) {
  Box b(24, 20, 16);
  std::vector<double> in = b.Make(Smooth);
  double lo = *std::min_element(in.begin(), in.end()), hi = *std::max_element(in.begin(), in.end());
  std::vector<double> selector(in.size(), 0.0);
  const SweepCase cases[] = {
      {"x, maximum", MPoint(1, 0, 0), 1, 1e-12},  {"y, minimum", MPoint(0, 1, 0), 0, 1e-12},
      {"-z, maximum", MPoint(0, 0, -1), 1, 1e-12}, {"oblique, maximum", MPoint(1, 0.5, 0.3), 1, 0.1},
      {"oblique, minimum", MPoint(-0.4, 1, 0.7), 0, 0.1},
  };
  for (const SweepCase& c : cases) {
    std::vector<double> out(in.size(), 0.0);
    GridField fin = b.View(in), fout = b.View(out), fsel = b.View(selector);
    SweepFieldAlongDirection(b.grid, fin, fout, fsel, -1.0, 1.0, c.direction, 1, 0.0f, 1.0f, c.mode);
    MPoint d = c.direction;
    d.Normalize();
    double bounds[6];
    b.grid.SolidBounds(bounds);
    const double p0 = d.Dot(MPoint(bounds[0], bounds[1], bounds[2])), p1 = d.Dot(MPoint(bounds[3], bounds[4], bounds[5]));
    const double pmin = std::min(p0, p1) + 0.1, pmax = std::max(p0, p1) - 0.1;
    const ReduceOp op = c.mode == 1 ? ReduceMax : ReduceMin;
    const double initial = c.mode == 1 ? std::numeric_limits<double>::lowest() : std::numeric_limits<double>::max();
    double worst = 0.0, sum = 0.0;
    for (int i = 0; i < b.grid.mCount; ++i) {
      const double e = ReduceAlongLine(b.Corner(i), d, fin, op, initial, 0.0, pmin, pmax);
      const double expected = op(e, in[static_cast<std::size_t>(i)]);
      const double err = std::fabs(out[static_cast<std::size_t>(i)] - expected) / (hi - lo);
      worst = std::max(worst, err);
      sum += err;
    }
    EXPECT_LE(worst, c.tolerance) << c.name;
    EXPECT_LE(sum / b.grid.mCount, c.tolerance / 10.0) << c.name;
  }
}

TEST(SweepFieldAlongDirection, MaximumOfNegativeValuesInPlaceAndMarginOnNarrowRanges) {
  // Every value negative: the maximum along z is the largest of them, not a
  // tiny positive start value. In place, each line reads the values from
  // before the sweep.
  Box b(8, 8, 12);
  std::vector<double> v = b.Make([](const MPoint& p) { return -1.0 - p.z - 0.1 * p.x; });
  std::vector<double> selector(v.size(), 0.0);
  GridField f = b.View(v), fsel = b.View(selector);
  SweepFieldAlongDirection(b.grid, f, f, fsel, -1.0, 1.0, MPoint(0, 0, 1), 0, 0.0f, 1.0f, 1);
  for (int i = 0; i < b.grid.mCount; ++i) {
    const MPoint p = b.Corner(i);
    ASSERT_NEAR(v[static_cast<std::size_t>(i)], -1.0 - 0.1 * p.x, 1e-12) << i;
  }

  // Solid voxels only in z = 0.2 ... 0.4 (range 0.2 < 2h + 2 margin h): the
  // margin is dropped and the whole solid range counts.
  Box narrow(8, 8, 12);
  for (int i = 0; i < narrow.grid.mCount; ++i) {
    const double z = narrow.Corner(i).z;
    narrow.flags[static_cast<std::size_t>(i)] = (z > 0.15 && z < 0.45) ? 255 : 0;
  }
  std::vector<double> z = narrow.Make([](const MPoint& p) { return p.z; });
  std::vector<double> out(z.size(), 0.0), none(z.size(), 0.0);
  GridField fz = narrow.View(z), fout = narrow.View(out), fnone = narrow.View(none);
  SweepFieldAlongDirection(narrow.grid, fz, fout, fnone, -1.0, 1.0, MPoint(0, 0, 1), 1, 0.0f, 1.0f, 1);
  EXPECT_NEAR(out[0], 0.4, 1e-12);
  // A wide range keeps its margin of one voxel at each end.
  Box wide(8, 8, 12);
  std::vector<double> zw = wide.Make([](const MPoint& p) { return p.z; });
  std::vector<double> outw(zw.size(), 0.0), nonew(zw.size(), 0.0);
  GridField fzw = wide.View(zw), foutw = wide.View(outw), fnonew = wide.View(nonew);
  SweepFieldAlongDirection(wide.grid, fzw, foutw, fnonew, -1.0, 1.0, MPoint(0, 0, 1), 1, 0.0f, 1.0f, 1);
  EXPECT_NEAR(outw[0], 1.0, 1e-12);
}

TEST(FieldOperations, ResultsDoNotDependOnTheThreadCount) {
  Box b(20, 18, 14);
  const std::vector<double> in = b.Make(Smooth);
  const std::vector<double> phi = b.Make([](const MPoint& p) { return (p.z - 0.7 + 0.3 * std::sin(5 * p.x)) / 0.1; });
  auto run = [&](int threads) {
    const testthreads::ScopedThreadCount team(threads);
    std::vector<std::vector<double>> results;
    std::vector<double> a(in), s(phi), out(in.size(), 0.0);
    GridField fa = b.View(a), fs = b.View(s), fo = b.View(out);
    SweepFieldAlongDirection(b.grid, fa, fo, fs, -3.0, 3.0, MPoint(1, 0.4, 0.2), 1, 0.0f, 1.0f, 1);
    results.push_back(out);
    std::vector<double> levelSet(phi), reg(in.size(), 0.0), stress(in);
    GridField fl = b.View(levelSet), fr = b.View(reg), fst = b.View(stress);
    RegularizeSignedDistance(b.grid, fl, fr, fst, -100.0, 100.0, {MPoint(0, 0.3, 1)}, {{0.0, 0.4, 0.8, 1.2}}, 1.0f,
                             true, {0.0, 0.2, 0.1, 0.1}, 0.5);
    results.push_back(reg);
    std::vector<double> dif(in.size(), 0.0);
    GridField fd = b.View(dif);
    DiffuseField(b.grid, fa, fd, fs, -3.0, 3.0, {MPoint(0, 0, 1), MPoint(0.2, 1, 0)}, {{0.0, 0.7, 1.4}, {0.0, 1.0, 1.8}},
                 0.7f);
    results.push_back(dif);
    std::vector<double> relax = b.Make([](const MPoint& p) { return p.x - 0.8; });
    GridField fx = b.View(relax);
    const int passes = RelaxField(fx);
    results.push_back(relax);
    results.push_back({static_cast<double>(passes)});
    return results;
  };
  const auto one = run(1);
  const auto many = run(std::max(testthreads::AllCores(), 3));
  ASSERT_EQ(one.size(), many.size());
  for (std::size_t k = 0; k < one.size(); ++k) EXPECT_EQ(one[k], many[k]) << "result " << k;
}

TEST(RegularizeSignedDistance, LinesBecomeOneIntervalFromTheirLowestLevelToTheTop) {
  // A block at z = 1.0 ... 1.2 inside the slab (0.8, 1.4): its columns fill
  // from 0.8 to the top level 2.0 and nothing else is inside.
  Box b(16, 16, 24);
  auto block = [](const MPoint& p) {
    const double dx = std::max(0.5 - p.x, p.x - 1.0), dy = std::max(0.5 - p.y, p.y - 1.0),
                 dz = std::max(1.0 - p.z, p.z - 1.2);
    return std::max({dx, dy, dz}) / 0.1;
  };
  std::vector<double> phi = b.Make(block), out(phi.size(), 0.0), stress(phi.size(), 1.0);
  GridField fp = b.View(phi), fo = b.View(out), fs = b.View(stress);
  const std::vector<std::vector<double>> levels = {{0.2, 0.8, 1.4, 2.0}};
  RegularizeSignedDistance(b.grid, fp, fo, fs, -100.0, 100.0, {MPoint(0, 0, 1)}, levels, 1.0f, false, {}, 0.0);
  for (int i = 0; i < b.grid.mCount; ++i) {
    const MPoint p = b.Corner(i);
    const bool column = p.x > 0.55 && p.x < 0.95 && p.y > 0.55 && p.y < 0.95;
    const bool inside = column && p.z > 0.85 && p.z < 1.95;
    const bool outside = p.x < 0.45 || p.x > 1.05 || p.y < 0.45 || p.y > 1.05 || p.z < 0.75 || p.z > 2.05;
    if (inside) {
      EXPECT_LT(out[static_cast<std::size_t>(i)], 0.0) << p.x << " " << p.y << " " << p.z;
    }
    if (outside) {
      EXPECT_GT(out[static_cast<std::size_t>(i)], 0.0) << p.x << " " << p.y << " " << p.z;
    }
  }

  // A slab thinner than 2.5 h is used unshrunk: a one-voxel sheet at its
  // lower height still fills its column; a thick slab ignores it.
  auto sheet = [](const MPoint& p) {
    const double dx = std::max(0.5 - p.x, p.x - 1.0), dy = std::max(0.5 - p.y, p.y - 1.0), dz = std::fabs(p.z - 0.8);
    // Inside only on the nodes at z = 0.8.
    return (std::max({dx, dy, dz}) - 0.001) / 0.1;
  };
  for (const auto& [top, filled] : {std::pair<double, bool>{0.95, true}, {1.35, false}}) {
    std::vector<double> s = b.Make(sheet), o(s.size(), 0.0);
    GridField fsheet = b.View(s), fout = b.View(o);
    RegularizeSignedDistance(b.grid, fsheet, fout, fs, -100.0, 100.0, {MPoint(0, 0, 1)}, {{0.75, top}}, 1.0f, false,
                             {}, 0.0);
    const int probe = b.grid.IndexOfPointRounded(0.7, 0.7, 0.9);
    EXPECT_EQ(o[static_cast<std::size_t>(probe)] < 0.0, filled) << top;
  }

  // Voids: a slab whose stress stays below its threshold becomes empty.
  std::vector<double> low(phi.size(), 1.0), voided(phi.size(), 0.0);
  GridField flow = b.View(low), fv = b.View(voided);
  RegularizeSignedDistance(b.grid, fp, fv, flow, -100.0, 100.0, {MPoint(0, 0, 1)}, levels, 1.0f, true,
                           {0.0, 0.0, 2.0, 0.0}, 0.5);
  EXPECT_GT(voided[static_cast<std::size_t>(b.grid.IndexOfPointRounded(0.7, 0.7, 1.1))], 0.0);
}

TEST(DiffuseField, BlendsTowardsTheSmallestLineMaximumOverTheDirections) {
  Box b(12, 12, 12);
  std::vector<double> in = b.Make([](const MPoint& p) { return p.x + 2.0 * p.z; });
  std::vector<double> selector(in.size(), 0.0), out(in.size(), 0.0);
  GridField fin = b.View(in), fsel = b.View(selector), fout = b.View(out);
  // Along z within one slab over the grid the line maximum is x + 2 * 1.1;
  // along x it is 1.1 + 2 z; the smaller of the two, half blended.
  DiffuseField(b.grid, fin, fout, fsel, -1.0, 1.0, {MPoint(0, 0, 1), MPoint(1, 0, 0)}, {{0.0, 1.1}, {0.0, 1.1}},
               0.5f);
  for (int i = 0; i < b.grid.mCount; ++i) {
    const MPoint p = b.Corner(i);
    const double target = std::min(p.x + 2.2, 1.1 + 2.0 * p.z);
    ASSERT_NEAR(out[static_cast<std::size_t>(i)], 0.5 * in[static_cast<std::size_t>(i)] + 0.5 * target, 1e-9) << i;
  }
}

TEST(RelaxField, HoldsTheBorderAndStopsWhenSettled) {
  // Interior at or below -h: one pass without change.
  Box b(6, 6, 6);
  std::vector<double> deep(216, -0.2);
  GridField fd = b.View(deep);
  EXPECT_EQ(RelaxField(fd), 1);
  EXPECT_EQ(deep[0], -0.2);  // the border took the largest value
  EXPECT_EQ(deep[static_cast<std::size_t>(b.grid.IndexOfGridPoint(2, 2, 2))], -0.2);

  // A spike relaxes towards its surroundings; the border holds the maximum.
  Box big(12, 12, 12);
  std::vector<double> v(big.grid.mCount, 0.5);
  const int centre = big.grid.IndexOfGridPoint(6, 6, 6);
  v[static_cast<std::size_t>(centre)] = 3.0;
  GridField f = big.View(v);
  const int passes = RelaxField(f);
  EXPECT_GT(passes, 1);
  EXPECT_LE(passes, 200);
  EXPECT_EQ(v[0], 3.0);
  EXPECT_LT(v[static_cast<std::size_t>(centre)], 3.0);
  EXPECT_GT(v[static_cast<std::size_t>(centre)], 0.5);
}

}  // namespace
