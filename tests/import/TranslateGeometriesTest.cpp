/*
 * Checks how the geometries of a study reach a TranslatedStudy record and are then validated:
 * loading payload files as surfaces, giving them region kinds from designations, turning attribute
 * references into datums, and checking both surfaces and datums. The loading tests save the study
 * to a temporary folder and load it back, because the payload must exist as a real file. The later
 * stages skip the disk and put small hand-made VTK surfaces straight into the record. Faces and
 * bodies are identified by the cell arrays "SurfaceIds" and "BodyIds", and failures are compared
 * by message through ErrorOf.
 */
#include "import/TranslateGeometries.h"

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkCellType.h>
#include <vtkExecutive.h>
#include <vtkImageData.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Obrentis/base/ObrentisMessage.h"
#include "Obrentis/project/ObrentisProject.h"
#include "schema/Designations.h"
#include "schema/Geometry.h"
#include "schema/Studies.h"
#include "appbase/Error.h"
#include "appbase/PathUtils.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "geometryio/vtkExtObrentisWriter.h"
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
  // The lambda holds its own smart pointer to the data, which keeps the data alive until the study
  // is saved. The file function returns an empty result on failure, which is turned into the
  // status expected from a writer: 0 for success and 1 for failure.
  geometry->GetComponent().SetWriter([data](const char* path) {
    return WriteObrentisGeometryFile(path, data).empty() ? 1 : 0;
  });
  return geometry;
}

// Saves the study into the folder and loads it back, as the run finds it:
// each geometry's payload path is where the framework found its file.
odm::SolverStudy SavedAndLoaded(odm::SolverStudy& study, const std::string& folder) {
  // These checks are non-fatal because the fatal gtest macros cannot be used in a function that
  // returns a value. If saving fails, the test goes on and reports further failures from the
  // loading step.
  EXPECT_EQ(obrentis::SaveToFolder(study, folder.c_str(), nullptr, 0), 0);
  odm::SolverStudy loaded;
  const obrentis::BoardPtr board = std::make_shared<obrentis::ObrentisMessageBoard>();
  EXPECT_EQ(obrentis::LoadFromFolderById(loaded, folder.c_str(), study.GetId(), board), 0);
  return loaded;
}

// Gives a test the file behind a geometry of the loaded study, so that it can delete or damage the
// file before LoadGeometries opens it.
std::string PayloadPath(const odm::SolverStudy& study, std::size_t index) {
  return study.GetGeometry()[index]->GetComponent().GetPayloadPath();
}

// Returns the message of the thrown RunError, or "no error" when the call completes. Rows that
// must pass and rows that must fail can therefore share one comparison, and the exit status is
// checked along the way.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const tovrane::RunError& error) {
    EXPECT_EQ(error.ExitStatus(), tovrane::kExitFailed);
    return error.what();
  }
  return "no error";
}

// Entries are stored under the geometry's id, and a freshly loaded one has no region kind, since
// that comes from the designations later.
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
  // A box has six faces of two triangles each.
  EXPECT_EQ(pads.surface->GetNumberOfCells(), 12);
  double bounds[6];
  pads.surface->GetBounds(bounds);
  // VTK orders bounds as minimum and maximum of x, then y, then z. Index 3 is therefore the
  // largest y, 2 for this box, and index 5 the largest z, 3.
  EXPECT_EQ(bounds[3], 2.0);
  EXPECT_EQ(bounds[5], 3.0);
  record.geometries.at("block").surface->GetBounds(bounds);
  EXPECT_EQ(bounds[0], 5.0);
}

// Loading must not replace an entry with the same id. The surface stays null although the payload
// on disk is readable, which shows that the existing entry is left entirely alone rather than
// completed.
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

