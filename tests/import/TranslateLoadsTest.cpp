/*
 * Checks how the load cases, constraints, loads and gravity of a solver study end up in a
 * TranslatedStudy. A test builds a small study, puts datums by hand into record.datums under the
 * id of the constraint or load that uses them, runs the translation and reads the outcome from
 * record.loadCases or record.gravity. The load-case and gravity tests call their step directly;
 * the others go through TranslateAll, which fixes the order of the steps. Failures arrive as a
 * RunError whose whole text is compared, while the warning is read from standard output.
 */
#include "import/TranslateLoads.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "schema/ThermalAndFlowLoads.h"
#include "appbase/Error.h"
#include "tests/import/SchemaStudyBuilders.h"

namespace {

namespace odm = ObrentisDataModel;
using schemastudy::CylinderDatum;
using schemastudy::DirectedLoad;
using schemastudy::FacesDatum;
using schemastudy::PointDatum;
using schemastudy::SetVector;
using schemastudy::WithId;

// The id in the brackets is that of the constraint, so a table row that warns needs its constraint
// to be called "pin". The line end is added at the comparison.
constexpr char kLocalWarning[] = "WARNING(0005): Constraint in a local coordinate system is left free - [pin]";

// A study with load cases "lc1" and "lc2" and nothing else.
odm::SolverStudy StudyWithLoadCases() {
  // Tests rely on "lc1" and "lc2" being known here and on "lc7", "lc8" and "lc9" being absent, so
  // a new load case must not take one of those names.
  odm::SolverStudy study;
  study.GetLoadCases().Add(WithId<odm::LoadCase>("lc1"));
  study.GetLoadCases().Add(WithId<odm::LoadCase>("lc2"));
  return study;
}

// The flags and the system are plain integers, which lets a test pass a value outside the named
// constants, such as system 7. The id doubles as the key under which the datums are looked up.
std::shared_ptr<odm::Constraint> MakeConstraint(const std::string& id, const std::string& loadCase, std::int32_t ux,
                                                std::int32_t uy, std::int32_t uz, std::int32_t system) {
  auto constraint = WithId<odm::Constraint>(id);
  constraint->SetLoadCaseId(obrentis::ObrentisUniqueId(loadCase));
  constraint->SetUX(ux);
  constraint->SetUY(uy);
  constraint->SetUZ(uz);
  constraint->SetCoordinateSystem(system);
  return constraint;
}

// Translates load cases, constraints and loads as the import does, in that order.
void TranslateAll(const odm::SolverStudy& study, TranslatedStudy& record) {
  // Constraints run before loads, and this decides which error is seen when both are faulty: the
  // first throw ends the run, so the load is not reached.
  TranslateLoadCases(study, record);
  TranslateConstraints(study, record);
  TranslateLoads(study, record);
}

// Returns the text of the error that ends the translation and checks its exit status on the way. A
// run that completes gives "no error", which then shows up in the failed comparison. An exception
// of another type is not caught here and fails the test by itself.
std::string ErrorOf(const odm::SolverStudy& study, TranslatedStudy& record) {
  try {
    TranslateAll(study, record);
  } catch (const tovrane::RunError& error) {
    EXPECT_EQ(error.ExitStatus(), tovrane::kExitFailed);
    return error.what();
  }
  return "no error";
}

// The entry for "lc1" is filled before the step runs, so a step that replaced existing entries
// would lose its one load.
TEST(TranslateLoadsTest, LoadCasesKeepAnEntryAlreadyThereAndStayEmptyWhenUnused) {
  odm::SolverStudy study = StudyWithLoadCases();
  TranslatedStudy record;
  record.loadCases["lc1"].loads.emplace_back();
  TranslateLoadCases(study, record);
  // The size has to be checked before the lookups below, because operator[] adds a missing key and
  // would hide a load case that was never translated.
  ASSERT_EQ(record.loadCases.size(), 2u);
  EXPECT_EQ(record.loadCases["lc1"].loads.size(), 1u);
  EXPECT_TRUE(record.loadCases["lc2"].loads.empty());
  EXPECT_TRUE(record.loadCases["lc2"].constraints.empty());
}

// One row of the constraint table: the three flags and the system go in, along with the datum the
// constraint sits on; dofFree, kind and warns are what must come out. In dofFree a 1 means free
// and a 0 means held.
struct FlagCase {
  const char* name;
  std::int32_t ux, uy, uz, system;
  TranslatedDatum datum;
  std::array<std::int32_t, 3> dofFree;
  std::int32_t kind;
  bool warns;
};

// In the global system dofFree follows x, y, z, and Undefined counts as free like Release: Fixed,
// Release, Undefined gives {0, 1, 1}. In the cylindrical system the datum becomes a pin and the
// order changes to uz, ux, uy: a released uy gives {0, 0, 1}, a released uz gives {1, 0, 0}. A
// local or unknown system ignores the flags, frees all three and warns.
TEST(TranslateLoadsTest, ConstraintFlagsFollowTheCoordinateSystem) {
  using Dof = odm::ConstraintDOFType;
  using System = odm::CoordinateSystemType;
  const FlagCase cases[] = {
      {"global", Dof::Fixed, Dof::Release, Dof::Undefined, System::Global, FacesDatum("pin", 3), {0, 1, 1},
       kDatumFaces, false},
      {"global on a cylinder", Dof::Fixed, Dof::Fixed, Dof::Fixed, System::Global, CylinderDatum("pin", 0, 1),
       {0, 0, 0}, kDatumFaces, false},
      {"cylindrical", Dof::Fixed, Dof::Release, Dof::Fixed, System::LocalCylindrical, CylinderDatum("pin", 0, 1),
       {0, 0, 1}, kDatumPin, false},
      {"cylindrical axial free", Dof::Fixed, Dof::Fixed, Dof::Release, System::LocalCylindrical,
       CylinderDatum("pin", 0, 1), {1, 0, 0}, kDatumPin, false},
      {"local", Dof::Fixed, Dof::Fixed, Dof::Fixed, System::Local, FacesDatum("pin", 3), {1, 1, 1}, kDatumFaces,
       true},
      {"unknown system", Dof::Fixed, Dof::Fixed, Dof::Fixed, 7, PointDatum("pin"), {1, 1, 1}, kDatumPoint, true},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    odm::SolverStudy study = StudyWithLoadCases();
    study.GetConstraints().Add(MakeConstraint("pin", "lc2", c.ux, c.uy, c.uz, c.system));
    TranslatedStudy record;
    // Two datums: one record each, and still one warning for the constraint.
    TranslatedDatum second = c.datum;
    // A different reference id makes the two resulting records distinguishable, so their order can
    // be checked below.
    second.referenceId = "pin-second";
    record.datums["pin"] = {c.datum, second};

    // Capturing starts just before the translation and ends right after it, so the text holds what
    // the translation printed and nothing from the checks.
    testing::internal::CaptureStdout();
    TranslateAll(study, record);
    const std::string printed = testing::internal::GetCapturedStdout();

    const auto& constraints = record.loadCases["lc2"].constraints;
    // This stops the test if the count is wrong, since the checks below index both records.
    ASSERT_EQ(constraints.size(), 2u);
    EXPECT_TRUE(record.loadCases["lc1"].constraints.empty());
    for (const auto& constraint : constraints) {
      EXPECT_EQ(constraint.dofFree, c.dofFree);
      EXPECT_EQ(constraint.datum.kind, c.kind);
    }
    EXPECT_EQ(constraints[0].datum.referenceId, "pin");
    EXPECT_EQ(constraints[1].datum.referenceId, "pin-second");
    // The datums themselves are never changed.
    EXPECT_EQ(record.datums["pin"][0].kind, c.datum.kind);
    // Comparing the whole output also proves that rows without a warning print nothing at all, and
    // that two datums do not print the line twice.
    EXPECT_EQ(printed, c.warns ? std::string(kLocalWarning) + "\n" : std::string());
  }
}

// No datums are registered for "other", yet no error 1036 is raised: a constraint of another class
// is passed over before missing datums could matter.
TEST(TranslateLoadsTest, ConstraintsOfOtherClassesAreSkipped) {
  odm::SolverStudy study = StudyWithLoadCases();
  auto other = WithId<odm::ConstraintBase>("other");
  other->SetLoadCaseId(obrentis::ObrentisUniqueId("lc1"));
  study.GetConstraints().Add(other);
  TranslatedStudy record;
  TranslateAll(study, record);
  EXPECT_TRUE(record.loadCases["lc1"].constraints.empty());
}

// The force has two datums and the pressure one, giving three records: first the force on "top"
// and "tip", then the pressure on "side".
TEST(TranslateLoadsTest, ForceGivesOneRecordPerDatumInTheOrderOfTheLoads) {
  odm::SolverStudy study = StudyWithLoadCases();
  study.GetLoads().Add(DirectedLoad<odm::ForceLoad>("force", "lc1", 10.0, 0.0, 0.0, -1.0));
  auto pressure = WithId<odm::PressureLoad>("pressure");
  pressure->SetLoadCaseId(obrentis::ObrentisUniqueId("lc1"));
  pressure->SetMagnitude(3.5);
  study.GetLoads().Add(pressure);
  TranslatedStudy record;
  record.datums["force"] = {FacesDatum("top", 2), PointDatum("tip")};
  record.datums["pressure"] = {FacesDatum("side", 5)};
  TranslateAll(study, record);

  const auto& loads = record.loadCases["lc1"].loads;
  ASSERT_EQ(loads.size(), 3u);
  // Magnitude times direction: 10 * (0, 0, -1). A force carries its size in the vector, so its
  // separate magnitude stays 0, whereas a pressure fills the magnitude and leaves the vector at
  // zero.
  const std::array<double, 3> expected{0.0, 0.0, -10.0};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(loads[i].loadKind, kLoadForce);
    EXPECT_EQ(loads[i].vector, expected);
    EXPECT_EQ(loads[i].magnitude, 0.0);
  }
  EXPECT_EQ(loads[0].datum.referenceId, "top");
  EXPECT_EQ(loads[0].datum.faceIds, std::vector<std::int32_t>{2});
  EXPECT_EQ(loads[1].datum.kind, kDatumPoint);
  EXPECT_EQ(loads[2].loadKind, kLoadPressure);
  EXPECT_EQ(loads[2].magnitude, 3.5);
  EXPECT_EQ(loads[2].datum.referenceId, "side");
  EXPECT_EQ(loads[2].vector, (std::array<double, 3>{}));
}

