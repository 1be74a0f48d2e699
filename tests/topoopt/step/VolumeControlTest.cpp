#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "StepFixture.h"
#include "MeshCommon/MeshLibApi.h"
#include "grid/GridField.h"
#include "topoopt/step/ShapeUpdate.h"
#include "topoopt/step/SurfaceVelocity.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

using steptest::BoxModel;

TEST(VolumeControlTest, SignedAdvectionSpeeds) {
  const double inputs[] = {0.0, 1.0, 2.0, -3.0, 0.5};
  const double speeds[] = {-0.85, 0.0, 0.85, 1.7, -0.425};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(SignedAdvectionSpeed(inputs[i], 1.0), speeds[i], 1e-15) << inputs[i];
  // A held-back triangle never recedes.
  EXPECT_EQ(SignedAdvectionSpeed(-0.1, 3.0), 0.0);
}

TEST(VolumeControlTest, AdvectionIsClampedAndConfinedToTheBand) {
  const std::vector<double> speeds = {0.2, 3.0, -3.0};
  EXPECT_DOUBLE_EQ(AdvectedValue(1.0, 0, speeds, 0.85), 0.8);
  EXPECT_DOUBLE_EQ(AdvectedValue(1.0, 1, speeds, 0.85), 1.0 - 0.85);
  EXPECT_DOUBLE_EQ(AdvectedValue(-1.0, 2, speeds, 0.85), -1.0 + 0.85);
  EXPECT_DOUBLE_EQ(AdvectedValue(1.0, 1, speeds, 0.425), 1.0 - 0.425);
  EXPECT_DOUBLE_EQ(AdvectedValue(2.9, 1, speeds, 0.85), 2.9);
  EXPECT_DOUBLE_EQ(AdvectedValue(-2.9, 1, speeds, 0.85), -2.9);
  EXPECT_DOUBLE_EQ(AdvectedValue(2.89, 0, speeds, 0.85), 2.69);
  // No source triangle, or one beyond the speeds: no move.
  EXPECT_DOUBLE_EQ(AdvectedValue(1.0, -1, speeds, 0.85), 1.0);
  EXPECT_DOUBLE_EQ(AdvectedValue(1.0, 3, speeds, 0.85), 1.0);
}

TEST(VolumeControlTest, OneSymmetryPlaneGivesTheMeanOfAValueAndItsMirror) {
  // A field that is not symmetric about the plane x = 4.
  std::vector<std::uint8_t> flags(10 * 6 * 6, 255);
  MeshGrid grid(flags.data(), 10, 6, 6, 1.0, 0.0, 0.0, 0.0);
  std::vector<double> phi(flags.size());
  for (int i = 0; i < grid.mCount; ++i) phi[i] = 0.25 * (i % 10) - 0.5;
  const std::vector<double> before = phi;
  SymmetrizeLevelSet(phi.data(), before, grid, {{1.0, 0.0, 0.0, -4.0}});
  const int at = [&](int x) { return x + 10 * (2 + 6 * 2); }(3);
  // x = 3 mirrors to x = 5: (0.25 + 0.75) / 2.
  EXPECT_DOUBLE_EQ(phi[at], 0.5);
  // The plane's own voxels keep their value; the zero level moves to the plane.
  EXPECT_DOUBLE_EQ(phi[at + 1], before[at + 1]);
  // A normal of any length mirrors in the same plane.
  std::vector<double> scaled = before;
  SymmetrizeLevelSet(scaled.data(), before, grid, {{2.0, 0.0, 0.0, -8.0}});
  EXPECT_DOUBLE_EQ(scaled[at], 0.5);
  // Voxels 2.9 or more from the zero level stay as they were.
  std::vector<double> far(flags.size(), 3.0);
  SymmetrizeLevelSet(far.data(), far, grid, {{1.0, 0.0, 0.0, -4.0}});
  EXPECT_EQ(far, std::vector<double>(flags.size(), 3.0));
}

