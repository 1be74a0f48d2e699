/*
 * Checks which .vtp files WriteDebugDatums leaves in the debug folder and what shapes they hold.
 * The tests fill a TranslatedStudy with a unit cube and some datums, run the writer below a
 * temporary root, and read back the files they expect. The path is made of the root, the study id
 * and "debug", so the context needs both values before the call. File numbers count written datums
 * only, so a skipped one leaves no gap.
 */
#include "import/DebugDatums.h"

#include <gtest/gtest.h>
#include <vtkCellData.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkXMLPolyDataReader.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "appbase/RunContext.h"
#include "appbase/TranslatedStudy.h"
#include "tests/app/TestSupport.h"
#include "tests/support/TestShapes.h"

namespace {

using testsupport::TempDir;

// Sets only what the datums here have in common; the caller adds the points, segments or face ids
// that suit the kind.
TranslatedDatum Datum(std::int32_t kind, const std::string& geometryId) {
  TranslatedDatum datum;
  datum.kind = kind;
  datum.geometryId = geometryId;
  return datum;
}

RunContext ContextIn(const TempDir& dir) {
  RunContext context;
  context.SetRoot(dir.Str());
  context.SetStudyId("study-7");
  return context;
}

// The file names in the folder, sorted.
std::vector<std::string> FileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // A directory iterator promises no order, so the names are sorted before they are compared. The
  // order is by text: Datum-10.vtp would come before Datum-2.vtp.
  std::sort(names.begin(), names.end());
  return names;
}

vtkSmartPointer<vtkPolyData> ReadBack(const std::filesystem::path& path) {
  vtkNew<vtkXMLPolyDataReader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  // The returned smart pointer takes its own reference, so the data outlives the local reader.
  return reader->GetOutput();
}

std::array<double, 3> PointOf(vtkPolyData* data, vtkIdType id) {
  std::array<double, 3> point{};
  data->GetPoint(id, point.data());
  return point;
}

TEST(DebugDatumsTest, DatumFilesAreNumberedInAttributeOrderAndPinsTakeNoNumber) {
  TempDir dir("debug-datums");
  TranslatedStudy study;
  study.geometries["body"].surface = testshapes::UnitCube();
  // "Fixed" sorts before "force" by byte value: it is written first.
  TranslatedDatum point = Datum(kDatumPoint, "body");
  // These coordinates are exact in binary, even in single precision, so the test can compare them
  // with == after the round trip through the file.
  point.points = {{0.25, 0.5, 1.0}, {1.0, 0.125, 0.0}};
  study.datums["force"] = {point};
  TranslatedDatum pin = Datum(kDatumPin, "body");
  pin.faceIds = {0, 1};
  pin.radius = 0.5;
  // Numbering runs on across attributes: the volume gets 0, the pin gets none although it has
  // faces and a radius, and the point datum of "force" gets 1.
  study.datums["Fixed"] = {Datum(kDatumVolume, "body"), pin};

  WriteDebugDatums(ContextIn(dir), study);

  const std::filesystem::path debug = std::filesystem::path(dir.Str()) / "study-7" / "debug";
  ASSERT_EQ(FileNames(debug), (std::vector<std::string>{"Datum-0.vtp", "Datum-1.vtp"}));
  vtkSmartPointer<vtkPolyData> volume = ReadBack(debug / "Datum-0.vtp");
  // A volume datum is written as the whole surface of its geometry.
  EXPECT_EQ(volume->GetNumberOfCells(), study.geometries["body"].surface->GetNumberOfCells());
  EXPECT_EQ(volume->GetNumberOfPolys(), 12);
  EXPECT_EQ(volume->GetNumberOfPoints(), 8);

  vtkSmartPointer<vtkPolyData> points = ReadBack(debug / "Datum-1.vtp");
  ASSERT_EQ(points->GetNumberOfPoints(), 2);
  // One vertex cell per point, since VTK draws cells and not bare points.
  EXPECT_EQ(points->GetNumberOfVerts(), 2);
  EXPECT_EQ(points->GetNumberOfCells(), 2);
  EXPECT_EQ(PointOf(points, 0), (std::array<double, 3>{0.25, 0.5, 1.0}));
  EXPECT_EQ(PointOf(points, 1), (std::array<double, 3>{1.0, 0.125, 0.0}));
}

