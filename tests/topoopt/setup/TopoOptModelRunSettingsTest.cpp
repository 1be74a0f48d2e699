/*
 * Checks how one call of SetRunSettings writes its report to the run log, stores the arguments in
 * the model, and then limits the volume reduction by the keep-in volume. The order matters,
 * because a refused keep-in volume leaves the report and the stored values behind but skips the
 * final step. Whether a call counts as the first or a later one depends on the model's result
 * shapes. The level lists and the keep-in limit are also tested on their own.
 */
#include <gtest/gtest.h>
#include <vtkPolyData.h>

#include <string>
#include <vector>

#include "topoopt/model/TopoOptModel.h"

namespace {

// The arguments of one call, as the facade passes them on the first iteration.
struct Settings {
  std::int32_t runSetting = 0;
  double safetyFactor = 2.0;
  bool useGpu = false;
  bool multiGrid = true;
  // Selects the quantity behind the surface velocity; the expected logs show 1 as strain energy, 2
  // as distortion energy and 3 as von Mises stress.
  std::int32_t basis = 1;
  // Reduction in percent of the initial volume: 50 of 2.0 leaves a target of 1.0.
  double percent = 50.0;
  // A fraction, unlike the percentage above; the log prints 0.025 as 2.5%.
  double maxReduction = 0.025;
  bool additive = false;
  bool thicknessByVoxelizer = false;
  double overhang = 45.0;
  double minThickness = 0.003;
  std::array<double, 3> build{0.0, 0.0, 1.0};
  double draft = 1.0;
  std::array<double, 3> open{0.0, 1.0, 0.0};
  // Lengths are in metres and the log prints millimetres: 0.02 becomes 20 mm.
  double maxThickness = 0.02;
  double minThicknessControl = 0.004;
  std::int32_t eject = 0;
  std::int32_t thicknessScheme = 0;
  // Used in the log only with the GPU on: -1 asks for the most powerful one, while 0 and 3 are
  // reported as forced devices.
  std::int32_t device = 0;

