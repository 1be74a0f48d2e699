/*
 * Drives ApplyTranslatedStudy with a recording facade and compares what it did: the ordered text
 * of the facade calls, the surfaces handed over, the lines printed and the error raised. Nearly
 * all tests follow one path: take UnitCubeStudy, change a few fields, send it through Apply, and
 * compare the Applied result with literal strings. Order matters throughout, because calls made
 * before a refusal stay in the record and show how far the set-up got. Varying strips the calls
 * that the plain study makes too, so that table rows can list just their own effect. Restart shape
 * tests write real files into a temporary directory first, and the last test calls the raw
 * triangle reader directly.
 */
#include "import/ApplyTranslatedStudy.h"

#include <gtest/gtest.h>
#include <vtkAppendPolyData.h>
#include <vtkCellData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPoints.h>
#include <vtkSTLWriter.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLPolyDataWriter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <sstream>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "appbase/Error.h"
#include "appbase/RunContext.h"
#include "appbase/TranslatedStudy.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "geometryio/RawTriangleFile.h"
#include "import/ReadRawTriangleFile.h"
#include "tests/app/EventLogFixture.h"
#include "tests/import/RecordingTovrane.h"
#include "tests/import/StudyRecords.h"

namespace {

using studyrecords::DoubleBox;
using studyrecords::Num;
using studyrecords::PrintedLines;
using studyrecords::Region;
using studyrecords::UnitCubeStudy;
using testshapes::Box;

// The automatic voxel size as it appears in the recorded objective calls. It serves both the
// expected strings and the filter in Varying, so a study whose size differs from this keeps its
// objective call in the filtered list.
const std::string kH = Num(studyrecords::UnitCubeAutomaticSize());

// What one run leaves behind. An error does not empty the other fields: calls, surfaces and lines
// then hold whatever was recorded up to the refusal.
struct Applied {
  std::vector<std::string> calls;
  // Owning pointers, because the facade is local to Apply and a restart shape belongs to no study;
  // without them the tests could not inspect a surface after the run.
  std::vector<vtkSmartPointer<vtkPolyData>> surfaces;
  std::vector<std::string> lines;  // printed
  std::string error;               // empty when applied
};

// Runs the study against a fresh facade and turns a RunError into text, so a refusal can be
// compared like any other result. Other exception types are not caught. The EXPECT_TRUE is reached
// only when nothing is thrown, so success must be reported by the return value as well.
Applied Apply(TranslatedStudy& study, RunContext& context) {
  RecordingTovrane facade;
  Applied result;
  testing::internal::CaptureStdout();
  try {
    EXPECT_TRUE(ApplyTranslatedStudy(context, study, facade));
  } catch (const tovrane::RunError& e) {
    result.error = e.what();
  }
  // Taken after the catch block so that both paths end the capture. Google Test allows one stdout
  // capture at a time, so a capture left open by a refused study would break the next call of
  // Apply.
  result.lines = testsupport::SplitLines(testing::internal::GetCapturedStdout());
  result.calls = facade.calls;
  result.surfaces = facade.heldSurfaces;
  return result;
}

// Takes the study by value: the caller's object is unchanged and can be edited and applied again.
// The copy still refers to the same surface objects, which the pointer comparisons in the tests
// depend on.
Applied Apply(TranslatedStudy study) {
  RunContext context;
  return Apply(study, context);
}

// Fills in faces, axis, radius, magnitude and vector whatever the datum kind, so the recorded call
// shows which of them the dispatch picks. A pressure on faces must give "PressureLoad 0 k 5 faces
// [1,2]", with the magnitude and without the vector. Points and segments stay unset and are added
// by the rows that need them.
TranslatedLoad Load(std::int32_t loadKind, std::int32_t datumKind, const std::string& region) {
  TranslatedLoad load;
  load.loadKind = loadKind;
  load.datum.kind = datumKind;
  load.datum.geometryId = region;
  load.magnitude = 5;
  load.vector = {1, 2, 3};
  load.datum.faceIds = {1, 2};
  load.datum.axisStart = {0, 0, 0};
  load.datum.axisEnd = {0, 0, 1};
  load.datum.radius = 0.5;
  return load;
}

// The constraint counterpart of Load. The free flags {1, 0, 1} show up in the calls as "dof 101".
TranslatedConstraint Constraint(std::int32_t datumKind, const std::string& region) {
  TranslatedConstraint constraint;
  constraint.datum.kind = datumKind;
  constraint.datum.geometryId = region;
  constraint.datum.faceIds = {1, 2};
  constraint.datum.axisStart = {0, 0, 0};
  constraint.datum.axisEnd = {0, 0, 1};
  constraint.datum.radius = 0.5;
  constraint.dofFree = {1, 0, 1};
  return constraint;
}

// The calls that are not the same for every study of UnitCubeStudy.
std::vector<std::string> Varying(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const std::string& call : calls) {
    // Compares the whole text, so an objective with another safety factor or voxel size is not
    // dropped: "MinimizeMass 3 ..." stays in the list.
    bool common = call == "MinimizeMass 2 " + kH || call == "MaxVoxelCount 16000000" || call == "Gravity off (0,0,0)";
    // Searching backwards from position 0 can match only at the start of the string, so this is a
    // prefix test. The trailing space makes the whole first word count.
    for (const char* prefix : {"KeepIn ", "KeepOut ", "Seed ", "Material "}) common = common || call.rfind(prefix, 0) == 0;
    if (!common) out.push_back(call);
  }
  return out;
}

// ------------------------------------------------------------------ call order