// The moment points along +z. The axis of "bore" runs from z = 10 down to 0 and must have its ends
// swapped; that of "shaft" already runs upwards and stays. Both therefore end with the same axis,
// from z = 0 to 10.
TEST(TranslateLoadsTest, MomentOnACylinderTurnsThePinAlongTheMoment) {
  odm::SolverStudy study = StudyWithLoadCases();
  study.GetLoads().Add(DirectedLoad<odm::MomentLoad>("moment", "lc1", 5.0, 0.0, 0.0, 1.0));
  TranslatedStudy record;
  record.datums["moment"] = {CylinderDatum("bore", 10.0, 0.0), CylinderDatum("shaft", 0.0, 10.0),
                             FacesDatum("flat", 1)};
  TranslateAll(study, record);

  const auto& loads = record.loadCases["lc1"].loads;
  ASSERT_EQ(loads.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(loads[i].loadKind, kLoadMoment);
    EXPECT_EQ(loads[i].datum.kind, kDatumPin);
    EXPECT_EQ(loads[i].datum.axisStart, (std::array<double, 3>{1.0, 1.0, 0.0}));
    EXPECT_EQ(loads[i].datum.axisEnd, (std::array<double, 3>{1.0, 1.0, 10.0}));
    EXPECT_EQ(loads[i].vector, (std::array<double, 3>{0.0, 0.0, 5.0}));
    EXPECT_EQ(loads[i].magnitude, 5.0);
  }
  // On a flat face the vector stays the bare direction (0, 0, 1) and the size is found in the
  // magnitude alone, unlike on a pin, where the vector is already scaled to (0, 0, 5).
  EXPECT_EQ(loads[2].loadKind, kLoadMoment);
  EXPECT_EQ(loads[2].datum.kind, kDatumFaces);
  EXPECT_EQ(loads[2].vector, (std::array<double, 3>{0.0, 0.0, 1.0}));
  EXPECT_EQ(loads[2].magnitude, 5.0);
  // The datum list keeps the axis as it was resolved.
  EXPECT_EQ(record.datums["moment"][0].axisStart[2], 10.0);
}

