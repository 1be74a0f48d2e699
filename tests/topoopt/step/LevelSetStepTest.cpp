/*
 * Runs one optimisation step on a box with almost no stress and checks that the step ends in the
 * "not loaded" error only after its log, histories and result shape have been written.
 */
#include "topoopt/step/LevelSetStep.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "StepFixture.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

using steptest::BoxModel;

TEST(LevelSetStepTest, UnloadedModelFailsAfterTheReportBlock) {
  BoxModel box;
  TopoOptModel& m = box.model;
  m.mVelocityBase = 0;
  m.mStressThreshold = 2.0;
  m.mCurrentFoS = 2.0;
  m.mReentryAllowed = true;
  // Current and initial volume are made equal, so the step starts with nothing removed.
  m.mStepVolume = m.ComputeVolume(m.mGrid);
  m.mInitialVolume = m.mStepVolume;
  // Half a pascal everywhere: the governing stress is below 1.
  std::fill(m.mVonMisesStress.begin(), m.mVonMisesStress.end(), 0.5);
  try {
    m.TopologyOptimize(0);
    FAIL() << "no error";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "ERROR(2015): Not loaded properly (Sum of loads ==> 0), objective failed");
  }
  // The step completed its report and histories before failing.
  EXPECT_NE(m.mRunLog.find("\n\tVolume change:  from "), std::string::npos);
  // Stresses are held in pascals and logged in megapascals: 0.5 Pa prints as 5e-07.
  EXPECT_NE(m.mRunLog.find("Max Von Mises Stress: 5e-07 MPa"), std::string::npos) << m.mRunLog;
  EXPECT_NE(m.mRunLog.find(" ***\n"), std::string::npos);
  EXPECT_EQ(m.mStrainEnergyHistory.size(), 1u);
  EXPECT_EQ(m.mVolumeHistory.size(), 1u);
  EXPECT_EQ(m.mConvergenceHistory.size(), 1u);
  EXPECT_FALSE(m.mReentryAllowed);
  // The counts add up to 1, so the shape is stored under exactly one of the two names.
  EXPECT_EQ(m.mResultShapes.count("OptimumShape") + m.mResultShapes.count("OptShape0000"), 1u);
}

}  // namespace
