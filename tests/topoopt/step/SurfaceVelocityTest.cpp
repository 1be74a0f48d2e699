#include "topoopt/step/SurfaceVelocity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "StepFixture.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

using steptest::BoxModel;

constexpr double kStrength = 5.85e8;

// Von Mises basis at threshold 2 with the default strength.
void VonMisesBasis(TopoOptModel& m) {
  m.mVelocityBase = 0;
  m.mStressThreshold = 2.0;
}

TEST(SurfaceVelocityTest, NormalisationScaleOfTheThreeBases) {
  TopoOptModel m;
  VonMisesBasis(m);
  EXPECT_DOUBLE_EQ(NormalisationScale(m), 2.0 / kStrength);
  m.mVelocityBase = 2;
  EXPECT_DOUBLE_EQ(NormalisationScale(m), 4.0 / (kStrength * kStrength));
  // Strain-energy basis: 2 E / (k q)^2 with q^2 = effective / distortion energy.
  m.mVelocityBase = 1;
  m.mEffectiveEnergy = 8.0;
  m.mDistortionEnergy = 2.0;
  const double k = kStrength / 2.0;
  EXPECT_DOUBLE_EQ(NormalisationScale(m), 2.0 * 2e11 / (k * k * 4.0));
}

TEST(SurfaceVelocityTest, SpeedClassesOfSelectedTriangles) {
  const double e = 2.0 / kStrength;
  struct Case {
    int mask;
    double q;
    double speed;
    bool counted;
  };
  const Case cases[] = {
      {1, 1e9, 1.5 / e, true},          // u about 3.4: capped
      {1, 2.925e8, 2.925e8, true},      // u = 1 in the design
      {0, 0.5 / e, 0.95 / e, false},    // keep-in below 0.95 is raised
      {0, 1.2 / e, 1.2 / e, true},      // keep-in above it counts as usual
      {2, 2.0 / e, 1.5 / e, false},     // void above 1.01: capped, not counted
      {2, 1.0 / e, 1.0 / e, true},      // void at the threshold counts
      {-1, 3.0 / e, 1.5 / e, true},     // off the grid takes the last branch
  };
  for (const Case& c : cases) {
    bool counted = !c.counted;
    EXPECT_NEAR(ClassifiedSpeed(c.mask, c.q, e, counted), c.speed, 1e-9 * c.speed) << c.mask << " " << c.q;
    EXPECT_EQ(counted, c.counted) << c.mask << " " << c.q;
  }
}

TEST(SurfaceVelocityTest, OverhangBandsAndBoost) {
  const OverhangBands b = ComputeOverhangBands(30.0);
  EXPECT_NEAR(b.a1, -0.4617, 5e-5);
  EXPECT_NEAR(b.a2, -0.5373, 5e-5);
  EXPECT_NEAR(b.a3, -0.3147, 5e-5);
  const double e = 2.0 / kStrength, q = 0.3 / e;
  // Steep overhangs and thin walls facing down get the full boost.
  EXPECT_GE(OverhangBoost(b, 30.0, -0.9, false, q, e), 1.45 / e * (1 - 1e-12));
  EXPECT_DOUBLE_EQ(OverhangBoost(b, 30.0, -0.1, true, q, e), 1.45 / e);
  // Between a2 and a1 the boost rises from 1 / e to 1.45 / e.
  EXPECT_NEAR(OverhangBoost(b, 30.0, b.a2, false, q, e), 1.0 / e, 1e-9 / e);
  EXPECT_NEAR(OverhangBoost(b, 30.0, 0.5 * (b.a1 + b.a2), false, q, e), 1.225 / e, 1e-9 / e);
  // Mild overhangs: (S^2 + 1) Q above a3, a ramp below it.
  EXPECT_DOUBLE_EQ(OverhangBoost(b, 30.0, -0.2, false, q, e), 1.04 * q);
  EXPECT_NEAR(OverhangBoost(b, 30.0, b.a1, false, q, e), 1.0 / e, 1e-9 / e);
  EXPECT_DOUBLE_EQ(OverhangBoost(b, 30.0, 0.3, false, q, e), q);
  // Above 85 degrees only the steepest faces and thin downward walls.
  const OverhangBands steep = ComputeOverhangBands(90.0);
  EXPECT_DOUBLE_EQ(steep.a2, -0.8660254037844386);
  EXPECT_DOUBLE_EQ(OverhangBoost(steep, 90.0, -0.87, false, q, e), 1.45 / e);
  EXPECT_DOUBLE_EQ(OverhangBoost(steep, 90.0, -0.8, false, q, e), q);
  EXPECT_DOUBLE_EQ(OverhangBoost(steep, 90.0, -0.01, true, q, e), 1.45 / e);
}

