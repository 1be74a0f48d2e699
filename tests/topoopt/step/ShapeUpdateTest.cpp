#include "topoopt/step/ShapeUpdate.h"

#include <gtest/gtest.h>

#include <cmath>

#include "StepFixture.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

using steptest::BoxModel;

// The box model with a uniform von Mises field at the threshold's half.
void PrepareUpdate(TopoOptModel& m) {
  m.mVelocityBase = VelocityBase::kVonMisesStress;
  m.mStressThreshold = 2.0;
  m.mCurrentFoS = 2.0;
  std::fill(m.mVonMisesStress.begin(), m.mVonMisesStress.end(), 0.25 * 5.85e8);
  m.ComputeSurfaceVelocity();
}

TEST(ShapeUpdateTest, CollapseRollsBackAndRepeatsAtMost14Times) {
  for (bool filters : {false, true}) {
    BoxModel box;
    TopoOptModel& m = box.model;
    PrepareUpdate(m);
    // Any volume is a collapse against this step volume.
    m.mStepVolume = 1e6;
    m.mParams.targetVolume = 0.0;
    // Thickness scheme 2 makes the die-casting filters active without a chain.
    if (filters) m.mParams.thcknessControlScheme = 2;
    int passes = 1;
    EXPECT_TRUE(m.UpdateShape(passes));
    EXPECT_EQ(passes, kShapeUpdatePasses);
    // The advection step halves on every collapse while filters are active,
    // and is back at its ceiling otherwise.
    const double expected = filters ? 0.85 * std::pow(0.5, 14) : 0.85;
    EXPECT_NEAR(m.mFilterInterval, expected, 1e-15) << filters;
    // The last pass kept a real shape.
    EXPECT_GT(m.mCurrentVolume, 0.05);
    EXPECT_NE(m.mOptimizedShape, nullptr);
  }
}

// One update of the box model against step volume `stepVolume`, the whole
// target change beyond what one advection can remove, so that the update does
// not depend on the step volume; returns the passes it took.
int UpdateAgainstStepVolume(double stepVolume, double& volume) {
  BoxModel box;
  TopoOptModel& m = box.model;
  PrepareUpdate(m);
  m.mStepVolume = stepVolume;
  m.mVolumeStep = 1.0;
  m.mParams.targetVolume = 0.0;
  int passes = 1;
  EXPECT_TRUE(m.UpdateShape(passes));
  volume = m.mCurrentVolume;
  return passes;
}

TEST(ShapeUpdateTest, VolumeBelowATenthOfTheStepVolumeIsACollapse) {
  // The volume one update leaves, the step volume far above it but no pass
  // repeated.
  BoxModel box;
  TopoOptModel& m = box.model;
  PrepareUpdate(m);
  m.mStepVolume = 1.0;
  m.mVolumeStep = 1.0;
  m.mParams.targetVolume = 0.0;
  int passes = kShapeUpdatePasses;
  EXPECT_TRUE(m.UpdateShape(passes));
  const double left = m.mCurrentVolume;
  ASSERT_GT(left, 0.05);

  // Just above a tenth of the step volume the shape stands; just below, the
  // update rolls back and repeats with a slower front.
  double volume = 0.0;
  EXPECT_EQ(UpdateAgainstStepVolume(left / 0.101, volume), 1);
  EXPECT_EQ(volume, left);
  EXPECT_GT(UpdateAgainstStepVolume(left / 0.099, volume), 1);
}

TEST(ShapeUpdateTest, UpdateRemovesMaterialAndAdaptsTheStep) {
  BoxModel box;
  TopoOptModel& m = box.model;
  PrepareUpdate(m);
  m.mStepVolume = m.ComputeVolume(m.mGrid);
  m.mParams.maxReductionRatioPerIter = 0.025;
  m.mParams.targetVolume = 0.0;
  ASSERT_NEAR(m.mStepVolume, 0.125, 0.01);
  int passes = 1;
  EXPECT_TRUE(m.UpdateShape(passes));
  EXPECT_EQ(passes, 1);
  EXPECT_LT(m.mCurrentVolume, m.mStepVolume);
  EXPECT_GT(m.mCurrentVolume, 0.5 * m.mStepVolume);
  EXPECT_NE(m.mVolumeStep, 0.025);
}

}  // namespace
