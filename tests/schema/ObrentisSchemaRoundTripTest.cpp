// A project folder with a document of every schema class, each with values other
// than its defaults: loaded by identifier, cloned, saved as one file, reloaded,
// saved as separated files and reloaded.
#include <gtest/gtest.h>

#include "Obrentis/objects/ObrentisTypeRegistry.h"
#include "schema/ObrentisRegisteredClasses.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

namespace {

// The directory comes from a macro that the build must define. The path has no trailing slash, so
// names are appended with "/".
const std::string kFixture = std::string(TOVRANE_TEST_DATA_DIR) + "/Obrentis/schema-study";

// The roots of the fixture: the study and the project, and the objects of classes
// that no array or pointer of theirs can hold. A root whose tree holds files copied
// from outside (thumbnails, appearances, geometry payloads) compares them by their
// paths, so it equals what was saved into a folder, not what was read from another.
struct Root {
  // Also names the subfolder that holds this root's one-file project.
  const char* id;
  // Passed to CreateObjectOfType, so it must be a registered type name and the type of the
  // document with this id.
  const char* type;
  bool holdsOutsideFiles;
};
// Together the roots must reach all the documents of the fixture, because the test ends by
// comparing the folder listings. A new document that none of these trees holds needs a row of its
// own.
const Root kRoots[] = {
    {"study-1", "SolverStudy", false},
    {"studybase-1", "SolverStudyBase", false},
    {"simulation-1", "SolverStudySimulation", false},
    {"objective-2", "OptimizationObjectiveMaximizeStiffness", false},
    {"objective-3", "OptimizationObjectiveMinimizeMass", false},
    {"objective-4", "OptimizationObjectiveBase", false},
    {"process-2", "ProcessConditions", false},
    {"process-3", "ProcessConditionsDieCasting", false},
    {"process-4", "ProcessConditionsBase", false},
    {"project-1", "Project", true},
    {"projsim-1", "ProjectSimulation", true},
    {"projbase-1", "ProjectBase", false},
    {"variation-1", "Variation", false},
    {"variable-1", "VariableBase", false},
    {"geomparams-1", "GeometryParameters", false},
};

}  // namespace

// Each root goes from the fixture to a clone, from there to a one-file project, and from its
// reload to the separated layout. Each stage is compared with the one before and with the first
// load, and the separated files are then compared with the fixture itself.
TEST(ObrentisSchemaRoundTrip, EveryClassThroughBothLayoutsUnchanged) {
  // Each root gets a subfolder here, since each one-file project has the same document name,
  // project.json. The separated folder is shared, so that it collects the documents of all the
  // roots.
  ScratchFolder oneFile("one-file");
  ScratchFolder separated("separated");
  for (const auto& [id, type, holdsOutsideFiles] : kRoots) {
    SCOPED_TRACE(id);
    const auto loaded = CreateObjectOfType(type);
    auto board = std::make_shared<ObrentisMessageBoard>();
    ASSERT_EQ(LoadFromFolderById(*loaded, kFixture.c_str(), id, board), 0);
    // The fixture must load without a single message, so an unknown text in it, for example, would
    // fail here.
    EXPECT_EQ(MessageTexts(board), std::vector<std::string>());

    // The clone shares the arrays' elements and the pointees and copies the
    // embedded objects; it is what goes into the one-file project.
    const auto clone = loaded->Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->Equals(*loaded));
    const std::string projectFolder = oneFile.File(id);
    // The last argument chooses the layout: 1 writes one project file, 0 writes separated
    // documents.
    ASSERT_EQ(SaveToFolder(*clone, projectFolder.c_str(), nullptr, 1), 0);
    // One document, and beside it the payload files.
    for (const std::string& name : FolderNames(projectFolder)) {
      // Payload files carry ".file." in their names, as in "thumb-1.file.png"; any other name here
      // would be an object document that belongs inside project.json.
      EXPECT_TRUE(name == "project.json" || name.find(".file.") != std::string::npos) << name;
    }
    const auto fromOneFile = CreateObjectOfType(type);
    ASSERT_EQ(LoadFromFolderById(*fromOneFile, projectFolder.c_str(), id, board), 0);
    // The clone equalled the first load before the save and equals the reload after it, even for a
    // root with outside files. So saving moves the clone's payload paths to the project folder,
    // while the embedded originals in loaded keep theirs.
    EXPECT_TRUE(fromOneFile->Equals(*clone));
    EXPECT_EQ(fromOneFile->Equals(*loaded), !holdsOutsideFiles);

    // Saves the reloaded object and not the clone, so anything lost in the one-file layout is also
    // missing from the separated documents.
    ASSERT_EQ(SaveToFolder(*fromOneFile, separated.Path().c_str(), nullptr, 0), 0);
    const auto fromSeparated = CreateObjectOfType(type);
    ASSERT_EQ(LoadFromFolderById(*fromSeparated, separated.Path().c_str(), id, board), 0);
    EXPECT_TRUE(fromSeparated->Equals(*fromOneFile));
    EXPECT_EQ(fromSeparated->Equals(*loaded), !holdsOutsideFiles);
  }

  // 269 names in all. Adding or removing a fixture document means changing the matching number
  // below, which guards against an incomplete fixture folder.
  const std::vector<std::string> names = FolderNames(kFixture);
  // 185 object documents (four of them payload documents), 76 relationships
  // documents and 8 payload files: ".file.obrentis", ".file.obr" and copied files.
  ASSERT_EQ(names.size(), 185u + 76u + 8u);
  // Equal lists mean that no document was dropped and none was added, for instance under a newly
  // made id.
  EXPECT_EQ(FolderNames(separated.Path()), names);
  for (const std::string& name : names) {
    if (name.find(".file.") != std::string::npos) {
      // Payloads are compared byte for byte; the JSON documents below are compared as parsed
      // values, so their white space and member order do not count.
      EXPECT_EQ(ReadFile(separated.File(name)), ReadFile(kFixture + "/" + name)) << name;
      continue;
    }
    const Json::Value fixture = ReadJson(kFixture + "/" + name);
    // Two null values would compare equal, so the fixture's document must first prove to be an
    // object.
    ASSERT_TRUE(fixture.isObject()) << name;
    EXPECT_EQ(ReadJson(separated.File(name)), fixture) << name;
  }
}