// A deleted file and a file with foreign content give the same error, which names the geometry's
// id and not its path. No half-filled entry may stay in the record.
TEST(TranslateGeometriesTest, UnreadablePayloadsEndTheRun) {
  struct Row {
    const char* name;
    // Runs after the study was loaded but before its geometries are read, so the study itself is
    // intact and just the payload is bad.
    std::function<void(const std::string& payload)> spoil;
    const char* error;
  };
  const Row rows[] = {
      {"missing", [](const std::string& payload) { ASSERT_TRUE(platform::DeleteFile(payload)); },
       "ERROR(1020): Geometry could not be loaded - pads"},
      {"corrupt",
       [](const std::string& payload) {
         // The stream is a temporary and closes at the end of this statement, so the new content
         // is on disk before the payload is read.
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

// A BMP header that declares width x height 24-bit pixels, with a few bytes of data.
std::string BmpHeader(std::uint32_t width, std::uint32_t height) {
  // Builds the standard 54 bytes: a file header of 14 and an information header of 40, whose sizes
  // appear below as the pixel data offset and the header size.
  std::string bytes = "BM";
  // Appends the lowest bytes of the value first, as BMP requires: put(54, 4) writes 54, 0, 0, 0.
  // The size says how many bytes to write, so the same helper serves the 16-bit and the 32-bit
  // fields.
  const auto put = [&bytes](std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(0, 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);
  put(width, 4);
  put(height, 4);
  put(1, 2);
  put(24, 2);
  // The six remaining fields of the information header take 24 bytes and may be zero for an
  // uncompressed image.
  for (int i = 0; i < 6; ++i) put(0, 4);
  return bytes + std::string(64, '\0');
}

// Geometries must load whatever state their texture images are in. Decoded, 100000 x 100000 pixels
// of three bytes would take 30 GB, so opening such an image during a run would be costly as well
// as useless for the surface.
TEST(TranslateGeometriesTest, TextureImagesBesideAPayloadAreNeverOpened) {
  struct Row {
    const char* name;
    std::function<void(const std::string& image)> spoil;
    // Tells whether ReadObrentisGeometryFile, which does decode images, is expected to return
    // null. A missing image does not stop that reader, so the first row is false.
    bool refusedWhenDecoded;
  };
  const Row rows[] = {
      {"missing image", [](const std::string& image) { ASSERT_TRUE(platform::DeleteFile(image)); }, false},
      {"image of 10^5 x 10^5 pixels",
       [](const std::string& image) {
         std::ofstream(image, std::ios::binary | std::ios::trunc) << BmpHeader(100000, 100000);
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::TempDir folder("geometries-textured");
    // A payload with one Texture record naming the image "<payload>.7.png".
    auto geometry = WithId<odm::Geometry>("pads");
    // Writes the payload with the VTK writer directly, since GeometryWithPayload has no way to
    // attach a texture.
    geometry->GetComponent().SetWriter([](const char* path) {
      auto image = vtkSmartPointer<vtkImageData>::New();
      image->SetDimensions(3, 2, 1);
      vtkNew<vtkUnsignedCharArray> pixels;
      pixels->SetNumberOfComponents(3);
      // One tuple for each pixel: 3 x 2 x 1 makes 6. The array must match the image's dimensions
      // to be valid as its scalars.
      pixels->SetNumberOfTuples(6);
      pixels->FillValue(128);
      image->GetPointData()->SetScalars(pixels);
      vtkNew<vtkExtObrentisWriter> writer;
      writer->SetFileName(path);
      writer->SetInputData(testshapes::Box(0, 0, 0, 1, 2, 3));
      writer->AddTexture(7, image);
      // The executive returns 1 on success, whereas a payload writer reports success as 0, so the
      // result has to be turned round.
      return writer->GetExecutive()->Update() == 1 ? 0 : 1;
    });
    odm::SolverStudy study;
    study.GetGeometry().Add(geometry);
    odm::SolverStudy loaded = SavedAndLoaded(study, folder.Str());
    const std::string payload = PayloadPath(loaded, 0);
    // The image lies beside the payload and carries the texture's number, 7. Its existence is
    // asserted before it is spoilt, since otherwise the test could pass without there ever having
    // been an image.
    const std::string image = StripExtension(payload) + ".7.png";
    ASSERT_TRUE(platform::FileExists(image)) << image;
    row.spoil(image);
    // A reader that decodes the images refuses the huge one; the study's geometries
    // load all the same.
    EXPECT_EQ(ReadObrentisGeometryFile(payload) == nullptr, row.refusedWhenDecoded);

    TranslatedStudy record;
    LoadGeometries(loaded, record);
    ASSERT_EQ(record.geometries.size(), 1u);
    ASSERT_NE(record.geometries.at("pads").surface, nullptr);
    EXPECT_EQ(record.geometries.at("pads").surface->GetNumberOfCells(), 12);
  }
}

// The file is well formed and can be read, so this is not the loading error 1020. It fails
// afterwards, with 1049, because the data read is an unstructured grid and not polydata.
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
  // Designations are numbered from 0 in the order of the types, with ids such as "g-d0" and
  // "g-d1". The error messages quote these ids, so a test can tell which designation of the list
  // was refused.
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

// For "a" the later keep-out replaces the earlier seed. A plain Designation without a generative
// design type changes nothing, so "d" stays without a kind. Design space and undefined types are
// passed over when their geometry was not loaded, and no entry is created for it.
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
  // Indexing creates empty entries. They need no surface because designations are matched by
  // geometry id alone.
  for (const char* id : {"a", "b", "c", "d"}) record.geometries[id];
  TranslateDesignations(study, record);
  EXPECT_EQ(record.geometries.at("a").regionKind, kRegionKeepOut);
  EXPECT_EQ(record.geometries.at("b").regionKind, kRegionKeepIn);
  EXPECT_EQ(record.geometries.at("c").regionKind, kRegionSeed);
  EXPECT_EQ(record.geometries.at("d").regionKind, kRegionNone);
  EXPECT_EQ(record.geometries.count("absent"), 0u);
}

// A study without designations is an error in itself. Whether a geometry is loaded matters:
// keep-in on the unknown "x" fails with 1022, while design space and undefined fail with 1023 on
// the loaded "g", although the previous test accepts them for an absent geometry. The unknown type
// 5 fails with 1024 even though "x" is not loaded either.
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
    // Makes "g" the one known geometry, so every "x" in the rows is unknown.
    record.geometries["g"];
    EXPECT_EQ(ErrorOf([&] { TranslateDesignations(study, record); }), row.error);
  }
}

}  // namespace

namespace {

// A box of 12 triangles: face k is cells 2k and 2k + 1.
vtkSmartPointer<vtkPolyData> FacedBox() {
  vtkSmartPointer<vtkPolyData> box = testshapes::Box(0, 0, 0, 1, 2, 3);
  auto ids = vtkSmartPointer<vtkIntArray>::New();
  ids->SetName("SurfaceIds");
  // Integer division gives both triangles of a face the same number: cells 6 and 7 get 3, and the
  // last two, 10 and 11, get 5. The valid face numbers are therefore 0 to 5.
  for (vtkIdType c = 0; c < box->GetNumberOfCells(); ++c) ids->InsertNextValue(static_cast<int>(c / 2));
  box->GetCellData()->AddArray(ids);
  return box;
}

// The reference type is set separately from the C++ class, so a test can pair them freely, for
// example a GeometryReferencePoint with an undefined type. The component number stays 0 for
// references whose meaning does not depend on it.
template <class T = odm::GeometryReference>
std::shared_ptr<T> Reference(const std::string& id, std::int32_t type, std::uint64_t component = 0) {
  auto reference = WithId<T>(id);
  reference->SetType(type);
  reference->SetGeometryComponentId(component);
  return reference;
}

std::shared_ptr<odm::Point3d> MakePoint(double x, double y, double z) {
  auto point = std::make_shared<odm::Point3d>();
  point->SetX(x);
  point->SetY(y);
  point->SetZ(z);
  return point;
}

// An assignment on `geometryId` of the attribute with the given references.
std::shared_ptr<odm::AttributeAssignment> Assigned(
    const std::string& geometryId, const std::string& attributeId,
    std::initializer_list<std::shared_ptr<odm::GeometryReference>> references) {
  // Wraps a single attribute in its own assignment. Calling this twice with one attribute id gives
  // two separate assignments, which the translation has to gather under that id.
  auto assignment = std::make_shared<odm::AttributeAssignment>();
  assignment->SetGeometryId(obrentis::ObrentisUniqueId(geometryId));
  auto attribute = std::make_shared<odm::AttributeGeometryAssignment>();
  attribute->SetAttributeId(obrentis::ObrentisUniqueId(attributeId));
  for (const auto& reference : references) attribute->GetGeometryReferences().Add(reference);
  assignment->GetAttributes().Add(attribute);
  return assignment;
}

// Sets up the state that loading would leave behind, with one geometry named "box", without going
// through a file.
TranslatedStudy RecordWithBox() {
  TranslatedStudy record;
  record.geometries["box"].surface = FacedBox();
  return record;
}

// Each reference becomes one datum, in order, under its attribute's id. The second "force"
// assignment is appended to the first, which makes four datums there. Body references become
// volumes, surfaces become lists of cells, vertices become points, and edges become line segments.
TEST(TranslateAttributesTest, ReferencesBecomeDatumsOfTheirAttribute) {
  using Type = odm::GeometryReferenceType;
  auto cylinder = Reference("bore", Type::Surface, 3);
  auto idealization = std::make_shared<odm::CylinderIdealization>();
  idealization->SetRadius(0.25);
  idealization->GetAxisStart().SetZ(-1.0);
  idealization->GetAxisEnd().SetZ(4.0);
  cylinder->GetIdealization().Set(idealization);
  auto flat = Reference("flat", Type::Surface, 1);
  // An idealization whose radius was never set is ignored as a whole. The axis end of 9 is there
  // to show that it does not reach the datum.
  auto noRadius = std::make_shared<odm::CylinderIdealization>();
  noRadius->GetAxisEnd().SetX(9.0);
  flat->GetIdealization().Set(noRadius);
  auto corner = Reference("corner", Type::Vertex, 7);
  // The number 1000 lies far beyond the box's points. The reference brings its own coordinates, so
  // these are used and the number is not looked up.
  auto given = Reference<odm::GeometryReferencePoint>("given", Type::Vertex, 1000);
  given->GetPoint().SetY(0.5);
  auto edge = Reference<odm::GeometryReferenceEdge>("edge", Type::Edge);
  for (double x : {0.0, 0.5, 1.0}) edge->GetEdgePoints().Add(MakePoint(x, 2.0, 3.0));
  // One point cannot form a segment. The datum is still created, with an empty segment list, and
  // no error is raised.
  auto shortEdge = Reference<odm::GeometryReferenceEdge>("short", Type::Edge);
  shortEdge->GetEdgePoints().Add(MakePoint(1, 1, 1));

  odm::SolverStudy study;
  study.GetAttributesAssignment().Add(Assigned("box", "force", {Reference("body", Type::Body), cylinder, flat}));
  study.GetAttributesAssignment().Add(Assigned("box", "support", {corner, given, edge, shortEdge}));
  study.GetAttributesAssignment().Add(Assigned("box", "force", {Reference("more", Type::Surface, 5)}));
  TranslatedStudy record = RecordWithBox();
  TranslateAttributes(study, record);

  ASSERT_EQ(record.datums.size(), 2u);
  const std::vector<TranslatedDatum>& force = record.datums.at("force");
  ASSERT_EQ(force.size(), 4u);
  EXPECT_EQ(force[0].kind, kDatumVolume);
  EXPECT_EQ(force[0].referenceId, "body");
  EXPECT_EQ(force[0].geometryId, "box");
  EXPECT_TRUE(force[0].faceIds.empty());
  EXPECT_EQ(force[1].kind, kDatumFaces);
  // Face 3 owns cells 2 x 3 and 2 x 3 + 1. Despite their name, the faceIds hold these cell numbers
  // and not the face number.
  EXPECT_EQ(force[1].faceIds, (std::vector<std::int32_t>{6, 7}));
  EXPECT_EQ(force[1].radius, 0.25);
  EXPECT_EQ(force[1].axisStart, (std::array<double, 3>{0.0, 0.0, -1.0}));
  EXPECT_EQ(force[1].axisEnd, (std::array<double, 3>{0.0, 0.0, 4.0}));
  EXPECT_EQ(force[2].faceIds, (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(force[2].radius, 0.0);
  EXPECT_EQ(force[2].axisEnd, (std::array<double, 3>{}));
  EXPECT_EQ(force[3].referenceId, "more");
  EXPECT_EQ(force[3].faceIds, (std::vector<std::int32_t>{10, 11}));

  const std::vector<TranslatedDatum>& support = record.datums.at("support");
  ASSERT_EQ(support.size(), 4u);
  // Reads the expected coordinates from the surface itself, so the test does not depend on the
  // order in which the box creates its corners.
  double seventh[3];
  record.geometries.at("box").surface->GetPoint(7, seventh);
  EXPECT_EQ(support[0].kind, kDatumPoint);
  EXPECT_EQ(support[0].points, (std::vector<std::array<double, 3>>{{seventh[0], seventh[1], seventh[2]}}));
  EXPECT_EQ(support[1].points, (std::vector<std::array<double, 3>>{{0.0, 0.5, 0.0}}));
  EXPECT_EQ(support[2].kind, kDatumLine);
  // Neighbouring points are joined, so three points give two segments, and the middle one at x =
  // 0.5 ends the first and starts the second. A segment holds its start in the first three numbers
  // and its end in the last three.
  EXPECT_EQ(support[2].segments,
            (std::vector<std::array<double, 6>>{{0.0, 2.0, 3.0, 0.5, 2.0, 3.0}, {0.5, 2.0, 3.0, 1.0, 2.0, 3.0}}));
  EXPECT_EQ(support[3].kind, kDatumLine);
  EXPECT_TRUE(support[3].segments.empty());
}

// The limits are tested just outside the valid range. The box has 8 points, so vertex 7 is the
// last one and 8 fails. Its faces end at 5, so face 7 has no cells. An edge given by number alone
// fails because the plain reference class carries no edge points.
TEST(TranslateAttributesTest, ReferenceFaults) {
  using Type = odm::GeometryReferenceType;
  struct Row {
    const char* name;
    std::shared_ptr<odm::AttributeAssignment> assignment;
    const char* error;
  };
  const Row rows[] = {
      {"unknown geometry", Assigned("other", "a", {Reference("body", Type::Body)}),
       "ERROR(1028): Attribute refers to unknown geometry - [other]"},
      {"face without cells", Assigned("box", "a", {Reference("face", Type::Surface, 7)}),
       "ERROR(1030): Invalid surface attribute - [face], [7]"},
      {"vertex at the point count", Assigned("box", "a", {Reference("vertex", Type::Vertex, 8)}),
       "ERROR(1031): Invalid vertex attribute - [vertex], [8]"},
      {"edge by number", Assigned("box", "a", {Reference("edge", Type::Edge, 2)}),
       "ERROR(1032): Invalid edge attribute - [edge]"},
      {"element", Assigned("box", "a", {Reference("element", Type::Element, 2)}),
       "ERROR(1033): Unsupported geometry reference type ObrentisDataModel::GeometryReference in attribute - "
       "[element]"},
      {"undefined", Assigned("box", "a", {Reference<odm::GeometryReferencePoint>("point", Type::Undefined)}),
       "ERROR(1033): Unsupported geometry reference type ObrentisDataModel::GeometryReference in attribute - "
       "[point]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    odm::SolverStudy study;
    study.GetAttributesAssignment().Add(row.assignment);
    // Uses a new record for each row, because a call that throws may already have changed the one
    // it was given.
    TranslatedStudy record = RecordWithBox();
    EXPECT_EQ(ErrorOf([&] { TranslateAttributes(study, record); }), row.error);
  }
}

}  // namespace

namespace {

// A surface of one triangle per entry, with the given face and body numbers.
vtkSmartPointer<vtkPolyData> Numbered(const std::vector<double>& faces, const std::vector<double>& bodies,
                                      bool withFaces = true, bool withBodies = true) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  auto polys = vtkSmartPointer<vtkCellArray>::New();
  for (std::size_t i = 0; i < faces.size(); ++i) {
    // Each triangle gets three points of its own, so triangle i uses points 3i to 3i + 2 and
    // neighbours share none. Cell numbers equal positions in the list of faces.
    const vtkIdType base = points->GetNumberOfPoints();
    points->InsertNextPoint(double(i), 0, 0);
    points->InsertNextPoint(double(i) + 1, 0, 0);
    points->InsertNextPoint(double(i), 1, 0);
    const vtkIdType triangle[3] = {base, base + 1, base + 2};
    polys->InsertNextCell(3, triangle);
  }
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(points);
  surface->SetPolys(polys);
  // Stores the numbers as doubles, which allows fractions, minus zero and NaN as test input. The
  // length follows the given list and not the cell count, so an empty body list still adds an
  // array with the right name but no values.
  auto add = [&](const char* name, const std::vector<double>& values) {
    auto array = vtkSmartPointer<vtkDoubleArray>::New();
    array->SetName(name);
    for (double value : values) array->InsertNextValue(value);
    surface->GetCellData()->AddArray(array);
  };
  if (withFaces) add("SurfaceIds", faces);
  if (withBodies) add("BodyIds", bodies);
  return surface;
}

// The numbers need not start at 0: faces 1, 2 and 3 are accepted, while 0, 1 and 3 leave 2 empty.
// Body numbers are cut to whole numbers before they are compared, so 1.0 and 1.7 count as the same
// body. A negative face number and a surface without cells give the same text under different
// error numbers.
TEST(CheckGeometriesTest, FacesRunWithoutGapsAndBelongToOneBody) {
  struct Row {
    const char* name;
    vtkSmartPointer<vtkPolyData> surface;
    const char* error;
  };
  // The two triangles and the added line make three cells but two polygons, and this difference is
  // what the check reports. Both number arrays exist, so their absence cannot be the cause.
  vtkSmartPointer<vtkPolyData> withLine = Numbered({0, 0}, {0, 0});
  auto lines = vtkSmartPointer<vtkCellArray>::New();
  const vtkIdType segment[2] = {0, 1};
  lines->InsertNextCell(2, segment);
  withLine->SetLines(lines);
  const Row rows[] = {
      {"good", Numbered({1, 2, 1, 3}, {0, 0, 0, 1}), "no error"},
      {"bodies truncating alike", Numbered({0, 0}, {1.0, 1.7}), "no error"},
      {"no surface", nullptr, "ERROR(1049): invalid geometry [g], not polydata"},
      {"a line among the cells", withLine, "ERROR(1050): invalid geometry [g], cell/poly mismatch"},
      {"no surface ids", Numbered({0}, {0}, false, true), "ERROR(1051): invalid geometry [g], missing surface ids"},
      {"no body ids", Numbered({0}, {0}, true, false), "ERROR(1052): invalid geometry [g], missing body ids"},
      {"negative face", Numbered({0, -1}, {0, 0}), "ERROR(1053): invalid geometry [g], invalid surface ids"},
      {"no cells", Numbered({}, {}), "ERROR(1054): invalid geometry [g], invalid surface ids"},
      {"gap", Numbered({0, 1, 3}, {0, 0, 0}), "ERROR(1055): invalid geometry [g], empty surface [2]"},
      {"two bodies", Numbered({0, 1, 1}, {0, 1, 2}),
       "ERROR(1057): invalid geometry [g], multiple bodies assigned to surface [1]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TranslatedStudy record;
    // A valid geometry stands beside the one under test, so the message has to name the failing
    // "g" and not just any geometry.
    record.geometries["a"].surface = Numbered({0}, {0});
    record.geometries["g"].surface = row.surface;
    EXPECT_EQ(ErrorOf([&] { CheckGeometries(record); }), row.error);
  }
}

// Cells of a face need not be neighbours in the cell order, and the faces are
// checked in number order whatever order their cells come in.
TEST(CheckGeometriesTest, TheLowestFailingFaceEndsTheRun) {
  struct Row {
    const char* name;
    std::vector<double> faces;
    std::vector<double> bodies;
    const char* error;
  };
  const Row rows[] = {
      {"scattered faces", {2, 0, 1, 0, 2, 1}, {3, 1, 2, 1, 3, 2}, "no error"},
      {"minus zero is face 0", {1, -0.0}, {0, 0}, "no error"},
      {"two bodies before a later gap", {5, 1, 0, 3, 1, 2}, {0, 0, 0, 0, 1, 0},
       "ERROR(1057): invalid geometry [g], multiple bodies assigned to surface [1]"},
      {"a gap before later mixed bodies", {3, 2, 0, 3, 2}, {0, 0, 0, 1, 1},
       "ERROR(1055): invalid geometry [g], empty surface [1]"},
      {"a fraction belongs to no face", {0, 1.5, 2}, {0, 0, 0},
       "ERROR(1055): invalid geometry [g], empty surface [1]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TranslatedStudy record;
    record.geometries["g"].surface = Numbered(row.faces, row.bodies);
    EXPECT_EQ(ErrorOf([&] { CheckGeometries(record); }), row.error);
  }
}

// Datums follow the order of the references, here face 1 before face 0, while the cells within a
// datum ascend. Cell numbers count within the referenced geometry, so the same face number gives
// cells 0, 3 and 7 in "a" but 1 and 2 in "b", even under one attribute.
TEST(TranslateAttributesTest, FaceCellsComeAscendingFromTheReferencedGeometry) {
  using Type = odm::GeometryReferenceType;
  odm::SolverStudy study;
  study.GetAttributesAssignment().Add(Assigned(
      "a", "force", {Reference("a1", Type::Surface, 1), Reference("a0", Type::Surface, 0)}));
  study.GetAttributesAssignment().Add(Assigned("b", "force", {Reference("b1", Type::Surface, 1)}));
  study.GetAttributesAssignment().Add(Assigned("a", "support", {Reference("a2", Type::Surface, 2)}));
  TranslatedStudy record;
  // Face 1 of "a" is scattered; 1.5 and NaN are no face; -0 is face 0.
  record.geometries["a"].surface = Numbered({1, 0, 1.5, 1, -0.0, std::nan(""), 2, 1}, {});
  record.geometries["b"].surface = Numbered({0, 1, 1}, {});
  TranslateAttributes(study, record);
  const std::vector<TranslatedDatum>& force = record.datums.at("force");
  ASSERT_EQ(force.size(), 3u);
  EXPECT_EQ(force[0].faceIds, (std::vector<std::int32_t>{0, 3, 7}));
  EXPECT_EQ(force[1].faceIds, (std::vector<std::int32_t>{1, 4}));
  EXPECT_EQ(force[2].geometryId, "b");
  EXPECT_EQ(force[2].faceIds, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(record.datums.at("support").at(0).faceIds, (std::vector<std::int32_t>{6}));

  odm::SolverStudy fractional;
  fractional.GetAttributesAssignment().Add(Assigned("a", "force", {Reference("half", Type::Surface, 3)}));
  // The value 3.5 is not cut down to 3, so face 3 has no cells and the reference fails. Body
  // numbers differ in this, since CheckGeometries does truncate them.
  record.geometries["a"].surface = Numbered({3.5, 2}, {});
  EXPECT_EQ(ErrorOf([&] { TranslateAttributes(fractional, record); }),
            "ERROR(1030): Invalid surface attribute - [half], [3]");
}

// The limits themselves pass, as the third row shows for y and z, and points slightly beyond them
// fail. The domain reaches further above the geometries than below. The message prints all three
// coordinates and the reference id, whichever axis is at fault.
TEST(CheckDatumsTest, DatumsMustLieNearTheGeometries) {
  struct Row {
    std::array<double, 3> point;
    const char* error;
  };
  // The geometries span 0 to 1 on every axis: the domain runs from -1.001 to 3.003001.
  const Row rows[] = {
      {{3.003, 0.5, 0.5}, "no error"},
      {{-1.0009, 0.5, 0.5}, "no error"},
      {{0.5, -1.001, 3.003001}, "no error"},
      {{3.0031, 0.5, 0.5}, "ERROR(1058): invalid [point] (datum), outside domain, [3.0031, 0.5, 0.5] - [tip]"},
      {{0.5, -1.0011, 0.5}, "ERROR(1058): invalid [point] (datum), outside domain, [0.5, -1.0011, 0.5] - [tip]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.point[0]);
    TranslatedStudy record;
    // Neither box covers 0 to 1 on every axis: this one stops at 0.5 in x and z, the next starts
    // there. The expected domain results from both together.
    record.geometries["a"].surface = testshapes::Box(0, 0, 0, 0.5, 1, 0.5);
    record.geometries["b"].surface = testshapes::Box(0.5, 0, 0.5, 1, 0.5, 1);
    // A surface without points has no real bounds and must neither fail the check nor shift the
    // domain.
    record.geometries["empty"].surface = vtkSmartPointer<vtkPolyData>::New();
    TranslatedDatum datum;
    datum.kind = kDatumPoint;
    datum.referenceId = "tip";
    datum.points = {row.point};
    record.datums["support"] = {datum};
    EXPECT_EQ(ErrorOf([&] { CheckDatums(record); }), row.error);
  }
}

// The check also changes the record: it rounds the coordinates it accepts, so it is not a
// read-only step.
TEST(CheckDatumsTest, CoordinatesAreRoundedInPlaceAndLinesCheckBothEnds) {
  TranslatedStudy record;
  record.geometries["a"].surface = testshapes::UnitCube();
  TranslatedDatum line;
  line.kind = kDatumLine;
  line.referenceId = "edge";
  line.segments = {{0.1234567890123456789, 0, 0, 1, 1, 1}};
  TranslatedDatum volume;
  volume.kind = kDatumVolume;
  // This point lies far outside the domain, yet the first call must pass, because volume datums
  // are not checked for position.
  volume.points = {{50.0, 0, 0}};
  record.datums["a"] = {line, volume};
  CheckDatums(record);
  // Sixteen decimal places: the last digit of the stored double is rounded away.
  EXPECT_EQ(record.datums["a"][0].segments[0][0], 0.1234567890123457);
  // Proves that the two literals are different doubles. Without this, the equality above could
  // hold even if no rounding had taken place.
  EXPECT_NE(0.1234567890123456789, 0.1234567890123457);

  // Index 5 is the z coordinate of the segment's second end. The first end is still inside, so the
  // error shows that both ends are checked, and the message prints the failing end (1, 1, 4.5).
  record.datums["a"][0].segments[0][5] = 4.5;
  EXPECT_EQ(ErrorOf([&] { CheckDatums(record); }),
            "ERROR(1058): invalid [line] (datum), outside domain, [1, 1, 4.5] - [edge]");
}

}  // namespace