  // The arguments go by position, and neighbouring numbers and flags convert into each other
  // silently, so this order must follow the declaration exactly.
  void Apply(TopoOptModel& m) const {
    m.SetRunSettings(runSetting, safetyFactor, useGpu, multiGrid, basis, percent, maxReduction, additive,
                     thicknessByVoxelizer, overhang, minThickness, build, draft, open, maxThickness,
                     minThicknessControl, eject, thicknessScheme, device);
  }
};

// A model that already has a result shape: its calls report only changes.
void MarkLater(TopoOptModel& m) { m.mResultShapes["OptimumShape"] = nullptr; }

TEST(SetRunSettings, FirstReportWithGpuAndMultigrid) {
  TopoOptModel m;
  m.mInitialVolume = 2.0;
  Settings s;
  s.useGpu = true;
  s.device = -1;
  s.Apply(m);
  EXPECT_EQ(
      m.mRunLog.rfind(
          "\n    Solver Options:  Multi Grid is on,  Using GPU is on,  Choosing most powerful GPU, ", 0),
      0u)
      << m.mRunLog;
  // Additive manufacturing off and both schemes 0: none of their lines.
  for (const char* absent : {"Additive", "Ejectability", "Thickness control", "Milling"})
    EXPECT_EQ(m.mRunLog.find(absent), std::string::npos) << absent;
  EXPECT_NE(m.mRunLog.find("\n    Max volume change ratio 2.5%"), std::string::npos);
  // The velocity line closes the report; 71 is its length with both line breaks.
  EXPECT_EQ(m.mRunLog.substr(m.mRunLog.size() - 71),
            "\n    Surface deforming velocity is calculated based on *Strain Energy*\n");

  // A forced device is named.
  TopoOptModel forced;
  s.device = 3;
  s.Apply(forced);
  EXPECT_EQ(forced.mRunLog.rfind(
                "\n    Solver Options:  Multi Grid is on,  Using GPU is on,  Forcing GPU device 3, ", 0),
            0u);
}

// Compares the whole log, so the order of the lines is fixed too. With multigrid and GPU both off,
// the solver line keeps only its heading. The milling type is printed as its number, and the tool
// sizes appear as given, in voxels.
TEST(SetRunSettings, FirstReportOfTheManufacturingSettings) {
  TopoOptModel m;
  m.mParams.millingEnabled = true;
  m.mParams.millingType = MillingType::kThreeAxis;
  m.mParams.millingToolTipRadius = 1.5;
  m.mParams.millingToolHeadRadius = 3;
  m.mParams.millingToolLength = 20;
  Settings s;
  s.multiGrid = false;
  s.additive = true;
  s.thicknessByVoxelizer = true;
  s.eject = 1;
  s.thicknessScheme = 2;
  s.basis = 3;
  s.maxReduction = 0.05;
  s.Apply(m);
  EXPECT_EQ(m.mRunLog,
            "\n    Solver Options: "
            "\n Additive constraints is on and Thickness is calculated using Voxelizer"
            "\n    Ejectability is on"
            "\n    Thickness control is on: scheme = 2, min = 4 mm, max = 20 mm"
            "\n Milling constraints is on\n Milling Type =1"
            "\n Milling tool dimensions in voxel size(tool, head, length) = (1.5,3,20)"
            "\n    Max volume change ratio 5%"
            "\n    Surface deforming velocity is calculated based on *VonMises Stress*\n");
}

TEST(SetRunSettings, LaterCallsReportOnlyChanges) {
  struct Case {
    const char* name;
    void (*change)(Settings&);
    std::string appended;
  };
  const Case cases[] = {
      {"nothing", [](Settings&) {}, ""},
      {"basis", [](Settings& s) { s.basis = 2; },
       "\n\n ********   Surface deforming velocity is now calculated based on *Distortion Energy*\n"},
      {"gpu", [](Settings& s) { s.useGpu = true; },
       "\n    Solver Options:  Multi Grid is on,  Using GPU is on,  Forcing GPU device 0, "},
      {"additive on", [](Settings& s) { s.additive = true; }, "\n Additive constraints is on"},
      {"schemes", [](Settings& s) { s.eject = 1; }, "\n    Ejectability is on"},
      {"reduction", [](Settings& s) { s.maxReduction = 0.01; }, "\n    Max volume change ratio 1%"},
  };
  // Each case starts from a fresh model and fresh settings, so one change cannot leak into the
  // next. The first Apply gives the state to compare with, and only text added after it is
  // checked.
  for (const Case& c : cases) {
    TopoOptModel m;
    m.mInitialVolume = 2.0;
    Settings s;
    s.Apply(m);
    // Must come after the first Apply: an entry in the result shapes, even a null one, turns the
    // next call into a later one.
    MarkLater(m);
    const std::string before = m.mRunLog;
    c.change(s);
    s.Apply(m);
    EXPECT_EQ(m.mRunLog.substr(before.size()), c.appended) << c.name;
  }
  // Switching off is reported on a later call only.
  TopoOptModel m;
  Settings s;
  s.additive = true;
  s.eject = 2;
  s.thicknessScheme = 1;
  s.Apply(m);
  MarkLater(m);
  const std::string before = m.mRunLog;
  // All three were on in the first call, so each must now report its end. A first call with them
  // off stays silent, as the earlier test shows.
  s.additive = false;
  s.eject = 0;
  s.thicknessScheme = 0;
  s.Apply(m);
  EXPECT_EQ(m.mRunLog.substr(before.size()),
            "\n Additive constraints is off\n    Ejectability is off\n    Thickness control is off");
}

TEST(SetRunSettings, StoresTheSettings) {
  TopoOptModel m;
  m.mInitialVolume = 2.0;
  // Starting values that differ from the expected 1 and 8, so that the test sees both being
  // overwritten by the call.
  m.mParams.SolverType = 2;
  m.mParams.SmoothType = 16;
  Settings s;
  s.runSetting = 7;
  s.safetyFactor = 1.5;
  s.basis = 2;
  s.eject = 1;
  s.thicknessScheme = 2;
  s.device = 4;
  s.Apply(m);
  const TopoAlgrithomParams& p = m.mParams;
  EXPECT_EQ(p.targetVolume, 1.0);  // 50 % of 2.0, untouched by the keep-in check
  EXPECT_EQ(p.targetVolumeReductionInPercent, 50.0);
  EXPECT_EQ(p.SolverType, 1);
  EXPECT_EQ(p.SmoothType, 8);
  // The one argument 7 lands in two places, the model and its parameters.
  EXPECT_EQ(m.mRunSettingsArg, 7);
  EXPECT_EQ(p.noTopoOptRuns, 7);
  EXPECT_EQ(p.safetyFactor, 1.5);
  EXPECT_EQ(p.GPUdeviceId, 4);
  EXPECT_EQ(p.maxOverhangAngleDeg, 45.0);
  EXPECT_EQ(p.minThickness, 0.003);
  EXPECT_EQ(p.makeDirection, (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(p.openDirection, (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(p.draftAngle, 1.0);
  EXPECT_EQ(p.thicknessControlMax, 0.02);
  EXPECT_EQ(p.thicknessControlMin, 0.004);
  EXPECT_EQ(p.ejectScheme, 1);
  EXPECT_EQ(p.thcknessControlScheme, 2);
  // Both lists were empty and receive the asked value as their single level.
  EXPECT_EQ(p.volumeReductionLevels, (std::vector<double>{50.0}));
  EXPECT_EQ(p.safetyFactorLevels, (std::vector<double>{1.5}));
  EXPECT_EQ(m.mVelocityBase, 2);
  EXPECT_EQ(m.mVolumeStep, 0.025);
  // The safety factor also serves as stress threshold and as current factor, so all of these must
  // move together.
  EXPECT_EQ(m.mStressThreshold, 1.5);
  EXPECT_EQ(m.mCurrentFoS, 1.5);
  EXPECT_TRUE(m.mReentryAllowed);
}

TEST(SetRunSettings, KeepInCheckComesAfterReportAndStores) {
  // A keep-in limit below the asked reduction lowers it after the store.
  TopoOptModel limited;
  limited.mInitialVolume = 2.0;
  limited.mKeepInVolume = 1.2;  // limit (2 - 1.2) x 95 / 2 = 38 %
  Settings s;
  s.Apply(limited);
  EXPECT_DOUBLE_EQ(limited.mParams.targetVolumeReductionInPercent, 38.0);
  // The target follows the lowered reduction: 0.62 x 2.0 = 1.24 instead of the 1.0 first stored.
  EXPECT_DOUBLE_EQ(limited.mParams.targetVolume, (1 - 0.38) * 2.0);
  EXPECT_EQ(limited.mParams.volumeReductionLevels.size(), 1u);
  EXPECT_DOUBLE_EQ(limited.mParams.volumeReductionLevels[0], 38.0);

  TopoOptModel m;
  m.mInitialVolume = 2.0;
  m.mKeepInVolume = 3.0;
  // Differs from the model's initial velocity base of 1, so the check at the end can tell that the
  // last step did not run.
  s.basis = 2;
  s.safetyFactor = 3.0;
  try {
    s.Apply(m);
    FAIL() << "no error";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "ERROR(2013): keep in volume exceeds initial volume");
  }
  EXPECT_NE(m.mRunLog.find("Solver Options"), std::string::npos);
  // Nothing is rolled back on the error: the values stored before the check stay, including the
  // target from the unlimited 50 %.
  EXPECT_EQ(m.mParams.safetyFactor, 3.0);
  EXPECT_EQ(m.mParams.targetVolume, 1.0);
  EXPECT_EQ(m.mParams.SolverType, 1);
  EXPECT_EQ(m.mParams.volumeReductionLevels, (std::vector<double>{50.0}));
  EXPECT_EQ(m.mParams.safetyFactorLevels, (std::vector<double>{3.0}));
  // The last step is not reached.
  EXPECT_EQ(m.mVelocityBase, 1);
  EXPECT_EQ(m.mStressThreshold, 0.0);
  EXPECT_FALSE(m.mReentryAllowed);
}

// Reductions are kept ascending and safety factors descending. A value close to a listed one is
// dropped, as is one too small to start an empty list.
TEST(LevelLists, OrderedInsertsWithoutNearDuplicates) {
  struct Case {
    std::vector<double> before;
    double value;
    std::vector<double> after;
  };
  // 5 does not enter an empty list and 120 is cut to 99. 50.04 lies only 0.04 from 50 and counts
  // as a duplicate, while 30 goes between 20 and 40.
  const Case reductions[] = {
      {{}, 5.0, {}},
      {{}, 120.0, {99.0}},
      {{50.0}, 50.0, {50.0}},
      {{20, 40}, 30, {20, 30, 40}},
      {{20, 40}, 60, {20, 40, 60}},
      {{20, 40}, 10, {10, 20, 40}},
      {{50.0}, 50.04, {50.0}},
  };
  for (const Case& c : reductions) {
    TopoAlgrithomParams p;
    p.volumeReductionLevels = c.before;
    p.AddVolumeReductionLevel(c.value);
    EXPECT_EQ(p.volumeReductionLevels, c.after) << c.value;
  }
  // 1.5 goes between 2.0 and 1.2. 2.01 is too near 2.0 to be added; 0.9 is dropped, whereas 1.0 is
  // still accepted.
  const Case factors[] = {
      {{2.0, 1.2}, 1.5, {2.0, 1.5, 1.2}}, {{2.0}, 2.01, {2.0}},     {{}, 0.9, {}},
      {{2.0}, 3.0, {3.0, 2.0}},           {{2.0}, 1.0, {2.0, 1.0}},
  };
  for (const Case& c : factors) {
    TopoAlgrithomParams p;
    p.safetyFactorLevels = c.before;
    p.AddSafetyFactorLevel(c.value);
    EXPECT_EQ(p.safetyFactorLevels, c.after) << c.value;
  }
}

TEST(CheckKeepInVolume, LimitsTheReductionSchedule) {
  struct Case {
    double keep;
    std::vector<double> before;
    std::vector<double> after;
    double percent;
  };
  // V0 = 100: keep 100 - 45 x 100 / 95 gives the limit 45 %.
  const double keep45 = 100.0 - 45.0 * 100.0 / 95.0;
  // In the first case 10 and 30 stay, and 60 and 90 give way to a single 45. In the second no
  // level exceeds the limit, so the list stays, yet the target percentage is still 45. An empty
  // list receives the limit itself, at most 95 when nothing must be kept.
  const Case cases[] = {
      {keep45, {10, 30, 60, 90}, {10, 30, 45}, 45},
      {keep45, {10, 30}, {10, 30}, 45},
      {0.0, {}, {95}, 95},
      {100.0, {}, {0}, 0},  // keep-in volume equal to the initial volume: limit 0 %, no error
  };
  for (const Case& c : cases) {
    TopoOptModel m;
    m.mInitialVolume = 100.0;
    m.mKeepInVolume = c.keep;
    m.mParams.volumeReductionLevels = c.before;
    m.CheckKeepInVolume();
    // Stops here on a wrong size, since the loop below indexes the model's list by the expected
    // length.
    ASSERT_EQ(m.mParams.volumeReductionLevels.size(), c.after.size()) << c.keep;
    for (std::size_t i = 0; i < c.after.size(); ++i)
      EXPECT_NEAR(m.mParams.volumeReductionLevels[i], c.after[i], 1e-9) << c.keep;
    EXPECT_NEAR(m.mParams.targetVolumeReductionInPercent, c.percent, 1e-9);
    // For the limit of 45 % the target is 0.55 x 100 = 55, also where the last listed level is
    // only 30.
    EXPECT_NEAR(m.mParams.targetVolume, (1 - 0.01 * c.percent) * 100.0, 1e-9);
  }
  // One unit more than the initial volume is refused.
  TopoOptModel m;
  m.mInitialVolume = 100.0;
  m.mKeepInVolume = 101.0;
  try {
    m.CheckKeepInVolume();
    FAIL() << "no error";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "ERROR(2013): keep in volume exceeds initial volume");
  }
}

}  // namespace