TEST(SurfaceVelocityTest, DieCastingSchemesAndBits) {
  struct Case {
    int eject;
    int thickness;
    double lastNorm;
    double thicknessMin;
    int actualEject;
    int actualThickness;
    int bits;
  };
  // h = 0.05; target 0, initial 1, step 0.9: r = 0.9.
  const Case cases[] = {
      {4, 0, 1.0, 0.002, 5, 0, 3},    {1, 0, 1.0, 0.002, 2, 0, 3},     {3, 0, 1.0, 0.002, 3, 0, 3},
      {0, 1, 1.0, 0.002, 0, 2, 0},    {0, 1, 0.1, 0.1, 0, 4, 4},       {0, 1, 0.1, 0.2, 0, 4, 12},
      {0, 3, 1.0, 0.002, 0, 3, 12},   {0, 2, 1.0, 0.002, 0, 2, 0},     {2, 4, 1.0, 0.002, 2, 4, 15},
  };
  for (const Case& c : cases) {
    TopoOptModel m;
    m.mGrid.Init(nullptr, 1, 1, 1, 0.05, static_cast<const double*>(nullptr));
    m.mParams.ejectScheme = c.eject;
    m.mParams.thcknessControlScheme = c.thickness;
    m.mParams.thicknessControlMin = c.thicknessMin;
    m.mConvergenceHistory = {c.lastNorm};
    m.mInitialVolume = 1.0;
    m.mStepVolume = 0.9;
    const DieCastingSchemes s = ChooseDieCastingSchemes(m);
    EXPECT_EQ(s.ejectScheme, c.actualEject) << c.eject << " " << c.thickness;
    EXPECT_EQ(s.thicknessScheme, c.actualThickness) << c.eject << " " << c.thickness;
    EXPECT_EQ(s.bits, c.bits) << c.eject << " " << c.thickness;
  }
}

TEST(SurfaceVelocityTest, UniformStressOnARealDesignSurface) {
  BoxModel box;
  TopoOptModel& m = box.model;
  VonMisesBasis(m);
  const int n = box.TriangleCount();
  ASSERT_GT(n, 12);
  const double e = 2.0 / kStrength;

  // Every triangle samples 0.5 / e inside the design: all selected and counted
  // with their own value; the counted area is the box's surface.
  std::fill(m.mVonMisesStress.begin(), m.mVonMisesStress.end(), 0.5 / e);
  m.ComputeSurfaceVelocity();
  ASSERT_EQ(m.mAdvectSpeedOnSurf.size(), static_cast<std::size_t>(n));
  for (double v : m.mAdvectSpeedOnSurf) EXPECT_NEAR(v, 0.5 / e, 1e-6 / e);
  steptest::Api()->ComputeAreaVolume(box.Mesh());
  EXPECT_NEAR(m.mSurfaceArea, steptest::Api()->GetArea(box.Mesh()), 1e-9);
  EXPECT_NEAR(m.mSurfaceArea, 6 * 0.25, 0.1 * 1.5);
  EXPECT_NEAR(m.mMeanSurfaceVelocity, 0.5 / e, 1e-6 / e);

  // Far above the threshold everything is capped at 1.5 / e.
  std::fill(m.mVonMisesStress.begin(), m.mVonMisesStress.end(), 1e9);
  m.ComputeSurfaceVelocity();
  for (double v : m.mAdvectSpeedOnSurf) EXPECT_NEAR(v, 1.5 / e, 1e-6 / e);

  // Keep-in everywhere: low values are raised and nothing is counted, so the
  // mean keeps its last value.
  std::fill(m.mVoxelMask.begin(), m.mVoxelMask.end(), 0);
  std::fill(m.mVonMisesStress.begin(), m.mVonMisesStress.end(), 0.5 / e);
  m.mMeanSurfaceVelocity = 7.0;
  m.ComputeSurfaceVelocity();
  for (double v : m.mAdvectSpeedOnSurf) EXPECT_NEAR(v, 0.95 / e, 1e-6 / e);
  EXPECT_EQ(m.mSurfaceArea, 0.0);
  EXPECT_EQ(m.mMeanSurfaceVelocity, 7.0);
}