TEST(DebugDatumsTest, LinesAndFacesAreWrittenAndDatumsWithoutAShapeAreSkipped) {
  TempDir dir("debug-datums-skip");
  TranslatedStudy study;
  study.geometries["body"].surface = testshapes::UnitCube();
  study.geometries["hollow"];  // no surface
  TranslatedDatum line = Datum(kDatumLine, "body");
  line.segments = {{0, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 1, 0}};
  TranslatedDatum outside = Datum(kDatumFaces, "body");
  // One id out of range is enough to skip the whole datum, even though cell 2 exists.
  outside.faceIds = {2, 12};  // the cube has cells 0 to 11
  TranslatedDatum faces = Datum(kDatumFaces, "body");
  faces.faceIds = {5, 3};
  // Only two of the six give a file. The unknown geometry, the one without a surface, the
  // out-of-range faces and kind 0 are passed over, so the line becomes Datum-0 and the last faces
  // datum Datum-1.
  study.datums["a"] = {Datum(kDatumVolume, "missing"), Datum(kDatumVolume, "hollow"), line, outside,
                       Datum(0, "body"), faces};

  WriteDebugDatums(ContextIn(dir), study);

  const std::filesystem::path debug = std::filesystem::path(dir.Str()) / "study-7" / "debug";
  ASSERT_EQ(FileNames(debug), (std::vector<std::string>{"Datum-0.vtp", "Datum-1.vtp"}));
  vtkSmartPointer<vtkPolyData> lines = ReadBack(debug / "Datum-0.vtp");
  ASSERT_EQ(lines->GetNumberOfPoints(), 4);
  EXPECT_EQ(lines->GetNumberOfLines(), 2);
  EXPECT_EQ(lines->GetNumberOfCells(), 2);
  // Each segment has end points of its own, the shared corner twice.
  EXPECT_EQ(PointOf(lines, 1), PointOf(lines, 2));
  vtkNew<vtkIdList> ends;
  lines->GetCellPoints(1, ends);
  ASSERT_EQ(ends->GetNumberOfIds(), 2);
  // Segment i owns points 2i and 2i + 1, so the second segment runs from point 2 to point 3.
  EXPECT_EQ(ends->GetId(0), 2);
  EXPECT_EQ(ends->GetId(1), 3);
  EXPECT_EQ(PointOf(lines, 3), (std::array<double, 3>{1, 1, 0}));

  vtkSmartPointer<vtkPolyData> extract = ReadBack(debug / "Datum-1.vtp");
  EXPECT_EQ(extract->GetNumberOfPolys(), 2);
  vtkDataArray* original = extract->GetCellData()->GetArray("OriginalIds");
  ASSERT_NE(original, nullptr);
  ASSERT_EQ(original->GetNumberOfTuples(), 2);
  // The extracted cells keep the order of faceIds, 5 before 3, and OriginalIds leads back to the
  // cells of the full surface.
  EXPECT_EQ(original->GetComponent(0, 0), 5);
  EXPECT_EQ(original->GetComponent(1, 0), 3);
}

TEST(DebugDatumsTest, AStudyWithNothingToDrawCreatesNoFolder) {
  TempDir dir("debug-datums-none");
  TranslatedStudy study;
  study.geometries["body"].surface = testshapes::UnitCube();
  TranslatedDatum pin = Datum(kDatumPin, "body");
  pin.faceIds = {0};
  // Neither datum gives a file: pins are not drawn, and the point datum names a geometry that the
  // study does not have.
  study.datums["p"] = {pin, Datum(kDatumPoint, "elsewhere")};

  WriteDebugDatums(ContextIn(dir), study);

  // Even the study folder must be absent, so the writer may create folders only once it has
  // something to write.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.Str()) / "study-7"));
}

}  // namespace