// A bearing load has no kind of its own in the result: it is stored as kLoadForce, and the pin
// datum is what sets it apart from a plain force. Its vector is scaled like a force, 4 * (1, 0,
// 0).
TEST(TranslateLoadsTest, BearingBecomesAForceOnAPin) {
  odm::SolverStudy study = StudyWithLoadCases();
  study.GetLoads().Add(DirectedLoad<odm::BearingLoad>("bearing", "lc2", 4.0, 1.0, 0.0, 0.0));
  TranslatedStudy record;
  record.datums["bearing"] = {CylinderDatum("bore", 0.0, 1.0)};
  TranslateAll(study, record);
  const auto& loads = record.loadCases["lc2"].loads;
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].loadKind, kLoadForce);
  EXPECT_EQ(loads[0].datum.kind, kDatumPin);
  EXPECT_EQ(loads[0].datum.radius, 2.0);
  EXPECT_EQ(loads[0].vector, (std::array<double, 3>{4.0, 0.0, 0.0}));
}

// No datums are registered, which would end a force with error 1038. The acceleration instead gets
// a volume datum with its other fields blank, and the vector 2 * (0, -3, 0.5) = (0, -6, 1).
TEST(TranslateLoadsTest, LinearAccelerationNeedsNoDatum) {
  odm::SolverStudy study = StudyWithLoadCases();
  study.GetLoads().Add(DirectedLoad<odm::LinearAcceleration>("spin", "lc1", 2.0, 0.0, -3.0, 0.5));
  TranslatedStudy record;
  TranslateAll(study, record);
  const auto& loads = record.loadCases["lc1"].loads;
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].loadKind, kLoadAcceleration);
  EXPECT_EQ(loads[0].datum.kind, kDatumVolume);
  EXPECT_TRUE(loads[0].datum.referenceId.empty());
  EXPECT_TRUE(loads[0].datum.faceIds.empty());
  EXPECT_EQ(loads[0].datum.radius, 0.0);
  EXPECT_EQ(loads[0].vector, (std::array<double, 3>{0.0, -6.0, 1.0}));
}