TEST(VolumeControlTest, VolumeStepAdaptation) {
  struct Case {
    double achieved;
    double expected;
    VolumeStepAction action;
    bool hold;  // the step held after a regrowth
  };
  const double wanted = 1.0, maxRatio = 0.05, start = 0.04;
  const Case cases[] = {
      {0.95, 0.8 * start + 0.2 * maxRatio, VolumeStepAction::kDone, false},  // within 10 %: relax
      {0.8, 1.1 * start, VolumeStepAction::kDone, false},                    // too little
      {-0.3, 1.25 * start, VolumeStepAction::kDone, false},                  // grew
      {2.0, 0.5 * start, VolumeStepAction::kOvershoot, false},               // too much: shrink, may repeat
      {5.0, 0.2 * maxRatio, VolumeStepAction::kDone, false},                 // shrink below the floor
      {-0.3, start, VolumeStepAction::kDone, true},                          // grew: the step stays
      {0.0, 1.1 * start, VolumeStepAction::kDone, true},                     // nothing removed is no growth
      {0.8, 1.1 * start, VolumeStepAction::kDone, true},
      {2.0, 0.5 * start, VolumeStepAction::kOvershoot, true},
  };
  for (const Case& c : cases) {
    double step = start;
    EXPECT_EQ(AdaptVolumeStep(step, wanted, c.achieved, maxRatio, c.hold), c.action) << c.achieved;
    EXPECT_NEAR(step, c.expected, 1e-15) << c.achieved << (c.hold ? " held" : "");
  }
  double step = 0.095;
  AdaptVolumeStep(step, wanted, -1.0, maxRatio);
  EXPECT_EQ(step, 0.1);
}

TEST(VolumeControlTest, ControlVolumeScalesToTheWantedChange) {
  TopoOptModel m;
  m.mGrid.Init(nullptr, 1, 1, 1, 0.01, static_cast<const double*>(nullptr));
  m.mVelocityBase = 0;
  m.mStressThreshold = 2.0;
  m.mCurrentFoS = 1.0;
  m.mStepVolume = 1.0;
  m.mVolumeStep = 0.02;
  m.mSurfaceArea = 10.0;
  m.mMeanSurfaceVelocity = 1.0 / (1.8 / 5.85e8);  // at the threshold 1.8
  const double s = m.ControlVolume();
  // A = 0.02 < T N = 10 x (1 - 1) x 0.01 is false: the threshold is 0.9 e.
  EXPECT_DOUBLE_EQ(m.mStressThreshold, 1.8);
  EXPECT_DOUBLE_EQ(s, 1.8 / 5.85e8);
  EXPECT_DOUBLE_EQ(m.mTargetVolumeChange, 0.02);
  // A mean below the threshold: s is chosen so that the front removes A.
  m.mStressThreshold = 2.0;
  m.mMeanSurfaceVelocity = 0.5 / (1.8 / 5.85e8);
  const double scaled = m.ControlVolume();
  EXPECT_NEAR(scaled, (1.0 - 0.02 / (10.0 * 0.01)) / m.mMeanSurfaceVelocity, 1e-20);
  EXPECT_NEAR(m.mStressThreshold, scaled * 5.85e8, 1e-9);
  // Near the target the change is limited to what remains.
  m.mNearTarget = true;
  m.mParams.targetVolume = 0.99;
  m.mParams.maxReductionRatioPerIter = 0.02;
  m.ControlVolume();
  EXPECT_NEAR(m.mTargetVolumeChange, 0.01, 1e-15);
}

TEST(VolumeControlTest, RemovalApproachesTheVolumeOfTheLastFailure) {
  // The record: each analysed shape (volume, actual safety factor) against
  // the target 2, then the target 1.5 of a schedule.
  TopoOptModel m;
  m.mParams.safetyFactor = 2.0;
  const struct {
    double volume, fos, target;
    double lastMeeting, floor;
  } steps[] = {
      {1.0, 1.5, 2.0, 0.0, 0.0},    // failing before any shape met: no floor
      {1.0, 2.5, 2.0, 1.0, 0.0},    // meets
      {0.9, 1.5, 2.0, 1.0, 0.0},    // fails
      {0.85, 1.4, 2.0, 1.0, 0.0},   // fails again, removed on: no rebound yet
      {0.95, 2.2, 2.0, 0.95, 0.0},  // grew back: the first rebound sets no floor
      {0.9, 1.9, 2.0, 0.95, 0.0},   // fails
      {1.1, 2.2, 2.0, 1.1, 0.95},   // the second rebound: the last meeting volume before it
      {1.05, 1.9, 2.0, 1.1, 0.95},  // fails
      {1.08, 2.1, 2.0, 1.08, 1.1},  // rebounds: the floor rises
      {1.0, 1.9, 2.0, 1.08, 1.1},   // fails
      {0.95, 2.1, 2.0, 0.95, 1.1},  // removed on through it: no rebound
      {0.8, 1.9, 1.5, 0.8, 0.0},    // a new target starts the record over
      {0.7, 1.4, 1.5, 0.8, 0.0},    // fails
      {0.75, 1.6, 1.5, 0.75, 0.0},  // its first rebound sets no floor
  };
  for (const auto& c : steps) {
    m.mParams.safetyFactor = c.target;
    m.mStepVolume = c.volume;
    m.mActualFoS = c.fos;
    m.RecordTargetMet();
    EXPECT_EQ(m.mLastMeetingVolume, c.lastMeeting) << c.volume << " " << c.fos;
    EXPECT_EQ(m.mRemovalFloorVolume, c.floor) << c.volume << " " << c.fos;
  }

  // The removal asked for: a volume step of 0.02, or the way to the floor.
  const struct {
    bool rule;
    double floor;
    double change;
  } cases[] = {
      {false, 0.99, 0.02},  // classic: the full step
      {true, 0.0, 0.02},    // no step has failed
      {true, 0.9, 0.02},    // the floor is far
      {true, 0.99, 0.01},   // the way to it
      {true, 1.01, 0.0},    // at or under it: nothing
  };
  for (const auto& c : cases) {
    TopoOptModel v;
    v.mGrid.Init(nullptr, 1, 1, 1, 0.01, static_cast<const double*>(nullptr));
    v.mVelocityBase = 0;
    v.mConvergenceRules.holdAboveFailure = c.rule;
    v.mRemovalFloorVolume = c.floor;
    v.mStressThreshold = 2.0;
    v.mCurrentFoS = 1.0;
    v.mStepVolume = 1.0;
    v.mVolumeStep = 0.02;
    v.mSurfaceArea = 10.0;
    v.mMeanSurfaceVelocity = 0.5 / (1.8 / 5.85e8);  // the natural front removes 0.05
    const double s = v.ControlVolume();
    EXPECT_NEAR(v.mTargetVolumeChange, c.change, 1e-15) << c.rule << " " << c.floor;
    // The front is scaled to remove exactly that.
    EXPECT_NEAR((1.0 - s * v.mMeanSurfaceVelocity) * 0.01 * 10.0, c.change, 1e-12) << c.rule << " " << c.floor;
  }
}