TEST(ApplyTranslatedStudyTest, CallOrderOfAWholeStudy) {
  TranslatedStudy study = UnitCubeStudy();
  // This box reaches z = 3, yet the symmetry offset expected below is -0.5, which puts the domain
  // centre at z = 0.5. A keep-out region therefore does not move the centre.
  study.geometries["o"] = Region(kRegionKeepOut, Box(2, 2, 2, 3, 3, 3));
  study.geometries["s"] = Region(kRegionSeed, Box(0.25, 0.25, 0.25, 0.75, 0.75, 0.75));
  study.symmetryPlanes.push_back({0.0, {0, 0, 1}});
  // The wall of 0.01 sets the voxel size: 0.3 x 0.01 = 0.003, the value in the objective call, in
  // place of the automatic size. The angle of 0.5 is in radians and reaches the facade in degrees,
  // about 28.65.
  study.additive = {true, {0, 0, 1}, 0.5, 0.01};
  study.milling.enabled = true;
  study.milling.millingType = 3;
  study.milling.toolRadius = 0.002;
  study.milling.headRadius = 0.004;
  study.milling.toolLength = 0.05;
  study.milling.directions = {{0, 0, 1}, {1, 0, 0}};
  study.dieCasting.enabled = true;
  study.dieCasting.draftAngle = 2;
  study.dieCasting.ejectionDirection = {0, 0, 1};
  TranslatedLoadCase& lc = study.loadCases["lc"];
  // Added before the load but expected after it: within a load case the loads are fed first, then
  // the constraints.
  lc.constraints.push_back(Constraint(kDatumVolume, "k"));
  lc.loads.push_back(Load(kLoadForce, kDatumFaces, "k"));
  // The outcome is restored after the load cases, just before gravity, although nothing in the
  // study itself expresses that order.
  study.restart.valid = true;
  study.restart.iteration = 12;
  study.restart.voxelSize = 0.004;

  const Applied a = Apply(study);
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.calls, (std::vector<std::string>{
                         "KeepIn k true",
                         "KeepOut o",
                         "Seed s",
                         "MaxVoxelCount 16000000",
                         "MinimizeMass 2 0.003",  // 0.3 x the additive wall
                         "Material Steel 7850 2e+11 0.3 2.5e+08",
                         "Symmetry (0,0,1) -0.5",
                         "Additive (0,0,1) " + Num(0.5 * 57.29577951308232) + " 0.01",
                         "Milling 1 3 1 0.002 0.004 0.05 directions (0,0,1) (1,0,0)",
                         "DieCasting 2 (0,0,1) 20 1 0 0",
                         "FacesLoad 0 k (1,2,3) faces [1,2]",
                         "VolumeConstraint 0 k dof 101",
                         "RestoreFromOutcome 12 0.004",
                         "Gravity off (0,0,0)",
                     }));
  // The regions reach the facade with their own surfaces.
  ASSERT_EQ(a.surfaces.size(), 3u);
  // Compares addresses, not shapes: the facade must receive the very surface objects of the study,
  // not copies of them.
  EXPECT_EQ(a.surfaces[0].Get(), study.geometries["k"].surface.Get());
  EXPECT_EQ(a.surfaces[1].Get(), study.geometries["o"].surface.Get());
  EXPECT_EQ(a.surfaces[2].Get(), study.geometries["s"].surface.Get());
}

// Regions are fed in identifier order by byte value, so "B" comes before "a", and "ab" before
// "abc". With no keep-in region, the keep-out and seed regions are first fed as keep-in regions
// flagged false, and then once more in their own roles.
TEST(ApplyTranslatedStudyTest, RegionOrderAndFallbacks) {
  struct Case {
    const char* name;
    std::map<std::string, TranslatedGeometry> geometries;
    std::vector<std::string> regionCalls;
  };
  const auto cube = [] { return testshapes::UnitCube(); };
  const std::vector<Case> cases = {
      {"byte order",
       {{"abc", Region(kRegionKeepIn, cube())},
        {"a", Region(kRegionKeepIn, cube())},
        {"B", Region(kRegionKeepIn, cube())},
        {"ab", Region(kRegionKeepIn, cube())}},
       {"KeepIn B true", "KeepIn a true", "KeepIn ab true", "KeepIn abc true"}},
      {"no keep-in",
       {{"s2", Region(kRegionSeed, cube())}, {"o", Region(kRegionKeepOut, cube())}, {"s1", Region(kRegionSeed, cube())}},
       {"KeepIn o false", "KeepIn s1 false", "KeepIn s2 false", "KeepOut o", "Seed s1", "Seed s2"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TranslatedStudy study = UnitCubeStudy();
    study.geometries = row.geometries;
    const Applied a = Apply(study);
    ASSERT_EQ(a.error, "");
    std::vector<std::string> regionCalls(a.calls.begin(), a.calls.begin() + row.regionCalls.size());
    EXPECT_EQ(regionCalls, row.regionCalls);
    // The voxel budget must follow directly, which proves that no further region call was made
    // beyond those the row lists.
    EXPECT_EQ(a.calls[row.regionCalls.size()], "MaxVoxelCount 16000000");
  }
}

// A seed that carries a load must also exist as a region, or the load would have nothing to act
// on. It is fed as a keep-in region flagged false, after the seeds. Seed "t" has no load and gets
// no such call.
TEST(ApplyTranslatedStudyTest, LoadBearingSeedIsAlsoFedAsARegionNotKeptIn) {
  testsupport::TempDir dir("apply-seed");
  const std::string shapeFile = dir.File("shape.vtp");
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetInputData(Box(0, 0, 0, 0.5, 0.5, 0.5));
  writer->SetFileName(shapeFile.c_str());
  // Stops here when the file cannot be written; otherwise the restart pass would fail later with a
  // misleading shape error.
  ASSERT_EQ(writer->Write(), 1);

  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "restart shape" : "seeds");
    TranslatedStudy study = UnitCubeStudy();
    study.geometries["s"] = Region(kRegionSeed, Box(0.25, 0.25, 0.25, 0.75, 0.75, 0.75));
    study.geometries["t"] = Region(kRegionSeed, Box(0.1, 0.1, 0.1, 0.2, 0.2, 0.2));
    study.loadCases["lc"].loads.push_back(Load(kLoadForce, kDatumFaces, "s"));
    RunContext context;
    // A restart shape takes the place of both seeds, so "Seed initial" is the one seed call.
    // Region "s" is still fed for its load, with the study's own surface.
    if (restart) context.mRestartShapeFile = shapeFile;
    const Applied a = Apply(study, context);
    ASSERT_EQ(a.error, "");
    const std::vector<std::string> seeds =
        restart ? std::vector<std::string>{"Seed initial"} : std::vector<std::string>{"Seed s", "Seed t"};
    std::vector<std::string> expected = {"KeepIn k true"};
    expected.insert(expected.end(), seeds.begin(), seeds.end());
    // Comes after the seed calls in both passes, so its surface is the last one the facade holds.
    expected.push_back("KeepIn s false");
    expected.push_back("MaxVoxelCount 16000000");
    EXPECT_EQ(std::vector<std::string>(a.calls.begin(), a.calls.begin() + expected.size()), expected);
    EXPECT_EQ(a.surfaces.back().Get(), study.geometries["s"].surface.Get());
    EXPECT_NE(std::find(a.calls.begin(), a.calls.end(), "FacesLoad 0 s (1,2,3) faces [1,2]"), a.calls.end());
  }
}