// The study as the import reads it: a few values from every part of the tree.
TEST(ObrentisSchemaRoundTrip, StudyValuesAsLoaded) {
  using namespace ObrentisDataModel;
  // The round trip would not notice a value misread the same way each time, so these checks
  // compare loaded values with fixed numbers.
  SolverStudy study;
  ASSERT_EQ(LoadFromFolderById(study, kFixture.c_str(), "study-1", nullptr), 0);
  EXPECT_EQ(study.GetStatus(), SolverStudyStatusType::Running);
  EXPECT_TRUE(study.GetGravityLoad().GetIsOn());
  EXPECT_EQ(study.GetGravityLoad().GetDirectionUnitVector().GetZ(), -1.0);
  ASSERT_EQ(study.GetLoads().GetElements().size(), 7u);
  // The array hands out its elements by their base class. The cast gives null if the loader made
  // another class from the stored type, and the size check above must come before the index.
  const auto* bearing = dynamic_cast<const BearingLoad*>(study.GetLoads().GetElements()[4].get());
  ASSERT_NE(bearing, nullptr);
  EXPECT_EQ(bearing->GetAngle(), 90.0);
  EXPECT_EQ(bearing->GetLoadCaseId(), "case-1");
  // The first Get returns the shared pointer held by the member and get the raw pointer. The study
  // still owns the object, so it must outlive the pointer.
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
  // This is 2^64 - 1, the largest unsigned 64-bit number. A signed integer could not hold it, and
  // a double would round it to 2^64.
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
  // A new DesignOutcome is visible, so false can only have come from the document.
  EXPECT_FALSE(outcome->GetIsVisible());
  const auto* results = dynamic_cast<const SolutionStateVariablesTovrane*>(
      outcome->GetSolutionStateVariables().Get().get());
  ASSERT_NE(results, nullptr);
  // Data holds free JSON, so its members are reached by name and converted by the caller.
  EXPECT_EQ(results->GetData()["Iteration"].asInt(), 12);
  EXPECT_EQ(results->GetProductionCost().GetEstimatedProductionCost(), 12.5);
}