TEST(VolumeControlTest, RisingControlVolumeStopsAtItsBound) {
  // Growth wanted from a surface far above the threshold: every pass raises
  // the threshold by a third, so only the bound ends the repetition.
  BoxModel box;
  TopoOptModel& m = box.model;
  m.mVelocityBase = 0;
  m.mStressThreshold = 2.0;
  m.mCurrentFoS = 1.0;
  std::fill(m.mVonMisesStress.begin(), m.mVonMisesStress.end(), 1e9);
  m.ComputeSurfaceVelocity();
  m.mStepVolume = 1.0;
  const double h = m.mGrid.mH;
  m.mVolumeStep = -m.mSurfaceArea * h;  // A = -T h: factor (1 + 1) / 1.5
  m.ControlVolume();
  ASSERT_TRUE(std::isfinite(m.mStressThreshold));
  // Pass 1 uses the velocity at threshold 2, every later pass the capped
  // velocity of the previous threshold: 49 further factors of 4/3.
  EXPECT_NEAR(std::log(m.mStressThreshold / 2.0) / std::log(4.0 / 3.0), kVolumeControlPasses, 1e-6);
}

TEST(VolumeControlTest, AfterTheFirstUpdateOneControlAtMostDoublesTheThreshold) {
  // The saturated surface above, once a first update has calibrated the
  // threshold: the passes go 2, 8/3, 32/9 and stop at twice the threshold
  // the update started from instead of going on to 128/27 and beyond, or at
  // the working factor where that is higher. The scale returned for the
  // speeds is the one of the threshold kept.
  const struct {
    double workingFactor, threshold;
  } cases[] = {{1.0, 4.0}, {5.0, 5.0}};
  for (const auto& c : cases) {
    BoxModel box;
    TopoOptModel& m = box.model;
    m.mVelocityBase = 0;
    m.mStressThreshold = 2.0;
    m.mCurrentFoS = c.workingFactor;
    m.mThresholdCalibrated = true;
    std::fill(m.mVonMisesStress.begin(), m.mVonMisesStress.end(), 1e9);
    m.ComputeSurfaceVelocity();
    m.mStepVolume = 1.0;
    m.mVolumeStep = -m.mSurfaceArea * m.mGrid.mH;
    const double s = m.ControlVolume();
    EXPECT_DOUBLE_EQ(m.mStressThreshold, c.threshold) << c.workingFactor;
    EXPECT_DOUBLE_EQ(s, NormalisationScale(m)) << c.workingFactor;
  }
}

TEST(VolumeControlTest, FieldPercentileSkipsNegligibleValues) {
  TopoOptModel m;
  EXPECT_EQ(m.FieldPercentile(0.5), 0.0);
  m.mVonMisesStress = {0.0, 5.0, 1e-39, 1.0, 4.0, 2.0, 3.0, -1.0};
  EXPECT_EQ(m.FieldPercentile(0.0), 1.0);
  EXPECT_EQ(m.FieldPercentile(0.5), 3.0);
  EXPECT_EQ(m.FieldPercentile(0.99), 5.0);
}