// The cases are added as b, a, B and numbered by byte order: B is 0, a is 1 and b is 2. The empty
// case makes no call but still uses up number 0, so the first call carries number 1.
TEST(ApplyTranslatedStudyTest, LoadCasesAreNumberedInIdentifierOrder) {
  TranslatedStudy study = UnitCubeStudy();
  study.loadCases["b"].loads.push_back(Load(kLoadForce, kDatumVolume, "k"));
  study.loadCases["a"].constraints.push_back(Constraint(kDatumVolume, "k"));
  study.loadCases["B"];  // empty, still a load case
  EXPECT_EQ(Varying(Apply(study).calls),
            (std::vector<std::string>{"VolumeConstraint 1 k dof 101", "VolumeLoad 2 k (1,2,3)"}));
}

TEST(ApplyTranslatedStudyTest, UndesignatedGeometryStopsBeforeAnyCall) {
  TranslatedStudy study = UnitCubeStudy();
  study.geometries["a"] = Region(kRegionNone, testshapes::UnitCube());
  const Applied a = Apply(study);
  EXPECT_EQ(a.error, "ERROR(1001): Unknown geometry region in Tovrane Data");
  EXPECT_TRUE(a.calls.empty());
  // A kind outside the known values gets the same refusal as a region without a designation.
  study.geometries["a"].regionKind = 4;
  EXPECT_EQ(Apply(study).error, "ERROR(1001): Unknown geometry region in Tovrane Data");
}

// ------------------------------------------------------------------ dispatch

struct DispatchCase {
  const char* name;
  std::function<void(TranslatedStudy&)> setUp;
  std::vector<std::string> calls;  // the calls that vary, see Varying
  // A row can hold both an error and calls, because some refusals come after the facade has
  // recorded the call, as with a safety factor of 0.5 or a load on a region that is not held.
  std::string error;
};

