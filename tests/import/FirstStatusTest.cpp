/*
 * Checks the JSON summary that WriteFirstStatus puts in the event log. Three studies go to one log
 * in turn: a full one, a bare one and one whose milling type has no name. The lines are then read
 * back in the same order and the summary is cut out of the "what" field. It is JSON inside a JSON
 * string, so the expected texts show its quotes and final newline escaped.
 */
#include "import/FirstStatus.h"

#include <gtest/gtest.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include "appbase/Report.h"
#include "appbase/TranslatedStudy.h"
#include "tests/app/EventLogFixture.h"

namespace {

// Opens an event log for one test and closes it again.
class LogFixture : public testsupport::EventLogFixture {
 protected:
  LogFixture() : EventLogFixture("firststatus") {}
};

// Two opposite corners without cells are enough to give a shape its extents.
vtkSmartPointer<vtkPolyData> Box(double x0, double y0, double z0, double x1, double y1, double z1) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->InsertNextPoint(x0, y0, z0);
  points->InsertNextPoint(x1, y1, z1);
  auto shape = vtkSmartPointer<vtkPolyData>::New();
  shape->SetPoints(points);
  return shape;
}

// Needs a line in which "where" directly follows "what". Quotes inside the summary are escaped, so
// the end marker cannot match within it.
std::string RecordText(const std::string& line) {
  const std::string key = R"("what":")";
  const auto start = line.find(key) + key.size();
  return line.substr(start, line.find(R"(","where")") - start);
}

}  // namespace

TEST_F(LogFixture, FirstRecordSummarisesTheStudy) {
  TranslatedStudy study;
  // The extents join "a" and "b": x from -1 to 1, y from 0 to 2 and z from 0 to 3, giving 2, 2 and
  // 3. "d" has no surface and adds nothing to them, but still counts as a preserve.
  study.geometries["a"] = {kRegionKeepIn, Box(0, 0, 0, 1, 2, 3)};
  study.geometries["b"] = {kRegionSeed, Box(-1, 0, 0, 0.5, 1, 1)};
  study.geometries["c"] = {kRegionKeepOut, Box(-10, -10, -10, 10, 10, 10)};  // not in the extents
  study.geometries["d"] = {kRegionKeepIn, nullptr};
  // Counts are summed over the load cases: 2 + 0 loads and 1 + 3 constraints.
  study.loadCases["lc1"].loads.resize(2);
  study.loadCases["lc1"].constraints.resize(1);
  study.loadCases["lc2"].constraints.resize(3);
  study.materials["m"] = {"Steel 1045", 7850, 2e11, 0.29, 5e8};
  study.materialId = "m";
  study.objectiveKind = kObjectiveMinimizeMass;
  study.safetyFactor = 2.5;
  study.milling.enabled = true;
  study.milling.millingType = 4;
  study.restart.valid = true;
  study.restart.iteration = 40;
  WriteFirstStatus(study);

  // Without material, regions and conditions; objective unknown.
  TranslatedStudy bare;
  bare.materialId = "missing";
  bare.objectiveKind = 9;
  // With both processes enabled, additive is the one reported.
  bare.additive.enabled = true;
  bare.milling.enabled = true;
  WriteFirstStatus(bare);

  TranslatedStudy badMilling;
  badMilling.milling.enabled = true;
  // Type 7 yields no constraint name, and the enabled die casting does not take its place: the key
  // is left out.
  badMilling.milling.millingType = 7;
  badMilling.dieCasting.enabled = true;
  WriteFirstStatus(badMilling);

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(RecordText(lines[0]),
            R"({\"ConstraintType\":\"milling_2_axis\",\"FOS\":2.5,\"Height\":3.0,\"Length\":2.0,)"
            R"(\"MaterialName\":\"Steel 1045\",\"NumberOfConstraints\":4,\"NumberOfLoadCases\":2,)"
            R"(\"NumberOfLoads\":2,\"NumberOfObstacles\":1,\"NumberOfPreserves\":2,)"
            R"(\"NumberOfStartingShapes\":1,\"OptimizationTarget\":\"minimize_mass\",)"
            R"(\"RestartFromIteration\":40,\"Type\":\"first\",\"Width\":2.0}\n)");
  // The material name and the restart iteration have no value here, so their keys are absent,
  // while counts and sizes are written as zero.
  EXPECT_EQ(RecordText(lines[1]),
            R"({\"ConstraintType\":\"additive\",\"FOS\":0.0,\"Height\":0.0,\"Length\":0.0,)"
            R"(\"NumberOfConstraints\":0,\"NumberOfLoadCases\":0,\"NumberOfLoads\":0,)"
            R"(\"NumberOfObstacles\":0,\"NumberOfPreserves\":0,\"NumberOfStartingShapes\":0,)"
            R"(\"OptimizationTarget\":\"unknown\",\"Type\":\"first\",\"Width\":0.0}\n)");
  EXPECT_EQ(RecordText(lines[2]).find("ConstraintType"), std::string::npos);
}