TEST(VolumeControlTest, AdvectionMovesTheRealLevelSetNearItsSurfaceOnly) {
  BoxModel box;
  TopoOptModel& m = box.model;
  const std::vector<double> before(box.Values(), box.Values() + m.mGrid.mCount);
  m.mAdvectSpeedOnSurf.assign(static_cast<std::size_t>(box.TriangleCount()), 0.3);
  m.RegularizeLevelSet();
  const double* after = box.Values();
  int moved = 0;
  for (int i = 0; i < m.mGrid.mCount; ++i) {
    if (std::fabs(before[i]) < 1.0 && after[i] < before[i] - 0.2) ++moved;
  }
  // Material grows: values near the surface fall by about the speed.
  EXPECT_GT(moved, 100);
}

TEST(VolumeControlTest, AdvectionKeepsTheSpeedOfEveryVoxel) {
  // Speeds of both signs, some beyond the step: every voxel's recorded speed is
  // exactly what the advection took off its value, clamped to the step, and 0
  // where the voxel is out of the band or has no source triangle.
  BoxModel box;
  TopoOptModel& m = box.model;
  const int count = m.mGrid.mCount;
  const std::vector<double> before(box.Values(), box.Values() + count);
  const int triangles = box.TriangleCount();
  const double table[] = {0.3, -0.6, 2.0, -2.0, 0.0};
  for (int t = 0; t < triangles; ++t) m.mAdvectSpeedOnSurf.push_back(table[t % 5]);
  const double step = std::min(m.mFilterInterval, m.mFilterIntervalMax);
  ASSERT_GT(step, 0.0);
  ASSERT_LT(step, 2.0);
  m.mAdvectSpeed = {7.0};  // an earlier step's field on another grid is replaced
  m.RegularizeLevelSet();
  ASSERT_EQ(m.mAdvectSpeed.size(), static_cast<std::size_t>(count));
  int growing = 0, receding = 0, clamped = 0;
  for (int i = 0; i < count; ++i) {
    const int source = GetMeshLibApi()->GetVoxelSourceId(box.Surface(), i);
    const double expected = before[i] - AdvectedValue(before[i], source, m.mAdvectSpeedOnSurf, step);
    EXPECT_EQ(m.mAdvectSpeed[i], expected) << i;
    if (std::fabs(before[i]) >= 2.9 || source < 0) {
      EXPECT_EQ(m.mAdvectSpeed[i], 0.0) << i;
    }
    if (expected > 0.0) ++growing;
    if (expected < 0.0) ++receding;
    if (std::fabs(expected) == step) ++clamped;
  }
  EXPECT_GT(growing, 0);
  EXPECT_GT(receding, 0);
  EXPECT_GT(clamped, 0);
}

TEST(VolumeControlTest, MultiAxisMillingHoldsTheVoxelsTheToolCannotReach) {
  // Without speeds only the smoothing changes the level set; it lets every
  // surface creep outwards by a fraction of a voxel. Under three-axis milling
  // the voxels with factor 0 keep their values; the others are smoothed.
  for (const bool milling : {false, true}) {
    BoxModel box;
    TopoOptModel& m = box.model;
    const int count = m.mGrid.mCount;
    const std::vector<double> before(box.Values(), box.Values() + count);
    m.mAdvectSpeedOnSurf.assign(static_cast<std::size_t>(box.TriangleCount()), 0.0);
    m.mParams.millingEnabled = milling;
    m.mParams.millingType = 1;
    // Free only in the upper half of the box.
    m.mMillingGrid.mFactors.assign(static_cast<std::size_t>(count), 0.0);
    for (int i = 0; i < count; ++i) {
      double c[3];
      m.mGrid.CornerOfIndex(i, c);
      if (c[2] > 0.5) m.mMillingGrid.mFactors[static_cast<std::size_t>(i)] = 1.0;
    }
    m.RegularizeLevelSet();
    const double* after = box.Values();
    int heldChanged = 0, freeChanged = 0;
    for (int i = 0; i < count; ++i) {
      if (after[i] == before[static_cast<std::size_t>(i)]) continue;
      if (m.mMillingGrid.mFactors[static_cast<std::size_t>(i)] == 0.0) {
        ++heldChanged;
      } else {
        ++freeChanged;
      }
    }
    EXPECT_GT(freeChanged, 100) << milling;
    if (milling) {
      EXPECT_EQ(heldChanged, 0);
    } else {
      EXPECT_GT(heldChanged, 100);
    }
  }
}

}  // namespace