TEST(ApplyTranslatedStudyTest, DispatchOfObjectivesLoadsAndConstraints) {
  const auto load = [](std::int32_t loadKind, std::int32_t datumKind, std::function<void(TranslatedLoad&)> edit = {}) {
    // Captures by copy, because the returned function runs long after the arguments of the outer
    // lambda are gone.
    return [=](TranslatedStudy& s) {
      TranslatedLoad l = Load(loadKind, datumKind, "k");
      // The default argument is an empty std::function, and calling one throws
      // std::bad_function_call, so rows without an edit skip this step.
      if (edit) edit(l);
      s.loadCases["case"].loads.push_back(l);
    };
  };
  const auto constraint = [](std::int32_t datumKind, std::function<void(TranslatedConstraint&)> edit = {}) {
    return [=](TranslatedStudy& s) {
      TranslatedConstraint c = Constraint(datumKind, "k");
      if (edit) edit(c);
      s.loadCases["case"].constraints.push_back(c);
    };
  };
  // Generic, because loads and constraints both carry a datum with points; the same edit then
  // serves both kinds of row. Three points must give three separate calls, in this order.
  const auto threePoints = [](auto& x) { x.datum.points = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; };
  // Each segment holds both its end points as six numbers. The facade gets them flattened into a
  // single list of twelve, so the shared end (1,0,0) appears twice and is not merged.
  const auto twoSegments = [](auto& x) { x.datum.segments = {{0, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 1, 0}}; };
  const std::string pressureError = "ERROR(1006): Unknown datum type for pressure load - [case]";
  // Unknown load kinds are refused with the same words but number 1008, so the number alone tells
  // a bad datum from a bad load kind.
  const std::string loadError = "ERROR(1007): Unknown datum type for load - [case]";

  // Some rows differ in ways that are easy to miss. A force on no points makes no call and no
  // error, while a line without segments still makes one call with an empty list. An acceleration
  // acts on the whole body, so neither a cleared region identifier nor an unknown datum kind stops
  // it. Rows with an empty call list and an error may still have made common calls, which Varying
  // removes.
  const std::vector<DispatchCase> cases = {
      {"pressure on faces", load(kLoadPressure, kDatumFaces), {"PressureLoad 0 k 5 faces [1,2]"}, ""},
      {"pressure on a volume", load(kLoadPressure, kDatumVolume), {}, pressureError},
      {"pressure on a pin", load(kLoadPressure, kDatumPin), {}, pressureError},
      {"force on a volume", load(kLoadForce, kDatumVolume), {"VolumeLoad 0 k (1,2,3)"}, ""},
      {"force on faces", load(kLoadForce, kDatumFaces), {"FacesLoad 0 k (1,2,3) faces [1,2]"}, ""},
      {"force on three points",
       load(kLoadForce, kDatumPoint, threePoints),
       {"PointLoad 0 k (1,2,3) at (1,0,0)", "PointLoad 0 k (1,2,3) at (0,1,0)", "PointLoad 0 k (1,2,3) at (0,0,1)"},
       ""},
      {"force on no points", load(kLoadForce, kDatumPoint), {}, ""},
      {"force on a line",
       load(kLoadForce, kDatumLine, twoSegments),
       {"LineLoad 0 k (1,2,3) points [0,0,0,1,0,0,1,0,0,1,1,0]"},
       ""},
      {"force on a line without segments", load(kLoadForce, kDatumLine), {"LineLoad 0 k (1,2,3) points []"}, ""},
      {"force on a pin", load(kLoadForce, kDatumPin), {"PinLoad 0 k (1,2,3) axis (0,0,0) (0,0,1) r 0.5 faces [1,2]"}, ""},
      {"force on datum kind 0", load(kLoadForce, 0), {}, loadError},
      {"moment on faces", load(kLoadMoment, kDatumFaces), {"FacesMomentLoad 0 k (1,2,3) 5 faces [1,2]"}, ""},
      {"moment on a pin", load(kLoadMoment, kDatumPin), {"AxisMomentLoad 0 k (1,2,3) axis (0,0,0) (0,0,1) r 0.5"}, ""},
      {"moment on a point", load(kLoadMoment, kDatumPoint), {}, loadError},
      {"linear acceleration",
       load(kLoadAcceleration, kDatumVolume, [](TranslatedLoad& l) { l.datum.geometryId.clear(); }),
       {"BodyForceLoad 0 (1,2,3)"},
       ""},
      {"linear acceleration on any datum", load(kLoadAcceleration, 9), {"BodyForceLoad 0 (1,2,3)"}, ""},
      {"load kind 0", load(0, kDatumFaces), {}, "ERROR(1008): Unknown datum type for load - [case]"},
      {"load kind 5", load(5, kDatumFaces), {}, "ERROR(1008): Unknown datum type for load - [case]"},
      {"volume constraint", constraint(kDatumVolume), {"VolumeConstraint 0 k dof 101"}, ""},
      {"faces constraint", constraint(kDatumFaces), {"FacesConstraint 0 k dof 101 faces [1,2]"}, ""},
      {"point constraint on three points",
       constraint(kDatumPoint, threePoints),
       {"PointConstraint 0 k dof 101 at (1,0,0)", "PointConstraint 0 k dof 101 at (0,1,0)",
        "PointConstraint 0 k dof 101 at (0,0,1)"},
       ""},
      {"line constraint",
       constraint(kDatumLine, twoSegments),
       {"LineConstraint 0 k dof 101 points [0,0,0,1,0,0,1,0,0,1,1,0]"},
       ""},
      {"line constraint without segments", constraint(kDatumLine), {"LineConstraint 0 k dof 101 points []"}, ""},
      {"pin constraint", constraint(kDatumPin), {"PinConstraint 0 k dof 101 axis (0,0,0) (0,0,1) r 0.5"}, ""},
      {"constraint datum kind 0", constraint(0), {}, "ERROR(1009): Unknown datum type for constraint - [case]"},
      {"constraint datum kind 6", constraint(6), {}, "ERROR(1009): Unknown datum type for constraint - [case]"},
      {"load on a keep-out region",
       [](TranslatedStudy& s) {
         // The study also has a keep-in region, so "o" is fed as a keep-out and nothing else.
         // Unlike a loaded seed, a loaded keep-out region is not fed a second time, and the load
         // on it is refused.
         s.geometries["o"] = Region(kRegionKeepOut, Box(0.1, 0.1, 0.1, 0.2, 0.2, 0.2));
         s.loadCases["case"].loads.push_back(Load(kLoadForce, kDatumFaces, "o"));
       },
       {"FacesLoad 0 o (1,2,3) faces [1,2]"},
       "ERROR(1034): Load or constraint on a region the optimiser does not hold - [case], [o]"},
      {"constraint on a missing region",
       [](TranslatedStudy& s) { s.loadCases["case"].constraints.push_back(Constraint(kDatumVolume, "gone")); },
       {"VolumeConstraint 0 gone dof 101"},
       "ERROR(1034): Load or constraint on a region the optimiser does not hold - [case], [gone]"},
      {"mass target",
       [](TranslatedStudy& s) {
         // The percentage is passed on as it stands, 40 and not 0.4, followed by the safety factor
         // and the voxel size.
         s.objectiveKind = kObjectiveMassTarget;
         s.targetReductionPercent = 40;
       },
       {"MassTarget 40 2 " + kH},
       ""},
      {"maximise stiffness",
       [](TranslatedStudy& s) {
         // This objective also passes the target mass, as the last argument after the voxel size.
         s.objectiveKind = kObjectiveMaximizeStiffness;
         s.targetReductionPercent = 40;
         s.targetMass = 3;
       },
       {"MaximizeStiffness 40 2 " + kH + " 3"},
       ""},
      {"minimise mass", [](TranslatedStudy& s) { s.safetyFactor = 3; }, {"MinimizeMass 3 " + kH}, ""},
      {"no objective",
       [](TranslatedStudy& s) { s.objectiveKind = kObjectiveNone; },
       {},
       "ERROR(1004): Invalid optimiation objective"},
      {"objective kind 4",
       [](TranslatedStudy& s) { s.objectiveKind = 4; },
       {},
       "ERROR(1004): Invalid optimiation objective"},
      {"refused objective",
       [](TranslatedStudy& s) { s.safetyFactor = 0.5; },
       {"MinimizeMass 0.5 " + kH},
       "ERROR(1004): Invalid optimiation objective"},
      {"no material entry", [](TranslatedStudy& s) { s.materialId = "other"; }, {}, "ERROR(1005): Material not supplied"},
      // Values the solver cannot form elastic constants from are refused here.
      {"modulus 0", [](TranslatedStudy& s) { s.materials[s.materialId].youngModulus = 0; }, {},
       "ERROR(1005): Material not supplied - [Steel]: Young's modulus [0] is not a positive number up to 1e+15"},
      {"modulus 1e308", [](TranslatedStudy& s) { s.materials[s.materialId].youngModulus = 1e308; }, {},
       "ERROR(1005): Material not supplied - [Steel]: Young's modulus [1e+308] is not a positive number up to 1e+15"},
      {"density -1e308", [](TranslatedStudy& s) { s.materials[s.materialId].density = -1e308; }, {},
       "ERROR(1005): Material not supplied - [Steel]: density [-1e+308] is not a positive number up to 1e+15"},
      {"Poisson 0.5", [](TranslatedStudy& s) { s.materials[s.materialId].poissonRatio = 0.5; }, {},
       "ERROR(1005): Material not supplied - [Steel]: Poisson ratio [0.5] is not between -1 and 0.5"},
      {"strength nan", [](TranslatedStudy& s) { s.materials[s.materialId].strength = std::nan(""); }, {},
       "ERROR(1005): Material not supplied - [Steel]: strength [nan] is not a positive number up to 1e+15"},
  };
  for (const DispatchCase& row : cases) {
    SCOPED_TRACE(row.name);
    TranslatedStudy study = UnitCubeStudy();
    row.setUp(study);
    const Applied a = Apply(study);
    EXPECT_EQ(a.error, row.error);
    // Checked for refused rows too, so a call made after the point of refusal fails the row.
    EXPECT_EQ(Varying(a.calls), row.calls);
    // Gravity comes last, and only when everything before it was fed.
    EXPECT_EQ(a.calls.back() == "Gravity off (0,0,0)", row.error.empty());
  }
}