// A row's build function plants one fault in a study that already has its load cases; error is the
// complete expected text, including code and id.
struct ErrorCase {
  const char* name;
  std::function<void(odm::SolverStudy&, TranslatedStudy&)> build;
  const char* error;
};

// Errors 1037 and 1042 name the load case that was not found, while the others name the constraint
// or load.
TEST(TranslateLoadsTest, FaultsEndTheRunWithTheirOwnError) {
  using Dof = odm::ConstraintDOFType;
  using System = odm::CoordinateSystemType;
  const ErrorCase cases[] = {
      {"constraint without datums",
       [](odm::SolverStudy& s, TranslatedStudy&) {
         s.GetConstraints().Add(MakeConstraint("fix", "lc1", Dof::Fixed, Dof::Fixed, Dof::Fixed, System::Global));
       },
       "ERROR(1036): Constraint refers to unknown attribute - [fix]"},
      {"constraint in an unknown load case",
       [](odm::SolverStudy& s, TranslatedStudy& r) {
         s.GetConstraints().Add(MakeConstraint("fix", "lc9", Dof::Fixed, Dof::Fixed, Dof::Fixed, System::Global));
         // With datums present, error 1036 cannot come first, so the unknown load case is what
         // gets reported.
         r.datums["fix"] = {FacesDatum("a", 0)};
       },
       "ERROR(1037): No load case found for the constraint - [lc9]"},
      {"pin constraint on a flat face",
       [](odm::SolverStudy& s, TranslatedStudy& r) {
         s.GetConstraints().Add(
             MakeConstraint("pin", "lc1", Dof::Fixed, Dof::Release, Dof::Fixed, System::LocalCylindrical));
         // The first datum is a valid cylinder and the second is flat, so checking just the first
         // would let this row pass without an error.
         r.datums["pin"] = {CylinderDatum("a", 0, 1), FacesDatum("b", 0)};
       },
       "ERROR(1059): Invalid data for Pin constraint in ODM - [pin]"},
      {"unassigned force",
       [](odm::SolverStudy& s, TranslatedStudy&) {
         s.GetLoads().Add(DirectedLoad<odm::ForceLoad>("force", "lc1", 1, 0, 0, 1));
       },
       "ERROR(1038): Load refers to unknown datum - [force]"},
      {"bearing on a point",
       [](odm::SolverStudy& s, TranslatedStudy& r) {
         s.GetLoads().Add(DirectedLoad<odm::BearingLoad>("bearing", "lc1", 1, 0, 0, 1));
         r.datums["bearing"] = {PointDatum("p")};
       },
       "ERROR(1040): Invalid data for BearingLoad in ODM - [bearing]"},
      {"gravity among the loads",
       [](odm::SolverStudy& s, TranslatedStudy& r) {
         s.GetLoads().Add(DirectedLoad<odm::GravityLoad>("gravity", "lc1", 1, 0, 0, 1));
         // The datum rules out error 1038, leaving the load's type as the reason for the failure.
         r.datums["gravity"] = {FacesDatum("a", 0)};
       },
       "ERROR(1041): Unknown load type encountered in ODM - [gravity]"},
      {"heat load",
       [](odm::SolverStudy& s, TranslatedStudy& r) {
         auto heat = WithId<odm::TotalHeatGenerationLoad>("heat");
         heat->SetLoadCaseId(obrentis::ObrentisUniqueId("lc1"));
         s.GetLoads().Add(heat);
         r.datums["heat"] = {FacesDatum("a", 0)};
       },
       "ERROR(1041): Unknown load type encountered in ODM - [heat]"},
      {"force in an unknown load case",
       [](odm::SolverStudy& s, TranslatedStudy& r) {
         s.GetLoads().Add(DirectedLoad<odm::ForceLoad>("force", "lc7", 1, 0, 0, 1));
         r.datums["force"] = {FacesDatum("a", 0)};
       },
       "ERROR(1042): No load case found for the load - [lc7]"},
      {"acceleration in an unknown load case",
       [](odm::SolverStudy& s, TranslatedStudy&) {
         s.GetLoads().Add(DirectedLoad<odm::LinearAcceleration>("spin", "lc8", 1, 0, 0, 1));
       },
       "ERROR(1042): No load case found for the load - [lc8]"},
      {"a failing constraint comes before a failing load",
       [](odm::SolverStudy& s, TranslatedStudy&) {
         // The load is added first on purpose: the constraint's error must still win, because the
         // order of the steps counts and not the order of adding.
         s.GetLoads().Add(DirectedLoad<odm::ForceLoad>("force", "lc1", 1, 0, 0, 1));
         s.GetConstraints().Add(MakeConstraint("fix", "lc1", Dof::Fixed, Dof::Fixed, Dof::Fixed, System::Global));
       },
       "ERROR(1036): Constraint refers to unknown attribute - [fix]"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    odm::SolverStudy study = StudyWithLoadCases();
    TranslatedStudy record;
    // Study and record are new for each row, so a half-finished translation cannot leak into the
    // next one.
    c.build(study, record);
    EXPECT_EQ(ErrorOf(study, record), c.error);
  }
}

TEST(TranslateLoadsTest, GravityIsItsDirectionTimesItsMagnitude) {
  odm::SolverStudy study;
  TranslatedStudy record;
  // Non-zero values are set beforehand to show that the translation overwrites the old
  // acceleration even when gravity is off.
  record.gravity.acceleration = {1.0, 1.0, 1.0};
  TranslateGravity(study, record);
  EXPECT_FALSE(record.gravity.isOn);
  EXPECT_EQ(record.gravity.acceleration, (std::array<double, 3>{0.0, 0.0, 0.0}));

  study.GetGravityLoad().SetIsOn(true);
  study.GetGravityLoad().SetMagnitude(9.5);
  // This direction is not of unit length, and it is not normalised: 9.5 * (0, 2, -1) gives (0, 19,
  // -9.5).
  SetVector(study.GetGravityLoad().GetDirectionUnitVector(), 0.0, 2.0, -1.0);
  TranslateGravity(study, record);
  EXPECT_TRUE(record.gravity.isOn);
  EXPECT_EQ(record.gravity.acceleration, (std::array<double, 3>{0.0, 19.0, -9.5}));
}

}  // namespace
