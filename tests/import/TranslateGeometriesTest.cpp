#include "import/TranslateGeometries.h"

#include <gtest/gtest.h>
#include <vtkCellType.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "Obrentis/base/ObrentisMessage.h"
#include "Obrentis/project/ObrentisProject.h"
#include "Obrentis/schema/Designations.h"
#include "Obrentis/schema/Geometry.h"
#include "Obrentis/schema/Studies.h"
#include "app/base/Error.h"
#include "export/geometry/ObrentisGeometryFile.h"
#include "platform/FileSystem.h"
#include "tests/app/TestSupport.h"
#include "tests/import/SchemaStudyBuilders.h"
#include "tests/support/TestShapes.h"

namespace {

namespace odm = ObrentisDataModel;
using schemastudy::WithId;

// A geometry whose payload, written when the study is saved, is `data`.
std::shared_ptr<odm::Geometry> GeometryWithPayload(const std::string& id, vtkSmartPointer<vtkDataSet> data) {
  auto geometry = WithId<odm::Geometry>(id);
  geometry->GetComponent().SetWriter([data](const char* path) {
    return WriteObrentisGeometryFile(path, data).empty() ? 1 : 0;
  });
  return geometry;
}

// Saves the study into the folder and loads it back, as the run finds it:
// each geometry's payload path is where the framework found its file.
odm::SolverStudy SavedAndLoaded(odm::SolverStudy& study, const std::string& folder) {
  EXPECT_EQ(obrentis::SaveToFolder(study, folder.c_str(), nullptr, 0), 0);
  odm::SolverStudy loaded;
  const obrentis::BoardPtr board = std::make_shared<obrentis::ObrentisMessageBoard>();
  EXPECT_EQ(obrentis::LoadFromFolderById(loaded, folder.c_str(), study.GetId(), board), 0);
  return loaded;
}

std::string PayloadPath(const odm::SolverStudy& study, std::size_t index) {
  return study.GetGeometry()[index]->GetComponent().GetPayloadPath();
}

std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const tovrane::RunError& error) {
    EXPECT_EQ(error.ExitStatus(), tovrane::kExitFailed);
    return error.what();
  }
  return "no error";
}

TEST(TranslateGeometriesTest, PayloadsBecomeSurfacesWithoutRegionKind) {
  testsupport::TempDir folder("geometries");
  odm::SolverStudy study;
  study.GetGeometry().Add(GeometryWithPayload("pads", testshapes::Box(0, 0, 0, 1, 2, 3)));
  study.GetGeometry().Add(GeometryWithPayload("block", testshapes::Box(5, 5, 5, 6, 6, 6)));
  odm::SolverStudy loaded = SavedAndLoaded(study, folder.Str());

  TranslatedStudy record;
  LoadGeometries(loaded, record);
  ASSERT_EQ(record.geometries.size(), 2u);
  const TranslatedGeometry& pads = record.geometries.at("pads");
  EXPECT_EQ(pads.regionKind, kRegionNone);
  ASSERT_NE(pads.surface, nullptr);
  EXPECT_EQ(pads.surface->GetNumberOfCells(), 12);
  double bounds[6];
  pads.surface->GetBounds(bounds);
  EXPECT_EQ(bounds[3], 2.0);
  EXPECT_EQ(bounds[5], 3.0);
  record.geometries.at("block").surface->GetBounds(bounds);
  EXPECT_EQ(bounds[0], 5.0);
}

TEST(TranslateGeometriesTest, AnEntryAlreadyThereStays) {
  testsupport::TempDir folder("geometries-kept");
  odm::SolverStudy study;
  study.GetGeometry().Add(GeometryWithPayload("pads", testshapes::Box(0, 0, 0, 1, 1, 1)));
  odm::SolverStudy loaded = SavedAndLoaded(study, folder.Str());
  TranslatedStudy record;
  record.geometries["pads"].regionKind = kRegionSeed;
  LoadGeometries(loaded, record);
  EXPECT_EQ(record.geometries.at("pads").regionKind, kRegionSeed);
  EXPECT_EQ(record.geometries.at("pads").surface, nullptr);
}