// ------------------------------------------------------------------ conversions

TEST(ApplyTranslatedStudyTest, SymmetryOffsetIsMeasuredFromTheDomainCentre) {
  // The box spans x = 2 to 4, so its centre is x = 3. The facade gets minus the sum of that and
  // the plane's distance: -(3 + 0) = -3 and -(3 + 0.5) = -3.5.
  const std::vector<std::pair<double, std::string>> cases = {{0.0, "Symmetry (1,0,0) -3"},
                                                             {0.5, "Symmetry (1,0,0) -3.5"}};
  for (const auto& [distance, call] : cases) {
    TranslatedStudy study = UnitCubeStudy();
    study.geometries["k"] = Region(kRegionKeepIn, DoubleBox(2, 0, 0, 4, 1, 1));
    study.symmetryPlanes.push_back({distance, {1, 0, 0}});
    const std::vector<std::string> varying = Varying(Apply(study).calls);
    ASSERT_EQ(varying.size(), 2u);  // the objective differs with the domain
    EXPECT_EQ(varying[1], call);
  }
}

TEST(ApplyTranslatedStudyTest, OverhangAngleBecomesDegrees) {
  const std::string warning = "WARNING(0003): Maximumum overhang angle appears to be in degrees instead of radians";
  struct Case {
    double angle;
    double degrees;
    bool warned;
  };
  // An angle of 0.7854 or 1.6 is taken as radians; 1.6 is about 91.7 degrees and is capped at 90.
  // From 3.2 on, the rows are taken as degrees with a warning, so 3.2 and 45 stay as they are
  // while 120 is capped at 90. Zero and negative angles become 90 without a warning.
  const std::vector<Case> cases = {{0.7854, 45.0, false}, {45, 45, true},   {0, 90, false}, {-1, 90, false},
                                   {120, 90, true},       {3.2, 3.2, true}, {1.6, 90, false}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.angle);
    TranslatedStudy study = UnitCubeStudy();
    study.additive = {true, {0, 0, 1}, row.angle, 1.0};
    const Applied a = Apply(study);
    ASSERT_EQ(a.error, "");
    const std::vector<std::string> varying = Varying(a.calls);
    // One call is left because the objective still uses the automatic voxel size and is filtered
    // out. A wall of 1.0 does not coarsen the grid, whereas the wall of 0.01 in the whole-study
    // test refines it.
    ASSERT_EQ(varying.size(), 1u);
    std::istringstream call(varying[0]);
    std::string name, direction;
    double degrees = 0, thickness = 0;
    call >> name >> direction >> degrees >> thickness;
    EXPECT_EQ(name, "Additive");
    EXPECT_EQ(direction, "(0,0,1)");
    // A tolerance is needed because 0.7854 is a rounded quarter of pi and gives about 45.0001
    // degrees.
    EXPECT_NEAR(degrees, row.degrees, 1e-3);
    EXPECT_EQ(thickness, 1.0);
    EXPECT_EQ(std::count(a.lines.begin(), a.lines.end(), warning), row.warned ? 1 : 0);
  }
}

