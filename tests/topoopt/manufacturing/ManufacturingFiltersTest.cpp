// The die-casting filters as the level-set step applies them: the settings
// the model derives from its parameters, the report in the run log, the
// corrected surface velocity, the filter fields on the result shape, the pause
// after a collapse and the thickness override of the volume control.
#include <gtest/gtest.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <cmath>
#include <regex>
#include <sstream>

#include "tests/topoopt/step/StepFixture.h"
#include "topoopt/manufacturing/FilterOperator.h"
#include "topoopt/step/LevelSetStep.h"
#include "topoopt/model/ManufacturingFilterSettings.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

using steptest::Api;
using steptest::BlockModel;
using steptest::BoxModel;

std::string Text(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// Puts a backslash before each regex metacharacter, so report text is matched literally: [0 0 1]
// becomes \[0 0 1\]. In the replacement, $& stands for the matched character.
std::string Escaped(const std::string& text) { return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); }

// A C-shaped section in millimetres: a lip over a flange, 1 mm voxels.
BlockModel MillimetreLip() {
  const double mm = 0.001;
  // Each box is given as its lower and then its upper corner. The web covers x from 3.25 to 6.25
  // mm, so beyond it flange and lip face each other across a gap 7 mm high, which is an undercut
  // when pulling along z.
  return BlockModel({{3.25 * mm, 3.25 * mm, 3.25 * mm, 18.75 * mm, 10.75 * mm, 6.25 * mm},
                     {3.25 * mm, 3.25 * mm, 6.25 * mm, 6.25 * mm, 10.75 * mm, 13.25 * mm},
                     {3.25 * mm, 3.25 * mm, 13.25 * mm, 18.75 * mm, 10.75 * mm, 16.25 * mm}},
                    {0, 0, 0, 22 * mm, 14 * mm, 20 * mm}, mm);
}

TEST(ManufacturingFiltersTest, SettingsFromTheParameters) {
  BlockModel lip = MillimetreLip();
  TopoOptModel& m = lip.model;
  const int triangles = Api()->GetCellCount(lip.Mesh());
  // Each row pairs requested values with those the filters must use. The draft angle is held
  // between 0 and 0.78539815. In the first row the maximum thickness drops from 0.05 to 0.02 and
  // the minimum rises from 0.0005 to 0.001. A minimum above the maximum is lowered to it, as 0.008
  // becomes 0.006 in the third row. Schemes 4 and 1 are carried out as 5 and 2.
  struct Case {
    int ejectScheme, actualEject;
    double draft, usedDraft;
    double maxT, usedMax, minT, usedMin;
    // Bits 1 and 2 stand for ejectability, 4 and 8 for thickness: 15 with both on, 12 when the
    // ejection scheme is 0.
    int bits;
  } cases[] = {
      {4, 5, 1.0, 0.78539815, 0.05, 0.02, 0.0005, 0.001, 15},
      {1, 2, 0.1, 0.1, 0.01, 0.01, 0.004, 0.004, 15},
      {3, 3, -0.2, 0.0, 0.006, 0.006, 0.008, 0.006, 15},
      {0, 0, 0.3, 0.3, 0.01, 0.01, 0.004, 0.004, 12},
  };
  for (const Case& c : cases) {
    m.mAdvectSpeedOnSurf.assign(static_cast<std::size_t>(triangles), 0.0);
    m.mParams.ejectScheme = c.ejectScheme;
    m.mParams.draftAngle = c.draft;
    m.mParams.openDirection = {0.0, 0.0, 1.0};
    m.mParams.thcknessControlScheme = 4;
    m.mParams.thicknessControlMax = c.maxT;
    m.mParams.thicknessControlMin = c.minT;
    m.ApplyManufacturingFilters();
    const ManufacturingFilterSettings& s = m.mFilterSettings;
    EXPECT_EQ(s.mEjectScheme, c.actualEject) << c.ejectScheme;
    EXPECT_DOUBLE_EQ(s.mDraftAngle, c.usedDraft) << c.ejectScheme;
    EXPECT_DOUBLE_EQ(s.mMaxThickness, c.usedMax) << c.ejectScheme;
    EXPECT_DOUBLE_EQ(s.mMinThickness, c.usedMin) << c.ejectScheme;
    EXPECT_EQ(s.mFilterFlags, c.bits) << c.ejectScheme;
    EXPECT_EQ(s.mThicknessScheme, 4);
    // The chain is gone once its fields are read back.
    EXPECT_EQ(s.mFilterChain, nullptr);
  }
}