TEST(SurfaceVelocityTest, AdditiveManufacturingHoldsBackAndBoostsDownwardFaces) {
  BoxModel box;
  TopoOptModel& m = box.model;
  VonMisesBasis(m);
  m.mParams.additiveConstraints = true;
  m.mParams.calcThickness = false;
  m.mParams.makeDirection = {0.0, 0.0, 2.0};  // normalised where used
  const double e = 2.0 / kStrength;
  std::fill(m.mVonMisesStress.begin(), m.mVonMisesStress.end(), 0.2 / e);
  m.ComputeSurfaceVelocity();
  const double* points = steptest::Api()->GetPoints(box.Mesh());
  const int* cells = steptest::Api()->GetCells(box.Mesh());
  int down = 0, up = 0;
  for (int i = 0; i < box.TriangleCount(); ++i) {
    double zmax = 0.0, zmin = 1.0;
    for (int c = 0; c < 3; ++c) {
      zmax = std::max(zmax, points[3 * cells[3 * i + c] + 2]);
      zmin = std::min(zmin, points[3 * cells[3 * i + c] + 2]);
    }
    if (zmax < 0.26) {  // bottom face: facing against the build direction
      EXPECT_NEAR(m.mAdvectSpeedOnSurf[i], 1.45 / e, 1e-6 / e);
      ++down;
    }
    if (zmin > 0.74) {  // top face: thick and facing up, keeps its value
      EXPECT_NEAR(m.mAdvectSpeedOnSurf[i], 0.2 / e, 1e-6 / e);
      ++up;
    }
  }
  EXPECT_GT(down, 0);
  EXPECT_GT(up, 0);
}

TEST(SurfaceVelocityTest, DieCastingFilterBitsReachTheirFilters) {
  BoxModel box;
  TopoOptModel& m = box.model;
  VonMisesBasis(m);
  m.mInitialVolume = 1.0;
  m.mStepVolume = 0.9;
  std::fill(m.mVonMisesStress.begin(), m.mVonMisesStress.end(), 1.0);
  m.ComputeSurfaceVelocity();
  const std::vector<double> before = m.mAdvectSpeedOnSurf;
  // Scheme 2 builds no chain: nothing changes and nothing is logged.
  m.mParams.thcknessControlScheme = 2;
  m.ApplyManufacturingFilters();
  EXPECT_EQ(m.mAdvectSpeedOnSurf, before);
  EXPECT_EQ(m.mRunLog, "");
  EXPECT_EQ(m.mFilterSettings.mFilterChain, nullptr);
  // An ejectability scheme reaches its filter.
  m.mParams.ejectScheme = 4;
  m.mParams.draftAngle = 1.0;
  m.ApplyManufacturingFilters();
  EXPECT_NE(m.mRunLog.find("\n\t\tFilter: \n\t\tEjectability filter "), std::string::npos);
  EXPECT_NE(m.mRunLog.find("\n\tApplying injection molding filter:\n\t\tFilter type = 3"), std::string::npos);
  EXPECT_NE(m.mRunLog.find("\n\t\tEjectability: Draft = 1. Parting direction = [0 0 1]. Scheme = 4, actual scheme = 5"),
            std::string::npos);
  EXPECT_DOUBLE_EQ(m.mFilterSettings.mDraftAngle, 0.78539815);
}

}  // namespace