TEST(ApplyTranslatedStudyTest, MillingReportsAndTypes) {
  struct Case {
    int type;
    std::vector<std::string> lines;  // printed after the domain report
    std::string call;
    std::string error;
  };
  // The widening is five times the automatic voxel size plus the head radius of 0.006.
  // std::to_string gives six decimals, the same form as the tool lines in the table.
  const std::string expanded = "Solution domain expanded by [" + std::to_string(5 * studyrecords::UnitCubeAutomaticSize() + 0.006) + "] (m)";
  const std::vector<Case> cases = {
      {1,
       {"Use [Three axis] milling filter", "Tool tip radius [5.000000] (m)", "Tool head radius [0.006000] (m)",
        "Tool length [7.000000] (m)", expanded},
       "Milling 1 1 1 5 0.006 7 directions (0,0,1)",
       ""},
      {0, {"Use [2.5D] milling filter"}, "Milling 1 0 1 5 0.006 7 directions (0,0,1)", ""},
      {4, {"Use [Two Axis] cutting filter"}, "Milling 1 4 1 5 0.006 7 directions (0,0,1)", ""},
      {7, {}, "", "ERROR(1063): Milling Constraints incorrectly defined."},
      {-1, {}, "", "ERROR(1063): Milling Constraints incorrectly defined."},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.type);
    TranslatedStudy study = UnitCubeStudy();
    study.milling.enabled = true;
    study.milling.millingType = row.type;
    study.milling.toolRadius = 5;
    // A head small beside the part: the grid the set-up widens by it stays
    // within the voxel budget at the automatic size.
    study.milling.headRadius = 0.006;
    study.milling.toolLength = 7;
    study.milling.directions = {{0, 0, 1}};
    const Applied a = Apply(study);
    EXPECT_EQ(a.error, row.error);
    // The lines after "Estimated memory [...] GB".
    const auto memory = std::find_if(a.lines.begin(), a.lines.end(),
                                     [](const std::string& l) { return l.rfind("Estimated memory", 0) == 0; });
    // The iterator is advanced by one below, which is valid only when the line was found. It also
    // shows that the memory estimate is printed before a milling type is refused, since types 7
    // and -1 pass through here as well.
    ASSERT_NE(memory, a.lines.end());
    const std::vector<std::string> after(memory + 1, a.lines.end());
    // For type 0 just the first line after the estimate is compared. The other rows must match to
    // the end of the output, so type 4 prints its title and nothing more, and a refused type
    // prints nothing here.
    if (row.type == 0) {
      ASSERT_FALSE(after.empty());
      EXPECT_EQ(after[0], row.lines[0]);
    } else {
      EXPECT_EQ(after, row.lines);
    }
    const std::vector<std::string> varying = Varying(a.calls);
    EXPECT_EQ(varying, row.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.call});
  }
}

// Die casting settings are reported to the event log as well as to the printed output, so this
// test needs the fixture, whose Lines() returns the logged events.
class DieCastingReportTest : public testsupport::EventLogFixture {
 protected:
  DieCastingReportTest() : EventLogFixture("apply-diecasting") {}
};

TEST_F(DieCastingReportTest, ReportsOnlyTheSchemesAboveZero) {
  struct Case {
    int draftType;
    int thicknessType;
    std::vector<std::string> statuses;
  };
  const std::vector<Case> cases = {
      {0, 0, {}},
      {1, 0, {"Draft angle", "Open direction"}},
      {0, 2, {"Max thickness", "Min thickness", "Thickness scheme"}},
      {3, 1, {"Draft angle", "Open direction", "Max thickness", "Min thickness", "Thickness scheme"}},
  };
  // The log grows across the rows. Each row starts reading where the previous one ended; otherwise
  // it would count the earlier rows' statuses again.
  std::size_t seen = 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(std::to_string(row.draftType) + " " + std::to_string(row.thicknessType));
    TranslatedStudy study = UnitCubeStudy();
    study.dieCasting.enabled = true;
    study.dieCasting.draftAngle = 1.5;
    study.dieCasting.ejectionDirection = {0, 0, 1};
    study.dieCasting.draftType = row.draftType;
    study.dieCasting.thicknessType = row.thicknessType;
    const Applied a = Apply(study);
    ASSERT_EQ(a.error, "");
    // The schemes affect the reports, not the call: angle, direction and thickness limits reach
    // the facade even when both types are 0.
    EXPECT_EQ(Varying(a.calls), (std::vector<std::string>{"DieCasting 1.5 (0,0,1) 20 1 " + std::to_string(row.draftType) +
                                                          " " + std::to_string(row.thicknessType)}));
    const std::vector<std::string> events = Lines();
    std::vector<std::string> statuses;
    for (std::size_t i = seen; i < events.size(); ++i) {
      if (events[i].find("\"DC or IM\"") == std::string::npos) continue;
      for (const char* status : {"Draft angle", "Open direction", "Max thickness", "Min thickness", "Thickness scheme"}) {
        // The quotes are part of the search, so a status must match as a complete quoted string
        // and not as a piece of a longer one. Matches are collected in the order the events were
        // logged.
        if (events[i].find(std::string("\"") + status + "\"") != std::string::npos) statuses.push_back(status);
      }
    }
    seen = events.size();
    EXPECT_EQ(statuses, row.statuses);
    // The row must match a whole printed line. The value 20 is the one in the recorded call, and
    // it is printed only when a thickness scheme is on, as the direction is only when a draft
    // scheme is on.
    const bool printsThickness = std::find(a.lines.begin(), a.lines.end(), "20.000000") != a.lines.end();
    EXPECT_EQ(printsThickness, row.thicknessType > 0);
    const bool printsDirection = std::find(a.lines.begin(), a.lines.end(), "0.000000 0.000000 1.000000") != a.lines.end();
    EXPECT_EQ(printsDirection, row.draftType > 0);
  }
}

// ------------------------------------------------------------------ restart shapes

// Two boxes: 24 triangles.
vtkSmartPointer<vtkPolyData> TwoBoxes() {
  // Each box has 8 points and 12 triangles, so the readers that keep points shared give 16 points,
  // while a reader that stores three per triangle gives 72. The far corner of the second box gives
  // the bounds 0.7 and 0.2 checked later.
  vtkNew<vtkAppendPolyData> append;
  append->AddInputData(Box(0, 0, 0, 0.2, 0.2, 0.2));
  append->AddInputData(Box(0.5, 0, 0, 0.7, 0.2, 0.2));
  append->Update();
  return append->GetOutput();
}