// The project as loaded: a few values from every family of the second part.
TEST(ObrentisSchemaRoundTrip, ProjectValuesAsLoaded) {
  using namespace ObrentisDataModel;
  Project project;
  ASSERT_EQ(LoadFromFolderById(project, kFixture.c_str(), "project-1", nullptr), 0);
  // A loaded payload path includes the folder it was read from. This is why the project's row in
  // kRoots says that a reload from another folder differs.
  EXPECT_EQ(project.GetThumbnail().GetPayloadPath(), kFixture + "/thumb-1.file.png");
  ASSERT_EQ(project.GetProblemDefinitionStudies().GetElements().size(), 3u);
  const auto* problem = dynamic_cast<const ProblemDefinitionStudy*>(
      project.GetProblemDefinitionStudies().GetElements()[0].get());
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->GetStudyOptimizationData().GetInitialShapeVolume(), 0.0125);
  const ShapeGenerationSetup& setup = problem->GetShapeGenerationSetup();
  ASSERT_EQ(setup.GetProcessesConditions().GetElements().size(), 4u);
  const auto* cutting =
      dynamic_cast<const ProcessConditionsCutting*>(setup.GetProcessesConditions().GetElements()[2].get());
  ASSERT_NE(cutting, nullptr);
  EXPECT_EQ(cutting->GetCuttingDirection().GetY(), 1.0);
  const auto* heat = dynamic_cast<const TotalHeatGenerationLoad*>(setup.GetLoads().GetElements()[0].get());
  ASSERT_NE(heat, nullptr);
  EXPECT_EQ(heat->GetMagnitude(), 1500.0);
  // Fluid is a pointer of the material, unlike the embedded mechanical part, so there are two
  // pointers to pass before the behavior is reached.
  const auto* fluid = dynamic_cast<const MaterialFluidBehaviorIsotropic*>(
      setup.GetMaterials().GetElements()[0]->GetFluid().Get()->GetBehavior().Get().get());
  ASSERT_NE(fluid, nullptr);
  EXPECT_EQ(fluid->GetDensityCorrelationCoefficients().GetValues(),
            (std::vector<double>{1.0, 0.5, 1e20}));
  const auto& variations = problem->GetVariationSpecification().GetConstraintVariations();
  ASSERT_EQ(variations.GetElements().size(), 1u);
  EXPECT_EQ(variations.GetElements()[0]->GetVariantConstraintId().GetValues().size(), 3u);

  const auto* simulation = dynamic_cast<const ProblemDefinitionStudySimulation*>(
      project.GetProblemDefinitionStudies().GetElements()[1].get());
  ASSERT_NE(simulation, nullptr);
  const auto* sink = dynamic_cast<const HeatSink*>(simulation->GetAttributes().GetElements()[0].get());
  ASSERT_NE(sink, nullptr);
  // A new HeatSink has Simplify set to true, so false proves that the stored name with its
  // trailing blank was found.
  EXPECT_FALSE(sink->GetSimplify());
  EXPECT_EQ(sink->GetFinGapSize(), 0.004);

  const auto* study = dynamic_cast<const SolverStudySimulation*>(problem->GetSolverStudies().GetElements()[0].get());
  ASSERT_NE(study, nullptr);
  const auto* outcome = dynamic_cast<const DesignOutcome*>(study->GetDesignOutcomes().GetElements()[0].get());
  ASSERT_NE(outcome, nullptr);
  const auto* mesh = dynamic_cast<const StructuredMesh*>(outcome->GetMeshes().GetElements()[0].get());
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetDimension().GetK(), 30);
  // The element type shares the MeshFieldType enumeration with the fields; Voxel is 30010 there.
  EXPECT_EQ(mesh->GetElementType(), MeshFieldType::Voxel);
  EXPECT_EQ(mesh->GetFields().GetElements()[0]->GetData().GetPayloadPath(),
            kFixture + "/field-1.file.obr");
  const auto* results = dynamic_cast<const SolutionStateVariablesCFD*>(
      outcome->GetSolutionStateVariables().Get().get());
  ASSERT_NE(results, nullptr);
  // SolutionStateVariablesType knows only Undefined and Structural, so the flow results are
  // recognised by their class and not by this value.
  EXPECT_EQ(results->GetType(), SolutionStateVariablesType::Undefined);
  // 330.25 has an exact binary form, so comparing doubles for equality is sound here.
  EXPECT_EQ(results->GetTemperatures().GetElements()[0]->GetTemperature(), 330.25);
}
