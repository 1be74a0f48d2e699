#include <gtest/gtest.h>

#include <cmath>

#include "topoopt/step/LevelSetStep.h"
#include "topoopt/model/TopoOptModel.h"
#include "tests/topoopt/step/SettledRun.h"

namespace {

constexpr double kStrength = 5.85e8;
constexpr double kAllowable = kStrength / 2.0;
// One fully surrounded over-stressed full voxel adds 8 x 127 x 0.000984252.
constexpr double kCornerUnit = 8 * 127 * 0.000984252;

// A 10 x 10 x 10 grid of full unit voxels; the analysed voxels are the
// 512 with every index in [1, 8].
struct StressedBlock {
  std::vector<std::uint8_t> flags = std::vector<std::uint8_t>(1000, 255);
  TopoOptModel m;
  StressedBlock() {
    m.mGrid = MeshGrid(flags.data(), 10, 10, 10, 1.0, 0.0, 0.0, 0.0);
    m.mVonMisesStress.assign(1000, 0.0);
    m.mEnergyDensity.assign(1000, 0.0);
    for (int k = 1; k <= 8; ++k)
      for (int j = 1; j <= 8; ++j)
        for (int i = 1; i <= 8; ++i) {
          const int v = i + 10 * (j + 10 * k);
          m.mElementVoxels.push_back(v);
          m.mVonMisesStress[v] = 1e8;
          m.mEnergyDensity[v] = 2.0;
        }
    m.mVonMisesStress[m.mElementVoxels[7]] = 2e8;  // the largest allowed stress H
  }
  // Over-stresses the first n analysed voxels and sets the step volume so that
  // their share is `share`.
  void OverStress(int n, double share) {
    for (int e = 0; e < n; ++e) m.mVonMisesStress[m.mElementVoxels[100 + e]] = 4e8;
    m.mStepVolume = share > 0.0 ? n * kCornerUnit / share : 512.0;
  }
};

TEST(StepMeasuresTest, SafetyFactorBands) {
  struct Case {
    bool slow;  // the slow relaxation of the revised rules
    double share;
    double previous;
    double expected;
  };
  // mStressThreshold 2.4, safetyFactor 2.
  const Case cases[] = {
      {false, 0.001, 3.0, 1.1 * 2.4},       // above 0.0006: at most 1.1 x the threshold
      {false, 0.0008, 3.0, 1.08 * 2.4},     // 1 + 100 I
      {false, 0.0005, 3.0, 2.4},            // middle band: the threshold
      {false, 0.0002, 2.5, 2.5 / 1.1},      // relaxes by 1.1 below 0.0003
      {false, 0.0002, 2.1, 2.0},            // down to the safety factor
      {false, 0.00035, 2.5, 2.5 / 1.025},   // relaxes by 1.025 from 0.0003
      {false, 0.0, 2.5, 2.5 / 1.1},
      {true, 0.001, 3.0, 1.1 * 2.4},        // the growth bands are the same
      {true, 0.0005, 3.0, 2.4},
      {true, 0.0, 2.5, 2.5 / 1.01},         // relaxes by 1 % in both bands
      {true, 0.00035, 2.5, 2.5 / 1.01},
      {true, 0.0002, 2.015, 2.0},           // down to the safety factor
  };
  for (const Case& c : cases) {
    StressedBlock b;
    b.m.mConvergenceRules = c.slow ? ConvergenceRules{} : ConvergenceRules::Classic();
    b.m.mStressThreshold = 2.4;
    b.m.mCurrentFoS = c.previous;
    b.OverStress(c.share > 0.0 ? 3 : 0, c.share);
    const StepMeasures s = MeasureAnalysedShape(b.m);
    EXPECT_NEAR(s.overStressedShare, c.share, 1e-9) << c.share;
    EXPECT_NEAR(b.m.mCurrentFoS, c.expected, 1e-12) << c.slow << " " << c.share << " " << c.previous;
  }
}

TEST(StepMeasuresTest, GoverningStressActualSafetyAndEnergies) {
  // A few over-stressed voxels in a large part: the factor of safety comes from
  // the largest allowed stress, the largest stress is still reported.
  StressedBlock small;
  small.OverStress(1, 0.0002);
  StepMeasures s = MeasureAnalysedShape(small.m);
  EXPECT_EQ(s.largestStress, 4e8);
  EXPECT_EQ(s.largestAllowed, 2e8);
  EXPECT_EQ(s.governingStress, 2e8);
  EXPECT_DOUBLE_EQ(small.m.mActualFoS, kStrength / 2e8);
  EXPECT_DOUBLE_EQ(small.m.mEffectiveEnergy, 512 * 2.0);
  double squares = 0.0;
  for (int v : small.m.mElementVoxels) squares += small.m.mVonMisesStress[v] * small.m.mVonMisesStress[v];
  EXPECT_DOUBLE_EQ(small.m.mDistortionEnergy, 0.5 / 2e11 * squares);

  // A large over-stressed share governs with the largest stress, averaged
  // with the allowable stress.
  StressedBlock large;
  large.OverStress(3, 0.001);
  s = MeasureAnalysedShape(large.m);
  EXPECT_EQ(s.governingStress, 4e8);
  EXPECT_DOUBLE_EQ(large.m.mActualFoS, 2 * kStrength / (kAllowable + 4e8));

  // Nothing over-stressed: strength over the largest stress.
  StressedBlock none;
  none.OverStress(0, 0.0);
  s = MeasureAnalysedShape(none.m);
  EXPECT_EQ(s.governingStress, 2e8);
  EXPECT_EQ(s.overStressedShare, 0.0);
  EXPECT_DOUBLE_EQ(none.m.mActualFoS, kStrength / 2e8);
}

TEST(StepMeasuresTest, GridWithoutFlagsCountsNoOverStressedCorners) {
  StressedBlock b;
  b.OverStress(3, 0.001);
  b.m.mGrid = MeshGrid(nullptr, 10, 10, 10, 1.0, 0.0, 0.0, 0.0);
  const StepMeasures s = MeasureAnalysedShape(b.m);
  EXPECT_EQ(s.overStressedShare, 0.0);
  EXPECT_EQ(s.largestStress, 4e8);
  EXPECT_EQ(s.largestAllowed, 2e8);
}

TEST(StepMeasuresTest, OverStressedShareCountsSolidNodesOnly) {
  // The analysed list holds nodes whose voxel may be empty or partly filled:
  // an over-stressed empty voxel adds nothing (it once added -128 per solid
  // corner), a partly filled one its fill above 128.
  struct Case {
    std::uint8_t fill;  // of the over-stressed voxel
    double share;       // over-stressed volume / step volume 512
  };
  const Case cases[] = {
      {0, 0.0},
      {127, 0.0},  // bit 7 clear: no material
      {128, 0.0},  // material of fill fraction 0
      {191, 8 * 63 * 0.000984252 / 512.0},
      {255, kCornerUnit / 512.0},
  };
  for (const Case& c : cases) {
    StressedBlock b;
    const int v = b.m.mElementVoxels[100];
    b.flags[v] = c.fill;
    b.m.mVonMisesStress[v] = 4e8;
    b.m.mStepVolume = 512.0;
    const StepMeasures s = MeasureAnalysedShape(b.m);
    EXPECT_GE(s.overStressedShare, 0.0) << int(c.fill);
    EXPECT_NEAR(s.overStressedShare, c.share, 1e-15) << int(c.fill);
    EXPECT_EQ(s.largestStress, 4e8);
  }
}

TEST(StepMeasuresTest, HighStressMapOnlyForDieCastingWithoutMilling) {
  StressedBlock b;
  b.OverStress(2, 0.0002);
  MeasureAnalysedShape(b.m);
  EXPECT_TRUE(b.m.mHighStressVoxels.empty());
  // L = 0.5 min(F, H) = 1e8: only the voxels above it.
  b.m.mParams.thcknessControlScheme = 3;
  MeasureAnalysedShape(b.m);
  EXPECT_EQ(b.m.mHighStressVoxels.size(), 3u);
  EXPECT_EQ(b.m.mHighStressVoxels.at(b.m.mElementVoxels[7]), 2e8);
  b.m.mParams.millingEnabled = true;
  b.m.mHighStressVoxels.clear();
  MeasureAnalysedShape(b.m);
  EXPECT_TRUE(b.m.mHighStressVoxels.empty());

  // Every voxel over-stressed: H stays 0 and the map takes every voxel with s > 0.
  StressedBlock all;
  for (int v : all.m.mElementVoxels) all.m.mVonMisesStress[v] = 3e8 + v;
  all.m.mVonMisesStress[all.m.mElementVoxels[0]] = 0.0;  // analysed but unloaded: allowed, H = 0
  all.m.mStepVolume = 512.0;
  all.m.mParams.ejectScheme = 2;
  const StepMeasures s = MeasureAnalysedShape(all.m);
  EXPECT_EQ(s.largestAllowed, 0.0);
  EXPECT_EQ(all.m.mHighStressVoxels.size(), 511u);
  EXPECT_EQ(all.m.mHighStressVoxels.count(all.m.mElementVoxels[0]), 0u);
  EXPECT_GT(s.overStressedShare, 0.9);
  EXPECT_EQ(s.governingStress, s.largestStress);
}

TEST(StepMeasuresTest, SettleTestOfHistories) {
  double change = -1.0;
  EXPECT_TRUE(HistoryConverged(change, {}, 0.0, 0.0));
  EXPECT_EQ(change, 0.0);
  EXPECT_TRUE(HistoryConverged(change, {0.0, 0.0, 0.0}, 0.0, 0.0));
  EXPECT_EQ(change, 0.0);
  EXPECT_TRUE(HistoryConverged(change, {1, 1, 1}, 0.01, 1.5));
  EXPECT_EQ(change, 0.5);
  EXPECT_TRUE(HistoryConverged(change, {1, 1, 1}, 0.5, 0.1));
  EXPECT_FALSE(HistoryConverged(change, {1, 1, 1}, 0.4, 1.0));
  // Ten values: last five against the five before, signed.
  const std::vector<double> rising = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
  EXPECT_FALSE(HistoryConverged(change, rising, 0.4, 0.1));
  EXPECT_DOUBLE_EQ(change, 0.5);
  const std::vector<double> falling = {2, 2, 2, 2, 2, 1.9, 1.9, 1.9, 1.9, 1.9};
  EXPECT_TRUE(HistoryConverged(change, falling, 0.06, 0.1));
  EXPECT_NEAR(change, -0.1 / 1.9, 1e-12);
}

TEST(StepMeasuresTest, ConvergenceNorm) {
  TopoOptModel m;
  m.mParams.safetyFactor = 2.0;
  m.mStressThreshold = 2.2;
  m.mCurrentFoS = 2.0;
  const double f = 0.2 / 4.2;
  // Fewer than 20 energies: 0.5 + f.
  m.mStrainEnergyHistory.assign(19, 3.0);
  EXPECT_DOUBLE_EQ(m.ComputeConvergenceNorm(), 0.5 + f);
  // 20 steady energies: f alone; a target volume may lower it.
  m.mStrainEnergyHistory.assign(20, 3.0);
  EXPECT_NEAR(m.ComputeConvergenceNorm(), f, 1e-15);
  m.mParams.targetVolume = 0.5;
  m.mInitialVolume = 1.0;
  m.mStepVolume = 0.51;
  EXPECT_NEAR(m.ComputeConvergenceNorm(), 0.01, 1e-12);
  // After a failing step the floor of removal, above the target, takes its place
  // (classic: not).
  m.mRemovalFloorVolume = 0.505;
  EXPECT_NEAR(m.ComputeConvergenceNorm(), 0.005, 1e-12);
  m.mConvergenceRules.holdAboveFailure = false;
  EXPECT_NEAR(m.ComputeConvergenceNorm(), 0.01, 1e-12);
  m.mConvergenceRules.holdAboveFailure = true;
  m.mRemovalFloorVolume = 0.0;
  // Energies changing by 20 %: b = |A - B| / A.
  for (int i = 10; i < 20; ++i) m.mStrainEnergyHistory[i] = 2.5;
  EXPECT_NEAR(m.ComputeConvergenceNorm(), 0.01 + 0.2, 1e-12);
  // Unsettled thickness factors hold f at 0.05 or more.
  m.mParams.thcknessControlScheme = 3;
  m.gMinThicknessFactorHistory = {1, 1, 1};
  EXPECT_NEAR(m.ComputeConvergenceNorm(), 0.05 + 0.2, 1e-12);
  EXPECT_EQ(m.mConvergenceHistory.size(), 7u);
  EXPECT_NEAR(m.mConvergenceHistory.back(), 0.25, 1e-12);
  // Capped at 1 without 2.5-axis milling.
  m.mStrainEnergyHistory.assign(5, 1.0);
  m.mParams.targetVolume = 0.0;
  m.mStressThreshold = 100.0;
  EXPECT_DOUBLE_EQ(m.ComputeConvergenceNorm(), 1.0);
}

TEST(StepMeasuresTest, ConvergenceNormAwayFromTheObjective) {
  // Steady energies and a threshold resting on the working factor: only the
  // shape's own distance from its objective is left in the norm. Target
  // factor 2, target volume 0.6 of the initial volume 1.
  const struct {
    double volume, actualFoS, floor;
    double norm;
  } cases[] = {
      {1.5, 35.0, 0.0, 0.5},               // far above both: capped at 0.5
      {0.6, 9.5, 0.0, 0.0},                // at the target volume, factor to spare
      {0.9, 2.0005, 0.0, 0.0},             // at the factor limit above the target volume
      {0.9, 2.9, 0.0, 0.0},                // within 1.5 times the target factor
      {0.9, 3.1, 0.0, 1.1 / 5.1},          // beyond it: the factor's distance
      {0.7, 35.0, 0.0, 0.1},               // or the volume's, the nearer one
      {0.9, 35.0, 0.9, 0.0},               // at the floor of removal
  };
  for (const auto& c : cases) {
    TopoOptModel m;
    steptest::SettleRun(m, c.volume, c.actualFoS);
    m.mRemovalFloorVolume = c.floor;
    EXPECT_NEAR(m.ComputeConvergenceNorm(), c.norm, 1e-12) << c.volume << " " << c.actualFoS;
  }
}

TEST(StepMeasuresTest, ConvergenceUnderTwoAndAHalfAxisMillingSettlesOver40Steps) {
  TopoOptModel m;
  m.mParams.millingEnabled = true;
  m.mParams.millingType = 0;
  m.mParams.safetyFactor = 2.0;
  m.mStressThreshold = 2.0;
  m.mCurrentFoS = 5.0;  // ignored under 2.5-axis milling
  m.mStrainEnergyHistory.assign(25, 1.0);
  for (int i = 0; i < 40; ++i) {
    EXPECT_DOUBLE_EQ(m.ComputeConvergenceNorm(), 0.0);
    EXPECT_DOUBLE_EQ(m.mConvergenceHistory.back(), 0.5);
  }
  // 40 equal values: settled.
  EXPECT_DOUBLE_EQ(m.ComputeConvergenceNorm(), 0.0);
  EXPECT_DOUBLE_EQ(m.mConvergenceHistory.back(), 0.0);
}

TEST(StepMeasuresTest, ScheduleMovesOnlyBelow0025) {
  TopoAlgrithomParams p;
  p.targetVolumeReductionInPercent = 20.0;
  p.safetyFactor = 3.0;
  p.volumeReductionLevels = {20.0, 40.0, 60.0};
  p.safetyFactorLevels = {3.0, 2.0, 1.5};
  AdvanceSchedule(p, 2.0, 0.025);
  EXPECT_EQ(p.targetVolumeReductionInPercent, 20.0);
  EXPECT_EQ(p.safetyFactor, 3.0);
  AdvanceSchedule(p, 2.0, 0.0249);
  EXPECT_EQ(p.targetVolumeReductionInPercent, 40.0);
  EXPECT_DOUBLE_EQ(p.targetVolume, 1.2);
  EXPECT_EQ(p.safetyFactor, 2.0);
  AdvanceSchedule(p, 2.0, 0.0);
  AdvanceSchedule(p, 2.0, 0.0);
  EXPECT_EQ(p.targetVolumeReductionInPercent, 60.0);
  EXPECT_EQ(p.safetyFactor, 1.5);
  // A single-entry list never moves.
  TopoAlgrithomParams single;
  single.targetVolumeReductionInPercent = 10.0;
  single.volumeReductionLevels = {50.0};
  single.safetyFactorLevels = {1.0};
  AdvanceSchedule(single, 1.0, 0.0);
  EXPECT_EQ(single.targetVolumeReductionInPercent, 10.0);
  EXPECT_EQ(single.safetyFactor, 2.0);
}

}  // namespace