TEST(ApplyTranslatedStudyTest, RestartShapeByExtension) {
  testsupport::TempDir dir("apply-restart");
  const vtkSmartPointer<vtkPolyData> shape = TwoBoxes();
  const auto stl = [&](const std::string& name) {
    vtkNew<vtkSTLWriter> writer;
    writer->SetInputData(shape);
    writer->SetFileTypeToBinary();
    writer->SetFileName(dir.File(name).c_str());
    EXPECT_EQ(writer->Write(), 1);
  };
  // The upper-case extension must be recognised just like the lower-case one.
  stl("outcome.STL");
  // The same extension as a standard STL file but a different layout, so the name cannot tell them
  // apart; mOutcomeGeometryBinary selects the raw reader.
  ASSERT_TRUE(WriteRawTriangleFile(dir.File("raw.stl"), shape));
  ASSERT_EQ(WriteObrentisGeometryFile(dir.File("shape.obrentis"), shape), dir.File("shape.obrentis"));
  {
    vtkNew<vtkXMLPolyDataWriter> writer;
    writer->SetInputData(shape);
    writer->SetFileName(dir.File("shape.vtp").c_str());
    ASSERT_EQ(writer->Write(), 1);
  }
  // The file exists, so its refusal is due to the extension and not to a missing file.
  std::ofstream(dir.File("shape.obj")) << "v 0 0 0\n";
  // A geometry file that holds a volume mesh: no surface.
  {
    vtkNew<vtkUnstructuredGrid> tetra;
    vtkNew<vtkPoints> points;
    for (const auto& p : {std::array<double, 3>{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}) points->InsertNextPoint(p.data());
    tetra->SetPoints(points);
    const vtkIdType ids[4] = {0, 1, 2, 3};
    tetra->InsertNextCell(VTK_TETRA, 4, ids);
    ASSERT_EQ(WriteObrentisGeometryFile(dir.File("volume.obrentis"), tetra), dir.File("volume.obrentis"));
    // Shows that the file itself can be read, so the later refusal must come from its lack of a
    // surface.
    ASSERT_NE(ReadObrentisGeometryFile(dir.File("volume.obrentis")), nullptr);
  }

  struct Case {
    std::string file;
    bool binaryOption;
    vtkIdType points;  // 0: the shape is refused
    bool normals;
  };
  const std::vector<Case> cases = {
      {"outcome.STL", false, 16, false},   // merged by the STL reader
      {"raw.stl", true, 72, true},         // three points per triangle
      {"shape.obrentis", false, 16, false},
      {"shape.vtp", false, 16, false},
      {"shape.obj", false, 0, false},
      {"missing.vtp", false, 0, false},
      {"missing.stl", true, 0, false},
      {"volume.obrentis", false, 0, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.file);
    TranslatedStudy study = UnitCubeStudy();
    // Gives the study a seed of its own, so the check below can tell that the restart shape
    // replaced it and was not merely added.
    study.geometries["s"] = Region(kRegionSeed, Box(0.25, 0.25, 0.25, 0.75, 0.75, 0.75));
    RunContext context;
    context.mRestartShapeFile = dir.File(row.file);
    context.mOutcomeGeometryBinary = row.binaryOption;
    const Applied a = Apply(study, context);
    if (row.points == 0) {
      // The refusal says why: no such file, or a file that is no shape.
      const std::string why = row.file.rfind("missing", 0) == 0
                                  ? "] is neither an outcome of the study nor a file"
                                  : "] is not a readable shape file (.stl, .obrentis or .vtp)";
      EXPECT_EQ(a.error, "ERROR(1060): Invalid initial shape - [" + dir.File(row.file) + why);
      // The shape is read after the keep-in regions are fed; a refusal leaves that one call and
      // stops the rest.
      EXPECT_EQ(a.calls, (std::vector<std::string>{"KeepIn k true"}));
      continue;
    }
    ASSERT_EQ(a.error, "");
    // The shape replaces the seeds.
    EXPECT_EQ(std::vector<std::string>(a.calls.begin(), a.calls.begin() + 3),
              (std::vector<std::string>{"KeepIn k true", "Seed initial", "MaxVoxelCount 16000000"}));
    ASSERT_EQ(a.surfaces.size(), 2u);
    vtkPolyData* read = a.surfaces[1];
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetNumberOfPolys(), 24);
    EXPECT_EQ(read->GetNumberOfPoints(), row.points);
    double b[6];
    read->GetBounds(b);
    // VTK orders bounds as minimum and maximum per axis, so these are the largest x and y. The
    // tolerance allows for formats that store single precision, where 0.7 is not exact.
    EXPECT_NEAR(b[1], 0.7, 1e-6);
    EXPECT_NEAR(b[3], 0.2, 1e-6);
    // Only the raw reader supplies normals, and it must supply them on both points and cells.
    EXPECT_EQ(read->GetPointData()->GetNormals() != nullptr, row.normals);
    EXPECT_EQ(read->GetCellData()->GetNormals() != nullptr, row.normals);
  }
}

