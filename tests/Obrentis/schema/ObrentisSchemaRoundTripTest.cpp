// A project folder with a document of every schema class, each with values other
// than its defaults: loaded by identifier, cloned, saved as one file, reloaded,
// saved as separated files and reloaded.
#include <gtest/gtest.h>

#include "Obrentis/objects/ObrentisTypeRegistry.h"
#include "Obrentis/schema/Studies.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

namespace {

const std::string kFixture = std::string(TOVRANE_TEST_DATA_DIR) + "/Obrentis/schema-study";

// The roots of the fixture: the study, and the objects of classes that no array
// or pointer of the study can hold.
const std::pair<const char*, const char*> kRoots[] = {
    {"study-1", "SolverStudy"},
    {"studybase-1", "SolverStudyBase"},
    {"simulation-1", "SolverStudySimulation"},
    {"objective-2", "OptimizationObjectiveMaximizeStiffness"},
    {"objective-3", "OptimizationObjectiveMinimizeMass"},
    {"objective-4", "OptimizationObjectiveBase"},
    {"process-2", "ProcessConditions"},
    {"process-3", "ProcessConditionsDieCasting"},
    {"process-4", "ProcessConditionsBase"},
};

}  // namespace

TEST(ObrentisSchemaRoundTrip, EveryClassThroughBothLayoutsUnchanged) {
  ScratchFolder oneFile("one-file");
  ScratchFolder separated("separated");
  for (const auto& [id, type] : kRoots) {
    SCOPED_TRACE(id);
    const auto loaded = CreateObjectOfType(type);
    auto board = std::make_shared<ObrentisMessageBoard>();
    ASSERT_EQ(LoadFromFolderById(*loaded, kFixture.c_str(), id, board), 0);
    EXPECT_EQ(MessageTexts(board), std::vector<std::string>());

    // The clone shares the arrays' elements and the pointees and copies the
    // embedded objects; it is what goes into the one-file project.
    const auto clone = loaded->Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->Equals(*loaded));
    const std::string projectFolder = oneFile.File(id);
    ASSERT_EQ(SaveToFolder(*clone, projectFolder.c_str(), nullptr, 1), 0);
    EXPECT_EQ(FolderNames(projectFolder), std::vector<std::string>{"project.json"});
    const auto fromOneFile = CreateObjectOfType(type);
    ASSERT_EQ(LoadFromFolderById(*fromOneFile, projectFolder.c_str(), id, board), 0);
    EXPECT_TRUE(fromOneFile->Equals(*loaded));

    ASSERT_EQ(SaveToFolder(*fromOneFile, separated.Path().c_str(), nullptr, 0), 0);
    const auto fromSeparated = CreateObjectOfType(type);
    ASSERT_EQ(LoadFromFolderById(*fromSeparated, separated.Path().c_str(), id, board), 0);
    EXPECT_TRUE(fromSeparated->Equals(*loaded));
  }

  const std::vector<std::string> names = FolderNames(kFixture);
  // 84 object documents and 37 relationships documents.
  ASSERT_EQ(names.size(), 84u + 37u);
  EXPECT_EQ(FolderNames(separated.Path()), names);
  for (const std::string& name : names) {
    const Json::Value fixture = ReadJson(kFixture + "/" + name);
    ASSERT_TRUE(fixture.isObject()) << name;
    EXPECT_EQ(ReadJson(separated.File(name)), fixture) << name;
  }
}

// The study as the import reads it: a few values from every part of the tree.
TEST(ObrentisSchemaRoundTrip, StudyValuesAsLoaded) {
  using namespace ObrentisDataModel;
  SolverStudy study;
  ASSERT_EQ(LoadFromFolderById(study, kFixture.c_str(), "study-1", nullptr), 0);
  EXPECT_EQ(study.GetStatus(), SolverStudyStatusType::Running);
  EXPECT_TRUE(study.GetGravityLoad().GetIsOn());
  EXPECT_EQ(study.GetGravityLoad().GetDirectionUnitVector().GetZ(), -1.0);
  ASSERT_EQ(study.GetLoads().GetElements().size(), 7u);
  const auto* bearing = dynamic_cast<const BearingLoad*>(study.GetLoads().GetElements()[4].get());
  ASSERT_NE(bearing, nullptr);
  EXPECT_EQ(bearing->GetAngle(), 90.0);
  EXPECT_EQ(bearing->GetLoadCaseId(), "case-1");
  const auto* objective =
      dynamic_cast<const OptimizationObjectiveMassTarget*>(study.GetOptimizationObjective().Get().get());
  ASSERT_NE(objective, nullptr);
  EXPECT_EQ(objective->GetTargetMassReductionPercentage(), 40.0);
  const auto* milling =
      dynamic_cast<const ProcessConditionsMilling*>(study.GetProcessConditions().Get().get());
  ASSERT_NE(milling, nullptr);
  EXPECT_EQ(milling->GetMillingType(), ProcessConditionsMillingType::FiveAxis);
  EXPECT_EQ(milling->GetMillingDirections().GetElements().size(), 2u);
  const auto& reference = study.GetAttributesAssignment().GetElements()[0]->GetAttributes()
                              .GetElements()[0]->GetGeometryReferences().GetElements()[0];
  EXPECT_EQ(reference->GetGeometryComponentId(), 18446744073709551615ull);
  const auto* cylinder =
      dynamic_cast<const CylinderIdealization*>(reference->GetIdealization().Get().get());
  ASSERT_NE(cylinder, nullptr);
  EXPECT_EQ(cylinder->GetAxisEnd().GetY(), 0.02);
  const auto* isotropic = dynamic_cast<const MaterialMechanicalBehaviorIsotropic*>(
      study.GetMaterials().GetElements()[0]->GetMechanical().GetBehavior().Get().get());
  ASSERT_NE(isotropic, nullptr);
  EXPECT_EQ(isotropic->GetYoungModulus(), 2.1e11);
  const auto* outcome =
      dynamic_cast<const DesignOutcome*>(study.GetDesignOutcomes().GetElements()[0].get());
  ASSERT_NE(outcome, nullptr);
  EXPECT_FALSE(outcome->GetIsVisible());
  const auto* results = dynamic_cast<const SolutionStateVariablesTovrane*>(
      outcome->GetSolutionStateVariables().Get().get());
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->GetData()["Iteration"].asInt(), 12);
  EXPECT_EQ(results->GetProductionCost().GetEstimatedProductionCost(), 12.5);
}
