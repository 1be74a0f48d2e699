/*
 * Checks how a study loaded from disk is turned into a TranslatedStudy record. The Study helper
 * builds a small study in memory, saves it to a temporary folder and loads it back, and the tests
 * hand that loaded copy to BuildTranslatedStudy. One test compares the filled record with the
 * input; the other leaves out pieces row by row and expects a RunError with an exact text. The ids
 * "pads", "case", "steel" and "force" tie the pieces together, so a change to one has to be made
 * in the builder and the expectations alike.
 */
#include "import/BuildTranslatedStudy.h"

#include <gtest/gtest.h>
#include <vtkCellData.h>
#include <vtkIntArray.h>
#include <vtkPolyData.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Obrentis/base/ObrentisMessage.h"
#include "Obrentis/project/ObrentisProject.h"
#include "schema/Designations.h"
#include "schema/Geometry.h"
#include "schema/MaterialBehaviors.h"
#include "schema/Materials.h"
#include "schema/ProcessConditionsAndObjectives.h"
#include "schema/Studies.h"
#include "appbase/Error.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "tests/app/TestSupport.h"
#include "tests/import/SchemaStudyBuilders.h"
#include "tests/support/TestShapes.h"

namespace {

namespace odm = ObrentisDataModel;
using schemastudy::DirectedLoad;
using schemastudy::WithId;

// A 1 x 1 x 1 box: face k is cells 2k and 2k + 1, all of body 0.
vtkSmartPointer<vtkPolyData> Pads() {
  vtkSmartPointer<vtkPolyData> box = testshapes::UnitCube();
  auto faces = vtkSmartPointer<vtkIntArray>::New();
  faces->SetName("SurfaceIds");
  auto bodies = vtkSmartPointer<vtkIntArray>::New();
  bodies->SetName("BodyIds");
  // Cell data needs one tuple per cell, so both arrays grow together. The integer division gives
  // cells 2 and 3 the value 1, the face that the force is later put on.
  for (vtkIdType c = 0; c < box->GetNumberOfCells(); ++c) {
    faces->InsertNextValue(static_cast<int>(c / 2));
    bodies->InsertNextValue(0);
  }
  box->GetCellData()->AddArray(faces);
  box->GetCellData()->AddArray(bodies);
  return box;
}

// Switches for the pieces that Study puts in; the defaults give a complete study. The test rows
// fill the fields by position, so their order matters: {true, false, true, false} drops the load
// case and the assignment.
struct Parts {
  bool geometry = true;
  bool loadCase = true;
  bool usableMaterial = true;
  bool assignment = true;
};

// A keep-in box with a force on face 1, minimising mass in steel; `parts`
// leaves pieces out. Saved and loaded back so that the payload is on disk.
std::shared_ptr<odm::SolverStudy> Study(const Parts& parts, const std::string& folder) {
  odm::SolverStudy study;
  if (parts.geometry) {
    auto geometry = WithId<odm::Geometry>("pads");
    vtkSmartPointer<vtkPolyData> surface = Pads();
    // The writer returns 0 for success and 1 when WriteObrentisGeometryFile gives back an empty
    // result. The lambda holds its own reference to the surface, which therefore outlives this
    // block.
    geometry->GetComponent().SetWriter(
        [surface](const char* path) { return WriteObrentisGeometryFile(path, surface).empty() ? 1 : 0; });
    study.GetGeometry().Add(geometry);
  }
  auto designations = std::make_shared<odm::DesignationAssignment>();
  designations->SetGeometryId(obrentis::ObrentisUniqueId("pads"));
  auto keepIn = WithId<odm::DesignationGenerativeDesignGeometry>("keep");
  // The designation names "pads" even when that geometry is left out, but then as a design space
  // instead of a keep-in.
  keepIn->SetType(parts.geometry ? odm::DesignationGenerativeDesignGeometryType::KeepIn
                                 : odm::DesignationGenerativeDesignGeometryType::DesignSpace);
  designations->GetDesignations().Add(keepIn);
  study.GetDesignationsAssignment().Add(designations);
  if (parts.loadCase) study.GetLoadCases().Add(WithId<odm::LoadCase>("case"));

  auto steel = WithId<odm::Material>("steel");
  steel->SetName("Steel");
  // The material itself is always added; only its behavior differs. With the orthotropic one the
  // test expects the empty-materials error, so such a material must not count as usable.
  if (parts.usableMaterial) {
    auto isotropic = std::make_shared<odm::MaterialMechanicalBehaviorIsotropic>();
    isotropic->SetDensity(7850);
    steel->GetMechanical().GetBehavior().Set(isotropic);
  } else {
    steel->GetMechanical().GetBehavior().Set(std::make_shared<odm::MaterialMechanicalBehaviorOrthotropic>());
  }
  auto metal = std::make_shared<odm::MaterialSpecificMetal>();
  // The complete-study test expects this yield strength as the material's strength in the record.
  metal->SetYieldStrength(2.5e8);
  steel->GetSpecific().Set(metal);
  study.GetMaterials().Add(steel);
  auto objective = std::make_shared<odm::OptimizationObjectiveMinimizeMass>();
  objective->SetSafetyFactor(2.0);
  study.GetOptimizationObjective().Set(objective);

  if (parts.assignment) {
    // Magnitude 10 along (0, 0, -1) in load case "case", which has to come out as the vector (0,
    // 0, -10).
    study.GetLoads().Add(DirectedLoad<odm::ForceLoad>("force", "case", 10.0, 0, 0, -1));
    auto reference = WithId<odm::GeometryReference>("face1");
    reference->SetType(odm::GeometryReferenceType::Surface);
    // This is a value of the SurfaceIds array, not a cell id: 1 selects cells 2 and 3.
    reference->SetGeometryComponentId(1);
    auto attribute = std::make_shared<odm::AttributeGeometryAssignment>();
    // The assignment refers to the load and the geometry by id alone, so these strings must equal
    // the ids given above.
    attribute->SetAttributeId(obrentis::ObrentisUniqueId("force"));
    attribute->GetGeometryReferences().Add(reference);
    auto assignment = std::make_shared<odm::AttributeAssignment>();
    assignment->SetGeometryId(obrentis::ObrentisUniqueId("pads"));
    assignment->GetAttributes().Add(attribute);
    study.GetAttributesAssignment().Add(assignment);
  }

  // ASSERT macros need a function that returns void, so EXPECT is used here. After a failed save
  // or load the caller still gets a study, possibly an empty one.
  EXPECT_EQ(obrentis::SaveToFolder(study, folder.c_str(), nullptr, 0), 0);
  auto loaded = std::make_shared<odm::SolverStudy>();
  const obrentis::BoardPtr board = std::make_shared<obrentis::ObrentisMessageBoard>();
  EXPECT_EQ(obrentis::LoadFromFolderById(*loaded, folder.c_str(), study.GetId(), board), 0);
  return loaded;
}

TEST(BuildTranslatedStudyTest, ACompleteStudyFillsTheRecord) {
  testsupport::TempDir folder("build-study");
  TranslatedStudy record;
  BuildTranslatedStudy(Study(Parts{}, folder.Str()), record);
  ASSERT_EQ(record.geometries.size(), 1u);
  EXPECT_EQ(record.geometries.at("pads").regionKind, kRegionKeepIn);
  EXPECT_EQ(record.geometries.at("pads").surface->GetNumberOfCells(), 12);
  EXPECT_EQ(record.materials.at("steel").strength, 2.5e8);
  EXPECT_EQ(record.objectiveKind, kObjectiveMinimizeMass);
  EXPECT_EQ(record.safetyFactor, 2.0);
  const auto& loads = record.loadCases.at("case").loads;
  // Stops the test here if the count is wrong, because the next lines index the first element.
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].loadKind, kLoadForce);
  EXPECT_EQ(loads[0].datum.faceIds, (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(loads[0].vector, (std::array<double, 3>{0.0, 0.0, -10.0}));
}

TEST(BuildTranslatedStudyTest, AnEmptyPartEndsTheRun) {
  struct Row {
    const char* name;
    Parts parts;
    const char* error;
  };
  // The first two rows also drop the assignment, yet expect the geometry and load case errors.
  // Those two checks must therefore come before the one for assignments.
  const Row rows[] = {
      {"no geometry", {false, true, true, false}, "ERROR(1044): invalid geometries, empty"},
      {"no load case", {true, false, true, false}, "ERROR(1045): invalid load cases, empty"},
      {"only an orthotropic material", {true, true, false, true}, "ERROR(1046): invalid materials, empty"},
      {"no assignment", {true, true, true, false}, "ERROR(1047): invalid assignments (datums), empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::TempDir folder("build-study-empty");
    std::shared_ptr<odm::SolverStudy> study = Study(row.parts, folder.Str());
    TranslatedStudy record;
    // If nothing is thrown, this text stays and the comparison below fails with a readable
    // message.
    std::string error = "no error";
    try {
      BuildTranslatedStudy(study, record);
    } catch (const tovrane::RunError& failure) {
      error = failure.what();
    }
    EXPECT_EQ(error, row.error);
  }
}

}  // namespace
