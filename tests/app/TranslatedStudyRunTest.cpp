// A translated study built in code, applied to the real facade and run
// through the run loop to its objective.
#include <gtest/gtest.h>
#include <vtkAppendPolyData.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <regex>
#include <string>

#include "appbase/RunContext.h"
#include "appbase/TranslatedStudy.h"
#include "import/ApplyTranslatedStudy.h"
#include "tests/app/StudyRun.h"
#include "tests/import/StudyRecords.h"
#include "tests/support/TestShapes.h"

namespace {

using testshapes::Box;

// A 0.2 m bar given by its two end pads, 0.01 x 0.04 x 0.04 m each, in one
// keep-in region: clamped on the outer face at x = 0, loaded downwards on the
// outer face at x = 0.2. The starting shape is the pads' convex hull.
struct PadsBar {
  double force = 0.0;

  TranslatedStudy Record() const {
    vtkNew<vtkAppendPolyData> pads;
    pads->AddInputData(Box(0, 0, 0, 0.01, 0.04, 0.04));
    pads->AddInputData(Box(0.19, 0, 0, 0.2, 0.04, 0.04));
    pads->Update();

    TranslatedStudy study;
    study.geometries["pads"].regionKind = kRegionKeepIn;
    study.geometries["pads"].surface = pads->GetOutput();

    // A box's cells 8 and 9 are its face at its lower x, 10 and 11 the one at
    // its upper x; the second pad's cells follow the first pad's 12.
    TranslatedConstraint clamp;
    clamp.datum.kind = kDatumFaces;
    clamp.datum.geometryId = "pads";
    clamp.datum.faceIds = {8, 9};
    clamp.dofFree = {0, 0, 0};
    TranslatedLoad load;
    load.loadKind = kLoadForce;
    load.datum.kind = kDatumFaces;
    load.datum.geometryId = "pads";
    load.datum.faceIds = {22, 23};
    load.vector = {0, 0, -force};
    study.loadCases["bending"].constraints.push_back(clamp);
    study.loadCases["bending"].loads.push_back(load);

    studyrecords::SetSteelMinimumMass(study, "steel");
    return study;
  }
};

int LastIteration(const std::string& out) {
  const std::regex line(R"(Iteration \[(\d+)\] OK)");
  int last = -1;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    last = std::stoi((*it)[1]);
  return last;
}

TEST(TranslatedStudyRunTest, PadsBarReachesItsObjective) {
  // 3000 N bends the starting block to about 54 MPa at the clamp, well below
  // the 125 MPa that a safety factor of 2 allows: room to remove material.
  PadsBar bar;
  bar.force = 3000.0;
  studyrun::Recorded rec;
  const std::string error = studyrun::RunStudy(
      [&bar](ITovrane& facade) {
        TranslatedStudy study = bar.Record();
        RunContext context;
        context.mVoxelDivision = 100;
        return ApplyTranslatedStudy(context, study, facade);
      },
      0.2, 0, rec);

  EXPECT_EQ(error, "");
  EXPECT_NE(rec.out.find("Division resolution [0.002000]\n"), std::string::npos);
  EXPECT_NE(rec.out.find("Grid domain [106 x 26 x 26]\n"), std::string::npos);
  EXPECT_NE(rec.out.find("SUCCESS: objective reached"), std::string::npos) << rec.out;
  ASSERT_FALSE(rec.saved.empty());
  const IterationState& last = rec.saved.back();
  EXPECT_TRUE(last.objective);
  EXPECT_GE(last.minimumFactorOfSafety, 2.0);
  EXPECT_EQ(last.material, "Steel");
  EXPECT_NEAR(last.size, 0.002, 1e-9);  // the pads' single-precision points
  // Lighter than the solid block between the pads' outer faces.
  EXPECT_LT(last.mass, 7850 * 0.2 * 0.04 * 0.04);
  EXPECT_GT(last.mass, 0.0);
  EXPECT_EQ(LastIteration(rec.out), last.iteration);
}

}  // namespace
