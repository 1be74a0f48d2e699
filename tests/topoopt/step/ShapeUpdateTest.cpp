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

// One update of the box model from its own volume towards `targetFraction` of it, at
// most `maxRatio` of the volume per step; the step adapts to what the update
// removed against the wanted change, the lesser of the way to the target and
// the ceiling per step.
void ExpectStepAdaptedToTheWantedChange(double targetFraction, double maxRatio) {
  BoxModel box;
  TopoOptModel& m = box.model;
  PrepareUpdate(m);
  m.mStepVolume = m.ComputeVolume(m.mGrid);
  m.mParams.maxReductionRatioPerIter = maxRatio;
  m.mParams.targetVolume = targetFraction * m.mStepVolume;
  ASSERT_NEAR(m.mStepVolume, 0.125, 0.01);
  const double start = m.mVolumeStep;
  int passes = 1;
  EXPECT_TRUE(m.UpdateShape(passes));
  EXPECT_EQ(passes, 1);
  EXPECT_LT(m.mCurrentVolume, m.mStepVolume);
  EXPECT_GT(m.mCurrentVolume, 0.5 * m.mStepVolume);
  const double toTarget = m.mStepVolume - m.mParams.targetVolume;
  const double ceiling = maxRatio * m.mStepVolume;
  const double wanted = toTarget < ceiling ? toTarget : ceiling;
  double expected = start;
  AdaptVolumeStep(expected, wanted, m.mStepVolume - m.mCurrentVolume, maxRatio);
  EXPECT_DOUBLE_EQ(m.mVolumeStep, expected) << "target " << targetFraction << " ratio " << maxRatio;
  // Neither bound alone gives that step.
  for (double other : {toTarget, ceiling}) {
    if (other == wanted) continue;
    double step = start;
    AdaptVolumeStep(step, other, m.mStepVolume - m.mCurrentVolume, maxRatio);
    EXPECT_NE(step, expected) << "the step does not tell the bounds apart";
  }
}

TEST(ShapeUpdateTest, UpdateRemovesMaterialAndAdaptsTheStep) {
  // One update removes about 0.3 % of the box. Far from the target the
  // ceiling per step (0.2 %) bounds the wanted change; 0.2 % short of the
  // target, the way left does, below a ceiling of 2.5 %. Either way the update
  // overshoots the wanted change, where the other bound would call it short.
  ExpectStepAdaptedToTheWantedChange(0.0, 0.002);
  ExpectStepAdaptedToTheWantedChange(0.998, 0.025);
}

}  // namespace
