#include "topoopt/manufacturing/MillingFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "grid/GridField.h"
#include "grid/MeshGrid.h"
#include "topoopt/model/MillingFilterGrid.h"

namespace {

constexpr double kH = 0.05;

// Signed distance (negative inside) of an axis-aligned box, exact outside.
double BoxDistance(const MPoint& p, const MPoint& lo, const MPoint& hi) {
  const double d[3] = {std::max(lo.x - p.x, p.x - hi.x), std::max(lo.y - p.y, p.y - hi.y),
                       std::max(lo.z - p.z, p.z - hi.z)};
  double outside = 0.0;
  for (double v : d) outside += std::max(v, 0.0) * std::max(v, 0.0);
  const double inside = std::min(std::max({d[0], d[1], d[2]}), 0.0);
  return std::sqrt(outside) + inside;
}

// A 40^3 grid over [0, 2)^3 with a level set in length units and the filter
// record for it.
struct Scene {
  std::vector<std::uint8_t> flags;
  MeshGrid grid;
  std::vector<double> phi, tip, head, velocity;
  MillingFilterGrid record;

  Scene(const std::function<double(const MPoint&)>& distance, int type, double tipRadius, double headRadius,
        double length)
      : flags(40 * 40 * 40, 255), grid(flags.data(), 40, 40, 40, kH, 0.0, 0.0, 0.0) {
    phi.resize(flags.size());
    for (int i = 0; i < grid.mCount; ++i) phi[static_cast<std::size_t>(i)] = distance(Corner(i));
    for (double v : phi) {
      tip.push_back(v - tipRadius);
      head.push_back(v - headRadius);
    }
    velocity.assign(phi.size(), 0.0);
    record.mGrid = grid;
    record.mToolTipRadius = tipRadius;
    record.mToolHeadRadius = headRadius;
    record.mToolLength = length;
    record.mMillingType = type;
  }
  MPoint Corner(int i) const {
    double c[3];
    grid.CornerOfIndex(i, c);
    return MPoint(c[0], c[1], c[2]);
  }
  void Apply() {
    GridField f(grid, phi.data()), v(grid, velocity.data());
    ApplyMillingFilter(record, f, v);
  }
  int Index(double x, double y, double z) const { return grid.IndexOfPointRounded(x, y, z); }
  double Factor(double x, double y, double z) const { return record.mFactors[static_cast<std::size_t>(Index(x, y, z))]; }
  double Code(double x, double y, double z) const { return record.mCodes[static_cast<std::size_t>(Index(x, y, z))]; }
};

// Floor below z = 0.5, an overhang over x < 0.6 at z = 1.0 ... 1.2, and two
// walls at z 0.5 ... 1.5 forming a slot 0.2 wide at x = 1.4 ... 1.6.
double Workpiece(const MPoint& p) {
  return std::min({BoxDistance(p, MPoint(-1, -1, -1), MPoint(3, 3, 0.5)),
                   BoxDistance(p, MPoint(-1, -1, 1.0), MPoint(0.6, 3, 1.2)),
                   BoxDistance(p, MPoint(1.2, -1, -1), MPoint(1.4, 3, 1.5)),
                   BoxDistance(p, MPoint(1.6, -1, -1), MPoint(1.8, 3, 1.5))});
}

TEST(CheckToolAccess, CodesAndFactorsOfTheToolPositions) {
  const double tipRadius = 0.05, headRadius = 0.15, length = 0.1;
  Scene s(Workpiece, 1, tipRadius, headRadius, length);
  GridField tip(s.grid, s.tip.data()), head(s.grid, s.head.data());
  const MPoint down(0, 0, -1), up(0, 0, 1);
  const double rise = 0.1 * kH + tipRadius;
  struct Case {
    const char* name;
    MPoint direction, normal, surface;
    bool access;
    int code;
    double factor;
  };
  const Case cases[] = {
      {"open floor", down, up, MPoint(1.0, 1.0, 0.5), true, 3, 1.0},
      {"open floor, tilted tool", MPoint(0, 0.6, -0.8), up, MPoint(1.0, 1.0, 0.5), true, 3, 0.8},
      {"tool along the outward normal", up, up, MPoint(1.0, 1.0, 0.5), false, 0, 0.0},
      {"floor under the overhang", down, up, MPoint(0.3, 1.0, 0.5), false, 1, 0.0},
      {"slot floor: tip fits, head does not", down, up, MPoint(1.5, 1.0, 0.5), false, 2, 0.0},
  };
  for (const Case& c : cases) {
    int code = -1;
    double factor = 0.0;
    MPoint hit;
    const MPoint t = c.surface + c.normal * rise;
    EXPECT_EQ(CheckToolAccess(s.record, c.direction, c.normal, t, tip, head, code, factor, hit), c.access) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_NEAR(factor, c.factor, 1e-9) << c.name;
  }
  // A code already reached is kept, and so is a larger factor.
  int code = 3;
  double factor = 0.9;
  MPoint hit;
  EXPECT_FALSE(CheckToolAccess(s.record, down, up, MPoint(0.3, 1.0, 0.5 + rise), tip, head, code, factor, hit));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(factor, 0.9);
  // The blocked tip path reports where it met the overhang.
  EXPECT_NEAR(hit.z, 1.0 - tipRadius, 0.5 * kH);
}

TEST(MarchToLevelCrossing, FindsTheCrossingOrLeavesTheBox) {
  Scene s(Workpiece, 1, 0.05, 0.15, 0.1);
  GridField f(s.grid, s.phi.data());
  const MPoint lo(0, 0, 0), hi(1.95, 1.95, 1.95);
  MPoint out;
  ASSERT_TRUE(MarchToLevelCrossing(f, MPoint(0.3, 1.0, 0.7), MPoint(0, 0, 1), lo, hi, out, kH));
  EXPECT_NEAR(out.z, 1.0, 0.01);
  EXPECT_FALSE(MarchToLevelCrossing(f, MPoint(1.0, 1.0, 0.7), MPoint(0, 0, 1), lo, hi, out, kH));
  // A line beside the box has no entry.
  EXPECT_FALSE(MarchToLevelCrossing(f, MPoint(5.0, 1.0, 0.7), MPoint(0, 0, 1), lo, hi, out, kH));
}

TEST(ApplyMillingFilter, FactorsAndCodesOverTheGrid) {
  // Outside the band: factor 0, no test. A flat field has no normal anywhere
  // in the band: factor 1, code 4.
  for (const auto& [value, factor, code] : {std::tuple<double, double, double>{1.0, 0.0, -1.0}, {0.0, 1.0, 4.0}}) {
    Scene s([value = value](const MPoint&) { return value; }, 1, 0.05, 0.15, 0.1);
    s.record.mDirections = {MPoint(0, 0, -1)};
    s.Apply();
    EXPECT_TRUE(std::all_of(s.record.mFactors.begin(), s.record.mFactors.end(), [f = factor](double v) { return v == f; }));
    EXPECT_TRUE(std::all_of(s.record.mCodes.begin(), s.record.mCodes.end(), [c = code](double v) { return v == c; }));
  }

  // Three-axis from +z over the workpiece: the open floor moves at full
  // speed, the floor under the overhang and the slot floor stay.
  Scene three(Workpiece, 1, 0.05, 0.15, 0.1);
  three.record.mDirections = {MPoint(0, 0, -1)};
  three.Apply();
  // (The factors are smoothed with the frozen voxels around the band.)
  EXPECT_EQ(three.Code(1.0, 1.0, 0.5), 3.0);
  EXPECT_GT(three.Factor(1.0, 1.0, 0.5), 0.5);
  EXPECT_EQ(three.Code(0.3, 1.0, 0.5), 1.0);
  EXPECT_EQ(three.Factor(0.3, 1.0, 0.5), 0.0);
  EXPECT_EQ(three.Code(1.5, 1.0, 0.5), 2.0);
  EXPECT_EQ(three.Factor(1.5, 1.0, 0.5), 0.0);
  // Far from the surface nothing is tested.
  EXPECT_EQ(three.Code(1.0, 1.0, 1.5), -1.0);

  // Without directions, and under four-axis milling, no access test runs and
  // the band is frozen; only voxels without a normal (the ridge in the middle
  // of the slot) stay free.
  for (int type : {1, 2}) {
    Scene s(Workpiece, type, 0.05, 0.15, 0.1);
    if (type == 2) s.record.mDirections = {MPoint(0, 0, -1)};
    s.Apply();
    EXPECT_TRUE(std::all_of(s.record.mCodes.begin(), s.record.mCodes.end(),
                            [](double v) { return v == -1.0 || v == 4.0; }))
        << type;
    EXPECT_EQ(s.Factor(1.0, 1.0, 0.5), 0.0) << type;
    EXPECT_EQ(s.Factor(0.3, 1.0, 0.5), 0.0) << type;
    EXPECT_EQ(s.Factor(1.0, 1.0, 1.0), 0.0) << type;
  }
}

TEST(ApplyMillingFilter, FactorsAreSmoothedAcrossTheBand) {
  // A flat open floor at z = 0.5 milled from +z: the band's five layers
  // (k = 8 ... 12) are reached along their normal with factor 1, everything
  // else stays 0. The factors then take two passes of the 3x3x3 smoothing;
  // on a field that varies along z only, one pass is the kernel (1, 4, 1) / 6
  // along z, two passes (1, 8, 18, 8, 1) / 36, on every column two voxels
  // or more off the sides (there a neighbour beyond a side counts with the
  // centre's value).
  Scene s([](const MPoint& p) { return p.z - 0.5; }, 1, 0.05, 0.15, 0.1);
  s.record.mDirections = {MPoint(0, 0, -1)};
  s.Apply();
  const double twice[5] = {1, 8, 18, 8, 1};
  double profile[40] = {};
  for (int k = 8; k <= 12; ++k) {
    for (int d = -2; d <= 2; ++d) profile[k + d] += twice[d + 2] / 36.0;
  }
  for (int i = 0; i < s.grid.mCount; ++i) {
    const int x = i % 40, y = (i / 40) % 40, k = i / s.grid.mNxy;
    const std::size_t v = static_cast<std::size_t>(i);
    ASSERT_EQ(s.record.mCodes[v], k >= 8 && k <= 12 ? 3.0 : -1.0) << i;
    if (std::min({x, y, 39 - x, 39 - y}) < 2) continue;
    ASSERT_NEAR(s.record.mFactors[v], profile[k], 1e-12) << i;
  }
}

TEST(ApplyMillingFilter, FiveAxisReachesAroundTheOverhangButNotIntoAClosedCavity) {
  for (bool smoothed : {false, true}) {
    Scene s(Workpiece, 3, 0.05, 0.15, 0.1);
    s.record.mUseSmoothedDirections = smoothed;
    s.Apply();
    // The open floor is reached straight along its normal.
    EXPECT_EQ(s.Code(1.0, 1.0, 0.5), 3.0) << smoothed;
    EXPECT_GT(s.Factor(1.0, 1.0, 0.5), 0.9) << smoothed;
  }
  // A closed spherical cavity inside solid material: every one of the ten
  // tries is blocked, so its whole surface keeps factor 0.
  Scene cavity([](const MPoint& p) { return 0.4 - (p - MPoint(1, 1, 1)).Length(); }, 3, 0.05, 0.15, 0.1);
  cavity.Apply();
  int band = 0;
  for (int i = 0; i < cavity.grid.mCount; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (cavity.record.mCodes[k] < 0.0) continue;
    ++band;
    EXPECT_LE(cavity.record.mCodes[k], 2.0) << i;
    EXPECT_EQ(cavity.record.mFactors[k], 0.0) << i;
  }
  EXPECT_GT(band, 100);
}

}  // namespace