TEST(TranslateGeometriesTest, UnreadablePayloadsEndTheRun) {
  struct Row {
    const char* name;
    std::function<void(const std::string& payload)> spoil;
    const char* error;
  };
  const Row rows[] = {
      {"missing", [](const std::string& payload) { ASSERT_TRUE(platform::DeleteFile(payload)); },
       "ERROR(1020): Geometry could not be loaded - pads"},
      {"corrupt",
       [](const std::string& payload) {
         std::ofstream(payload, std::ios::binary | std::ios::trunc) << "not a geometry file";
       },
       "ERROR(1020): Geometry could not be loaded - pads"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::TempDir folder("geometries-spoilt");
    odm::SolverStudy study;
    study.GetGeometry().Add(GeometryWithPayload("pads", testshapes::Box(0, 0, 0, 1, 1, 1)));
    odm::SolverStudy loaded = SavedAndLoaded(study, folder.Str());
    row.spoil(PayloadPath(loaded, 0));
    TranslatedStudy record;
    EXPECT_EQ(ErrorOf([&] { LoadGeometries(loaded, record); }), row.error);
    EXPECT_TRUE(record.geometries.empty());
  }
}

TEST(TranslateGeometriesTest, AVolumePayloadIsNoSurface) {
  testsupport::TempDir folder("geometries-volume");
  // One tetrahedron: a volume mesh, stored as such.
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(1, 0, 0);
  points->InsertNextPoint(0, 1, 0);
  points->InsertNextPoint(0, 0, 1);
  auto volume = vtkSmartPointer<vtkUnstructuredGrid>::New();
  volume->SetPoints(points);
  const vtkIdType tetra[4] = {0, 1, 2, 3};
  volume->InsertNextCell(VTK_TETRA, 4, tetra);
  odm::SolverStudy study;
  study.GetGeometry().Add(GeometryWithPayload("grid", volume));
  odm::SolverStudy loaded = SavedAndLoaded(study, folder.Str());
  TranslatedStudy record;
  EXPECT_EQ(ErrorOf([&] { LoadGeometries(loaded, record); }), "ERROR(1049): invalid geometry [grid], not polydata");
}

// An assignment of the geometry with designations of the given types.
std::shared_ptr<odm::DesignationAssignment> Designated(const std::string& geometryId,
                                                       std::initializer_list<std::int32_t> types) {
  auto assignment = std::make_shared<odm::DesignationAssignment>();
  assignment->SetGeometryId(obrentis::ObrentisUniqueId(geometryId));
  int n = 0;
  for (std::int32_t type : types) {
    auto designation = WithId<odm::DesignationGenerativeDesignGeometry>(geometryId + "-d" + std::to_string(n++));
    designation->SetType(type);
    assignment->GetDesignations().Add(designation);
  }
  return assignment;
}

TEST(TranslateGeometriesTest, DesignationsGiveTheRegionKindOfTheLastOne) {
  using Type = odm::DesignationGenerativeDesignGeometryType;
  odm::SolverStudy study;
  study.GetDesignationsAssignment().Add(Designated("a", {Type::Seed, Type::KeepOut}));
  study.GetDesignationsAssignment().Add(Designated("b", {Type::KeepIn}));
  study.GetDesignationsAssignment().Add(Designated("c", {Type::Seed}));
  study.GetDesignationsAssignment().Add(Designated("absent", {Type::DesignSpace, Type::Undefined}));
  auto plain = std::make_shared<odm::DesignationAssignment>();
  plain->SetGeometryId(obrentis::ObrentisUniqueId("d"));
  plain->GetDesignations().Add(WithId<odm::Designation>("plain"));
  study.GetDesignationsAssignment().Add(plain);

  TranslatedStudy record;
  for (const char* id : {"a", "b", "c", "d"}) record.geometries[id];
  TranslateDesignations(study, record);
  EXPECT_EQ(record.geometries.at("a").regionKind, kRegionKeepOut);
  EXPECT_EQ(record.geometries.at("b").regionKind, kRegionKeepIn);
  EXPECT_EQ(record.geometries.at("c").regionKind, kRegionSeed);
  EXPECT_EQ(record.geometries.at("d").regionKind, kRegionNone);
  EXPECT_EQ(record.geometries.count("absent"), 0u);
}

TEST(TranslateGeometriesTest, DesignationFaults) {
  using Type = odm::DesignationGenerativeDesignGeometryType;
  struct Row {
    const char* name;
    std::function<void(odm::SolverStudy&)> build;
    const char* error;
  };
  const Row rows[] = {
      {"no designations", [](odm::SolverStudy&) {}, "ERROR(1021): No ODM designations provided"},
      {"unknown geometry", [](odm::SolverStudy& s) { s.GetDesignationsAssignment().Add(Designated("x", {Type::KeepIn})); },
       "ERROR(1022): ODM provided an invalid geometry id in designation - [x]"},
      {"design space of a loaded geometry",
       [](odm::SolverStudy& s) { s.GetDesignationsAssignment().Add(Designated("g", {Type::DesignSpace})); },
       "ERROR(1023): Unhandled Designation type - [g-d0]"},
      {"undefined on a loaded geometry",
       [](odm::SolverStudy& s) { s.GetDesignationsAssignment().Add(Designated("g", {Type::KeepIn, Type::Undefined})); },
       "ERROR(1023): Unhandled Designation type - [g-d1]"},
      {"unknown type", [](odm::SolverStudy& s) { s.GetDesignationsAssignment().Add(Designated("x", {5})); },
       "ERROR(1024): Unhandled Designation type - [x-d0]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    odm::SolverStudy study;
    row.build(study);
    TranslatedStudy record;
    record.geometries["g"];
    EXPECT_EQ(ErrorOf([&] { TranslateDesignations(study, record); }), row.error);
  }
}

}  // namespace