TEST(ManufacturingFiltersTest, ReportCorrectedVelocityAndAugmentedShape) {
  BlockModel lip = MillimetreLip();
  TopoOptModel& m = lip.model;
  const int triangles = Api()->GetCellCount(lip.Mesh());
  // All speeds start at zero, so a nonzero one after the call can only come from the filters.
  m.mAdvectSpeedOnSurf.assign(static_cast<std::size_t>(triangles), 0.0);
  // As the facade creates it: the result shape under "OptimumShape".
  m.mKeepIterationShapes = false;
  m.mResultShapes["OptimumShape"] = m.mOptimizedShape;
  m.mParams.ejectScheme = 4;
  m.mParams.draftAngle = 1.0;
  m.mParams.openDirection = {0.0, 0.0, 1.0};
  m.mParams.thcknessControlScheme = 4;
  m.mParams.thicknessControlMax = 0.05;
  m.mParams.thicknessControlMin = 0.0005;
  m.mIteration = 0;
  m.ApplyManufacturingFilters();
  const ManufacturingFilterSettings& s = m.mFilterSettings;

  double maxChange = 0.0, minChange = 0.0, noDraft = 0.0, draft = 0.0;
  // The report prints these convergence measures, so they are recomputed from the histories. This
  // has to follow the call above; before it, the histories lack this iteration's entry.
  HistoryConverged(maxChange, m.gMaxThicknessFactorHistory, 0.01, 0.1);
  HistoryConverged(minChange, m.gMinThicknessFactorHistory, 0.01, 0.1);
  HistoryConverged(noDraft, m.gUndercutNoDraftHistory, 0.01, 1e-6);
  HistoryConverged(draft, m.gUndercutHistory, 0.01, 1e-4);
  const std::string number = R"(\d+\.\d{6})";
  // Escaped pieces must match literally, while the top and bottom triangle counts, undercut
  // averages and elapsed time are left to patterns. The report shows thicknesses in millimetres
  // after limiting, 0.0005 m giving 1 mm and 0.05 m giving 20 mm, but the draft as requested, 1
  // rather than 0.785.
  const std::string expected =
      Escaped("\n\tApplying injection molding filter:\n\t\tFilter type = 15"
              "\n\t\tThicknesses: Target min = 1 mm, max = 20 mm. Scheme = 4, actual scheme = 4"
              "\n\t\tEjectability: Draft = 1. Parting direction = [0 0 1]. Scheme = 4, actual scheme = 5"
              "\n\t\tFilter: \n\t\tEjectability filter " + std::to_string(m.mGrid.mCount) + " voxels\n" +
              std::to_string(Api()->GetPointCount(lip.Mesh())) + " surface nodes \n" +
              "Ejectability scheme: undercut depth, no biasing of the parting surface \n\n" +
              std::to_string(triangles) + " surface triangles\n") +
      R"(\d+ top triangles, \d+ bottom triangles \n)" + "Average hat over undercut: " + number +
      "  Average undercut: " + number + "\nWithout draft: average hat over undercut: " + number +
      "  Average undercut: " + number + "\n" +
      Escaped("\n\t\tThickness filter scheme 4; mAdvectSpeedOnSurf size: " + std::to_string(triangles) +
              "\n\t\tThickness factors: min = " + Text(s.mMinThicknessFactor) +
              ", max = " + Text(s.mMaxThicknessFactor) + "\n\t\tThickness constraint convergence: min = " +
              Text(minChange) + ", max = " + Text(maxChange) + "\n\t\tEjectability constraint convergence = " +
              Text(noDraft) + ", " + Text(draft) + "\n\t\tTime used for filtering: ") +
      R"([0-9.e+-]+ s)";
  // regex_match demands that the whole log fit, so additional output fails the test too.
  EXPECT_TRUE(std::regex_match(m.mRunLog, std::regex(expected))) << m.mRunLog;

  // The velocity is corrected and both filter fields sit on the result shape,
  // one value per point.
  int changed = 0;
  for (double v : m.mAdvectSpeedOnSurf) changed += v != 0.0;
  EXPECT_GT(changed, 0);
  vtkPolyData* shape = m.mResultShapes["OptimumShape"];
  for (const char* name : {"ThicknessesAugment", "EjectabilityAugment"}) {
    vtkDataArray* array = shape->GetPointData()->GetArray(name);
    ASSERT_NE(array, nullptr) << name;
    EXPECT_EQ(array->GetNumberOfTuples(), shape->GetNumberOfPoints()) << name;
    EXPECT_EQ(array->GetNumberOfComponents(), 1) << name;
  }
  EXPECT_EQ(m.gUndercutHistory.size(), 1u);
  EXPECT_EQ(m.gMaxThicknessFactorHistory.size(), 1u);
}

