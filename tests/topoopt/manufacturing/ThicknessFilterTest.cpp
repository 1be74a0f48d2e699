#include "topoopt/manufacturing/ThicknessFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/support/ThreadCount.h"
#include "tests/topoopt/step/StepFixture.h"
#include "grid/GridField.h"
#include "topoopt/manufacturing/FilterOperator.h"
#include "topoopt/model/ManufacturingFilterSettings.h"

namespace {

using steptest::BlockModel;
using steptest::FieldModel;

ManufacturingFilterSettings Settings(TopoOptModel& model, int scheme, double minThickness, double maxThickness,
                                     int flags = 4 | 8) {
  ManufacturingFilterSettings s;
  s.mGrid = model.mGrid;
  s.mGridVoxelCount = model.mGrid.mCount;
  s.mFilterFlags = flags;
  s.mThicknessScheme = scheme;
  s.mMinThickness = minThickness;
  s.mMaxThickness = maxThickness;
  s.mModel = &model;
  return s;
}

// Corrections in the part of the grid that lies away from the plate's rims
// and the grid's side faces: y and z in [lo, hi).
struct Region {
  double lo, hi;
  std::vector<double> Of(const MeshGrid& g, const std::vector<double>& out) const {
    std::vector<double> inside;
    for (int v = 0; v < g.mCount; ++v) {
      const GridPoint p = g.CornerOfIndex(v);
      if (p.y >= lo && p.y < hi && p.z >= lo && p.z < hi) inside.push_back(out[v]);
    }
    return inside;
  }
};

double Smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

enum class Expect { Grow, Nothing, Remove };

struct PlateCase {
  double thickness;
  Expect expect;
};

// Checks one plate's corrections and factors: growth only below the bounds,
// removal only above, nothing in the middle of a plate between them.
void CheckPlate(const PlateCase& c, TopoOptModel& model, BoundSurfaces* surface, int scheme, double minT, double maxT,
                const Region& region, double betweenFactor) {
  ManufacturingFilterSettings s = Settings(model, scheme, minT, maxT);
  std::vector<double> out;
  ComputeThicknessCorrections(s, model.mElementVoxels, surface, out);
  ASSERT_EQ(out.size(), static_cast<std::size_t>(model.mGrid.mCount));
  const std::vector<double> inside = region.Of(model.mGrid, out);
  const std::string what = "scheme " + std::to_string(scheme) + ", plate " + std::to_string(c.thickness);
  switch (c.expect) {
    case Expect::Grow:
      EXPECT_GE(Smallest(out), 0.0) << what;
      EXPECT_GT(Largest(inside), 0.3) << what;
      EXPECT_LE(Largest(out), 1.2) << what;
      EXPECT_GT(s.mMinThicknessFactor, 0.0) << what;
      EXPECT_EQ(s.mMaxThicknessFactor, 0.0) << what;
      break;
    case Expect::Nothing:
      EXPECT_EQ(Smallest(inside), 0.0) << what;
      EXPECT_EQ(Largest(inside), 0.0) << what;
      EXPECT_LE(s.mMinThicknessFactor, betweenFactor) << what;
      EXPECT_LE(s.mMaxThicknessFactor, betweenFactor) << what;
      break;
    case Expect::Remove:
      EXPECT_LE(Largest(inside), 0.0) << what;
      EXPECT_LT(Smallest(inside), -0.3) << what;
      EXPECT_GE(Smallest(out), -1.2) << what;
      EXPECT_GT(s.mMaxThicknessFactor, 0.0) << what;
      break;
  }
  // One history entry each, the factors of this call.
  EXPECT_EQ(model.gMaxThicknessFactorHistory, std::vector<double>{s.mMaxThicknessFactor}) << what;
  EXPECT_EQ(model.gMinThicknessFactorHistory, std::vector<double>{s.mMinThicknessFactor}) << what;
}

// Scheme 4 on plates without rims: level sets of slabs across the whole grid.
// Bounds 4 and 14 voxels: margin 3, so "between" is thicker than 7 and
// thinner than 11.
TEST(ThicknessFilterTest, SignedDistanceGrowsThinPlatesAndThinsThickOnes) {
  for (const PlateCase c : {PlateCase{2.0, Expect::Grow}, {9.0, Expect::Nothing}, {22.0, Expect::Remove}}) {
    const double x0 = 6.3;
    FieldModel plate(static_cast<int>(c.thickness) + 14, 24, 24, 1.0,
                     [&](double x, double, double) { return std::max(x0 - x, x - x0 - c.thickness); });
    // The kernels are cut at the grid's side faces (no neighbour beyond a
    // face), which leaves a little growth there: hence the central region and
    // a small factor for the plate between the bounds.
    CheckPlate(c, plate.model, plate.Surface(), 4, 4.0, 14.0, {7.0, 17.0}, 0.01);
  }
}

// Scheme 3 on closed plates with bounds 3.5 and 6 voxels, all three plates in
// one shape since the wall thickness is measured on the whole surface: growth
// on the thin one, removal on the thick one, nothing in the middle of the one
// between the bounds; the same for one and for all threads.
TEST(ThicknessFilterTest, CalculatedThicknessGrowsThinPlatesAndThinsThickOnes) {
  const double lo = 3.25, hi = 16.75;
  BlockModel plates({{3.25, lo, lo, 5.25, hi, hi}, {12.25, lo, lo, 17.0, hi, hi}, {24.25, lo, lo, 33.25, hi, hi}},
                    {0, 0, 0, 37, 20, 20}, 1.0);
  TopoOptModel& model = plates.model;
  std::vector<double> outs[2];
  for (int run = 0; run < 2; ++run) {
    const testthreads::ScopedThreadCount team(run == 0 ? 1 : testthreads::AllCores());
    ManufacturingFilterSettings s = Settings(model, 3, 3.5, 6.0);
    ComputeThicknessCorrections(s, model.mElementVoxels, plates.Surface(), outs[run]);
    EXPECT_GT(s.mMinThicknessFactor, 0.0);
    EXPECT_GT(s.mMaxThicknessFactor, 0.0);
  }
  EXPECT_EQ(outs[0], outs[1]);
  const std::vector<double>& out = outs[0];
  const MeshGrid& g = model.mGrid;
  double thin[2] = {0, 0}, between[2] = {0, 0}, thick[2] = {0, 0};
  for (int v = 0; v < g.mCount; ++v) {
    const GridPoint p = g.CornerOfIndex(v);
    if (p.y < 8.0 || p.y >= 12.0 || p.z < 8.0 || p.z >= 12.0) continue;
    double* range = p.x < 9.0 ? thin : p.x < 21.0 ? between : thick;
    range[0] = std::min(range[0], out[v]);
    range[1] = std::max(range[1], out[v]);
  }
  EXPECT_EQ(thin[0], 0.0);
  EXPECT_GT(thin[1], 0.3);
  EXPECT_EQ(between[0], 0.0);
  EXPECT_EQ(between[1], 0.0);
  EXPECT_LT(thick[0], -0.3);
  EXPECT_EQ(thick[1], 0.0);
  EXPECT_LE(Largest(out), 1.2);
  EXPECT_GE(Smallest(out), -1.2);
}

// A plate between the bounds alone: no triangle outside them, factors 0.
TEST(ThicknessFilterTest, CalculatedThicknessLeavesAPlateBetweenTheBoundsAlone) {
  BlockModel plate({{4.25, 3.25, 3.25, 9.0, 14.75, 14.75}}, {0, 0, 0, 13, 18, 18}, 1.0);
  CheckPlate({4.75, Expect::Nothing}, plate.model, plate.Surface(), 3, 3.5, 6.0, {7.0, 11.0}, 0.0);
}

TEST(ThicknessFilterTest, BoundsTooCloseToTheVoxelSizeSwitchTheControlsOff) {
  FieldModel plate(16, 12, 12, 1.0, [](double x, double, double) { return std::max(4.3 - x, x - 6.3); });
  for (int scheme : {3, 4}) {
    TopoOptModel& model = plate.model;
    model.gMaxThicknessFactorHistory.clear();
    model.gMinThicknessFactorHistory.clear();
    // max <= 4h with bit 4, min <= 3h with bit 8.
    ManufacturingFilterSettings s = Settings(model, scheme, 3.0, 4.0);
    s.mMaxThicknessFactor = 0.7;
    s.mMinThicknessFactor = 0.6;
    std::vector<double> out;
    ComputeThicknessCorrections(s, model.mElementVoxels, plate.Surface(), out);
    EXPECT_EQ(Largest(out), 0.0);
    EXPECT_EQ(Smallest(out), 0.0);
    EXPECT_EQ(model.gMaxThicknessFactorHistory, std::vector<double>{0.0});
    EXPECT_EQ(model.gMinThicknessFactorHistory, std::vector<double>{0.0});
  }
}

TEST(ThicknessFilterTest, MarginShrinksWithTheGapBetweenTheBounds) {
  const double h = 0.5;
  const struct {
    double minT, maxT, margin;
  } cases[] = {
      {2.0, 5.5, 1.5},   // 7h apart: 3h
      {2.0, 5.0, 1.0},   // 6h apart: 3h closes the gap, 2h
      {2.0, 4.0, 0.5},   // 4h apart: h
      {2.0, 2.9, 0.0},   // under 2h apart: 0
      {2.0, 2.0, 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ThicknessMargin(c.minT, c.maxT, h), c.margin) << c.minT << " " << c.maxT;
}

TEST(ThicknessFilterTest, OtherSchemesGiveZerosAndKeepTheirFactors) {
  FieldModel plate(16, 12, 12, 1.0, [](double x, double, double) { return std::max(4.3 - x, x - 6.3); });
  for (int scheme : {0, 1, 2, 5}) {
    TopoOptModel& model = plate.model;
    model.gMaxThicknessFactorHistory.clear();
    model.gMinThicknessFactorHistory.clear();
    ManufacturingFilterSettings s = Settings(model, scheme, 4.0, 14.0);
    s.mMaxThicknessFactor = 0.25;
    s.mMinThicknessFactor = 0.5;
    std::vector<double> phiValues(static_cast<std::size_t>(model.mGrid.mCount), 0.0);
    GridField phi(model.mGrid, phiValues.data());
    std::unique_ptr<AdditiveFilterOperator> filter(
        ThicknessFilter(s, plate.Surface(), phi, model.mElementVoxels, &model));
    EXPECT_EQ(filter->Name(), "Thickness filter scheme " + std::to_string(scheme));
    EXPECT_EQ(Largest(filter->mValues), 0.0);
    EXPECT_EQ(Smallest(filter->mValues), 0.0);
    EXPECT_EQ(s.mMaxThicknessFactor, 0.25);
    EXPECT_EQ(s.mMinThicknessFactor, 0.5);
    EXPECT_EQ(model.gMaxThicknessFactorHistory, std::vector<double>{0.25});
    EXPECT_EQ(model.gMinThicknessFactorHistory, std::vector<double>{0.5});
  }
}

// The operator carries the corrections on phi's grid under the scheme's name,
// without weights.
TEST(ThicknessFilterTest, OperatorHoldsTheCorrectionsUnderTheSchemesName) {
  FieldModel plate(16, 20, 20, 1.0, [](double x, double, double) { return std::max(4.3 - x, x - 6.3); });
  TopoOptModel& model = plate.model;
  ManufacturingFilterSettings s = Settings(model, 4, 4.0, 14.0);
  std::vector<double> expected;
  ComputeThicknessCorrections(s, model.mElementVoxels, plate.Surface(), expected);
  std::vector<double> phiValues(static_cast<std::size_t>(model.mGrid.mCount), 0.0);
  GridField phi(model.mGrid, phiValues.data());
  std::unique_ptr<AdditiveFilterOperator> filter(ThicknessFilter(s, plate.Surface(), phi, model.mElementVoxels, &model));
  EXPECT_EQ(filter->Name(), "Thickness filter scheme 4");
  EXPECT_EQ(filter->mValues, expected);
  EXPECT_TRUE(filter->mWeights.empty());
  EXPECT_EQ(filter->mGrid, &phi);
  EXPECT_EQ(filter->mModel, &model);
  EXPECT_GT(Largest(filter->mValues), 0.0);
}

// A thin plate against the low x face of the grid and a thick block against
// the high one: the plate's corrections are those it gets alone, since no
// kernel reaches across a face of the grid to the opposite one.
TEST(ThicknessFilterTest, NothingReachesAcrossTheGridFromTheOppositeFace) {
  const int nx = 30;
  const auto plateOnly = [](double x, double, double) { return x - 2.3; };
  const auto withBlock = [&](double x, double y, double z) { return std::min(plateOnly(x, y, z), (nx - 9.7) - x); };
  for (int scheme : {4}) {
    FieldModel alone(nx, 20, 20, 1.0, plateOnly);
    FieldModel both(nx, 20, 20, 1.0, withBlock);
    ManufacturingFilterSettings s1 = Settings(alone.model, scheme, 4.0, 14.0);
    ManufacturingFilterSettings s2 = Settings(both.model, scheme, 4.0, 14.0);
    std::vector<double> out1, out2;
    ComputeThicknessCorrections(s1, alone.model.mElementVoxels, alone.Surface(), out1);
    ComputeThicknessCorrections(s2, both.model.mElementVoxels, both.Surface(), out2);
    int compared = 0, grown = 0;
    for (int v = 0; v < alone.model.mGrid.mCount; ++v) {
      if (v % nx >= nx / 2) continue;
      ASSERT_EQ(out1[v], out2[v]) << v;
      ++compared;
      grown += out1[v] > 0.0;
    }
    EXPECT_GT(compared, 0);
    EXPECT_GT(grown, 0);
    // The block itself is too thick: it is thinned.
    EXPECT_LT(Smallest(out2), 0.0);
  }
}

TEST(ThicknessFilterTest, IdenticalForOneAndAllThreads) {
  // Scheme 4's passes are the parallel ones (scheme 3 is checked above).
  FieldModel shape(30, 24, 24, 1.0, [](double x, double y, double z) {
    // A thin plate and a thick post: growth and removal at once.
    const double plate = std::max(4.3 - x, x - 6.3);
    const double post = std::max({12.2 - x, x - 27.1, 5.4 - y, y - 20.6, 6.1 - z, z - 19.8});
    return std::min(plate, post);
  });
  for (int scheme : {4}) {
    std::vector<double> outs[2];
    double factors[2][2];
    for (int run = 0; run < 2; ++run) {
      const testthreads::ScopedThreadCount team(run == 0 ? 1 : testthreads::AllCores());
      ManufacturingFilterSettings s = Settings(shape.model, scheme, 4.0, 14.0);
      ComputeThicknessCorrections(s, shape.model.mElementVoxels, shape.Surface(), outs[run]);
      factors[run][0] = s.mMinThicknessFactor;
      factors[run][1] = s.mMaxThicknessFactor;
    }
    EXPECT_EQ(outs[0], outs[1]) << scheme;
    EXPECT_EQ(factors[0][0], factors[1][0]) << scheme;
    EXPECT_EQ(factors[0][1], factors[1][1]) << scheme;
    EXPECT_GT(Largest(outs[0]), 0.0) << scheme;
    EXPECT_LT(Smallest(outs[0]), 0.0) << scheme;
  }
}

}  // namespace