// A restart shape that is cut, lies about its triangle count or holds a point
// the voxeliser cannot place is refused with a line that names the file.
TEST(ApplyTranslatedStudyTest, RestartShapeFaultsNameTheFile) {
  testsupport::TempDir dir("apply-restart-faults");
  const vtkSmartPointer<vtkPolyData> shape = TwoBoxes();
  const auto stl = [&](const std::string& name, bool binary) {
    vtkNew<vtkSTLWriter> writer;
    writer->SetInputData(shape);
    if (binary) writer->SetFileTypeToBinary();
    else writer->SetFileTypeToASCII();
    writer->SetFileName(dir.File(name).c_str());
    EXPECT_EQ(writer->Write(), 1);
    // Read back in binary mode so that the bytes can be cut and patched at exact offsets without
    // newline translation.
    std::ifstream in(dir.File(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const auto put = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir.File(name), std::ios::binary) << bytes;
  };
  const std::string binary = stl("whole.stl", true);
  const std::string ascii = stl("whole-ascii.stl", false);
  // The first vertex of triangle 2 (header 84, 50 bytes a triangle, 12 of normal).
  const auto withVertex = [&](float value) {
    // Patches a copy, so each fault starts from the intact file. The offset is 84 + 100 + 12 =
    // 196, the x of that vertex. At three vertices a triangle this is point 2 x 3 = 6, the number
    // in the expected messages, so points are counted in file order, before any merging.
    std::string bytes = binary;
    std::memcpy(&bytes[84 + 2 * 50 + 12], &value, sizeof value);
    return bytes;
  };
  put("nan.stl", withVertex(std::nanf("")));
  put("inf.stl", withVertex(INFINITY));
  put("huge.stl", withVertex(3e37f));
  // The whole file is 84 + 24 x 50 = 1284 bytes, so the half has 642. After the header 558 are
  // left, enough for 11 whole triangles, which is the count the message must give.
  put("cut.stl", binary.substr(0, binary.size() / 2));
  std::string lying = binary.substr(0, 84 + 50);
  const std::uint32_t all = 0xFFFFFFFFu;
  // The triangle count sits at byte 80, right after the 80-byte header. The file keeps one
  // triangle, 134 bytes in all, so a reader that trusted the count would try to make room for over
  // four billion.
  std::memcpy(&lying[80], &all, 4);
  put("lying.stl", lying);
  put("cut-ascii.stl", ascii.substr(0, ascii.size() / 2));
  std::string nanAscii = ascii;
  // Skips the seven characters of "vertex " and replaces the first character of the first x
  // coordinate.
  nanAscii.replace(nanAscii.find("vertex") + 7, 1, "nan ");
  put("nan-ascii.stl", nanAscii);
  {
    vtkNew<vtkPolyData> bad;
    // A deep copy, because setting a point in a shallow one would change the shared shape as well.
    bad->DeepCopy(shape);
    bad->GetPoints()->SetPoint(3, 0.1, std::nan(""), 0.1);
    ASSERT_EQ(WriteObrentisGeometryFile(dir.File("nan.obrentis"), bad), dir.File("nan.obrentis"));
  }

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nan.stl", "point 6 [nan, 0, 0.2] is not finite"},
      {"inf.stl", "point 6 [inf, 0, 0.2] is not finite"},
      {"huge.stl", "point 6 [3e+37, 0, 0.2] lies beyond the limit of [1e+09]"},
      {"cut.stl", "binary STL declares 24 triangles, its 642 bytes hold 11"},
      {"lying.stl", "binary STL declares 4294967295 triangles, its 134 bytes hold 1"},
      {"cut-ascii.stl", "ASCII STL ends without \"endsolid\" (the file is cut)"},
      {"nan-ascii.stl", "point 0 [nan, "},
      {"nan.obrentis", "point 3 [0.1, nan, 0.1] is not finite"},
  };
  for (const auto& [file, fault] : cases) {
    SCOPED_TRACE(file);
    TranslatedStudy study = UnitCubeStudy();
    study.geometries["s"] = Region(kRegionSeed, Box(0.25, 0.25, 0.25, 0.75, 0.75, 0.75));
    RunContext context;
    context.mRestartShapeFile = dir.File(file);
    const Applied a = Apply(study, context);
    const std::string prefix = "ERROR(1060): Invalid initial shape - [" + dir.File(file) + "]: ";
    // Compares just the start of the error, so a row may leave its text open: the nan-ascii row
    // stops after the x value and does not fix the coordinates that follow.
    EXPECT_EQ(a.error.substr(0, prefix.size() + fault.size()), prefix + fault);
    EXPECT_EQ(a.calls, (std::vector<std::string>{"KeepIn k true"}));
  }
}

TEST(ReadRawTriangleFileTest, TrianglesUpToTheLastWholeOne) {
  testsupport::TempDir dir("raw-read");
  // Writes a four-byte count and then 36 bytes per triangle, nine floats with no normal. The count
  // is independent of the triangles written, and the extra bytes, 20 or 35, are fewer than a
  // triangle needs.
  const auto write = [&](const std::string& name, std::uint32_t declared, int triangles, int extraBytes) {
    std::ofstream out(dir.File(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&declared), 4);
    for (int t = 0; t < triangles; ++t) {
      // Triangle t lies in the plane z = 0 with its second vertex at x = t + 1, so both the normal
      // and the position of the last triangle can be predicted.
      const float v[9] = {float(t), 0, 0, float(t) + 1, 0, 0, float(t), 1, 0};
      out.write(reinterpret_cast<const char*>(v), sizeof v);
    }
    const std::string tail(static_cast<std::size_t>(extraBytes), '\x01');
    out.write(tail.data(), extraBytes);
  };
  struct Case {
    const char* name;
    std::uint32_t declared;
    int triangles;
    int extraBytes;
  };
  // The declared count is not used: the triangles run to the last whole one.
  const std::vector<Case> cases = {{"whole.raw", 5, 5, 0}, {"cut.raw", 5, 5, 20}, {"understated.raw", 1, 3, 0},
                                   {"overstated.raw", 9, 2, 35}, {"none.raw", 0, 0, 0}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write(row.name, row.declared, row.triangles, row.extraBytes);
    const vtkSmartPointer<vtkPolyData> surface = ReadRawTriangleFile(dir.File(row.name));
    // A file with a count and no triangles still gives a surface, just an empty one; null is kept
    // for paths that cannot be read.
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->GetNumberOfPolys(), row.triangles);
    EXPECT_EQ(surface->GetNumberOfPoints(), 3 * row.triangles);
    if (row.triangles > 0) {
      ASSERT_NE(surface->GetCellData()->GetNormals(), nullptr);
      double n[3];
      surface->GetCellData()->GetNormals()->GetTuple(0, n);
      // The file stores no normals, so the reader has to compute them. The absolute value leaves
      // the direction open.
      EXPECT_NEAR(std::abs(n[2]), 1.0, 1e-6);
      ASSERT_NE(surface->GetPointData()->GetNormals(), nullptr);
      double p[3];
      // For five triangles this is point 13, the middle one of points 12 to 14, and its x is 4 + 1
      // = 5.
      surface->GetPoint(3 * row.triangles - 2, p);
      EXPECT_EQ(p[0], row.triangles);  // the last triangle's second vertex
    }
  }
  // An empty path, a missing file and a directory all give null instead of an exception, so
  // callers must test the result.
  EXPECT_EQ(ReadRawTriangleFile(""), nullptr);
  EXPECT_EQ(ReadRawTriangleFile(dir.File("missing.raw")), nullptr);
  EXPECT_EQ(ReadRawTriangleFile(dir.Str()), nullptr);
}

}  // namespace