// After a collapse the advection interval is halved and the filters rest
// until it is back above 0.9 of its ceiling.
TEST(ManufacturingFiltersTest, FiltersPauseAfterACollapse) {
  BoxModel box;
  TopoOptModel& m = box.model;
  m.mVelocityBase = 0;
  m.mStressThreshold = 2.0;
  m.mCurrentFoS = 2.0;
  std::fill(m.mVonMisesStress.begin(), m.mVonMisesStress.end(), 0.25 * 5.85e8);
  // The speeds must exist before the shape is updated, and the volume taken next is the one the
  // update starts from.
  m.ComputeSurfaceVelocity();
  m.mStepVolume = m.ComputeVolume(m.mGrid);
  m.mParams.maxReductionRatioPerIter = 0.025;
  m.mParams.targetVolume = 0.0;
  m.mParams.ejectScheme = 3;
  m.mParams.openDirection = {0.0, 0.0, 1.0};
  // This is half of the 0.9 limit, so the filters must stay out of the first two updates and come
  // back in the third.
  m.mFilterInterval = 0.45 * m.mFilterIntervalMax;
  const std::string applied = "Applying injection molding filter";
  for (const bool expectApplied : {false, false, true}) {
    m.mRunLog.clear();
    int passes = 1;
    ASSERT_TRUE(m.UpdateShape(passes));
    EXPECT_EQ(m.mRunLog.find(applied) != std::string::npos, expectApplied) << m.mFilterInterval;
    m.mStepVolume = m.mCurrentVolume;
    m.ComputeSurfaceVelocity();
  }
}

TEST(ManufacturingFiltersTest, ThicknessControlOverridesTheVolumeControl) {
  TopoOptModel m;
  m.mGrid.Init(nullptr, 1, 1, 1, 0.01, static_cast<const double*>(nullptr));
  m.mVelocityBase = 0;
  m.mStressThreshold = 2.0;
  m.mCurrentFoS = 1.0;
  m.mStepVolume = 1.0;
  m.mVolumeStep = 0.02;
  m.mSurfaceArea = 10.0;
  m.mMeanSurfaceVelocity = 1.0 / (1.8 / 5.85e8);
  m.mParams.thcknessControlScheme = 4;
  m.mParams.maxReductionRatioPerIter = 0.03;
  // The maximum factor is settled at zero, which leaves the minimum factor as the one that can
  // trigger the override.
  m.gMaxThicknessFactorHistory.assign(11, 0.0);
  // Ten settled entries, then a jump: the minimum thickness is far from
  // reached and still moving.
  m.gMinThicknessFactorHistory.assign(10, 0.3);
  m.gMinThicknessFactorHistory.push_back(0.6);
  double r = 0.0;
  HistoryConverged(r, m.gMinThicknessFactorHistory, 0.01, 0.1);
  ASSERT_GT(r, 0.02);
  m.ControlVolume();
  // The largest reduction per iteration times the volume, scaled by how much the factor still
  // moves: r = 0.5 would give -0.015. The negative sign means removal.
  const double change = -(0.03 * 1.0 * r);
  EXPECT_DOUBLE_EQ(m.mTargetVolumeChange, change);
  std::ostringstream block;
  block << "\n\tVolume control overwritten by thickness control:\n\t\tMin thickness factor = " << 0.6
        << "\n\t\tMin thickness factor convergence = " << r << "\n\t\tCurrent volume = " << 1.0
        << "\n\t\tTarget change = " << change;
  EXPECT_NE(m.mRunLog.find(block.str()), std::string::npos) << m.mRunLog;

  // A small last factor, or ten entries only, leave the volume control alone.
  for (const auto& history : {std::vector<double>(10, 0.3), std::vector<double>{0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1,
                                                                                   0.1, 0.1, 0.1, 0.15}}) {
    // The first history has one entry too few; the second is long enough and has moved, but its
    // last factor of 0.15 is too small.
    m.mRunLog.clear();
    m.mStressThreshold = 2.0;
    m.gMinThicknessFactorHistory = history;
    m.ControlVolume();
    EXPECT_EQ(m.mRunLog.find("Volume control overwritten"), std::string::npos);
    // The plain volume control asks for +0.02 here, so the sign alone tells it from the override.
    EXPECT_DOUBLE_EQ(m.mTargetVolumeChange, 0.02);
  }
}

}  // namespace
