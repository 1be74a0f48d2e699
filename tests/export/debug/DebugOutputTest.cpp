/*
 * Writes debug files and reads them back: voxel fields as VTK images, an outcome surface with its
 * preserve and organic parts, and single shapes in the format their extension selects. Tests that
 * touch the disk use a fixture with a fresh root folder and a study id; the voxel and outcome
 * files are expected under study-1/debug in that root, named by iteration, while shape files go to
 * the path given. The filter that rewrites a point array triangle by triangle is tested in memory,
 * without the fixture.
 */
#include "export/debug/DebugOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkExecutive.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSTLReader.h>
#include <vtkXMLImageDataReader.h>
#include <vtkXMLPolyDataReader.h>

#include "appbase/RunContext.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "export/debug/vtkNormalizeScalar.h"
#include "grid/MeshGrid.h"
#include "platform/Process.h"
#include "tests/support/TestShapes.h"
#include "topoopt/model/TOVoxelData.h"

namespace fs = std::filesystem;

namespace {

class DebugOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time out of each
    // other's folders.
    mRoot = fs::temp_directory_path() /
            ("tovrane-debug-" + std::to_string(platform::ProcessId()) + "-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Process ids are reused, so a folder kept by an earlier failed run may have this very name.
    fs::remove_all(mRoot);
    fs::create_directories(mRoot);
    mContext.SetRoot(mRoot.string());
    mContext.SetStudyId("study-1");
  }
  void TearDown() override {
    // After a failure the folder stays, with the files that were written.
    if (!HasFailure()) fs::remove_all(mRoot);
  }
  vtkSmartPointer<vtkImageData> ReadImage(const std::string& path) {
    vtkNew<vtkXMLImageDataReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    // The smart pointer takes its own reference, which keeps the image alive when the reader is
    // destroyed on return.
    vtkSmartPointer<vtkImageData> image = reader->GetOutput();
    return image;
  }
  vtkSmartPointer<vtkPolyData> ReadPoly(const std::string& path) {
    vtkNew<vtkXMLPolyDataReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    vtkSmartPointer<vtkPolyData> poly = reader->GetOutput();
    return poly;
  }
  fs::path mRoot;
  RunContext mContext;
};

// Two triangles, the first with "SourceIds" 1, 2, 2.4, the second 2.5, 0, -1;
// "SignedDistance" below sqrt(3) on the first, above it on the second.
vtkSmartPointer<vtkPolyData> LabelledSurface() {
  vtkNew<vtkPoints> points;
  const double xyz[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}};
  for (const auto& p : xyz) points->InsertNextPoint(p);
  vtkNew<vtkCellArray> polys;
  // The triangles share no points, so a label written to one cannot change the other.
  const vtkIdType a[3] = {0, 1, 2}, b[3] = {3, 4, 5};
  polys->InsertNextCell(3, a);
  polys->InsertNextCell(3, b);
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(points);
  surface->SetPolys(polys);
  vtkNew<vtkFloatArray> distance;
  distance->SetName("SignedDistance");
  for (float d : {0.f, 0.1f, 0.2f, 5.f, 5.f, 5.f}) distance->InsertNextValue(d);
  // Stored in double precision, so that 2.4 can later be compared exactly.
  vtkNew<vtkDoubleArray> sources;
  sources->SetName("SourceIds");
  for (double v : {1.0, 2.0, 2.4, 2.5, 0.0, -1.0}) sources->InsertNextValue(v);
  surface->GetPointData()->AddArray(distance);
  surface->GetPointData()->AddArray(sources);
  return surface;
}

}  // namespace

TEST_F(DebugOutputTest, VoxelTypesFieldsAndFileName) {
  // 4 x 2 x 1 voxels.
  std::vector<std::uint8_t> flags = {0x48, 0x0C, 0x03, 0x02, 0x00, 0x01, 0x48, 0x03};
  // The grid is 4 x 2 x 1 with a spacing of 0.5 and its origin at (1, 2, 3); the checks below look
  // for the spacing and the origin's z in the file.
  MeshGrid grid(flags.data(), 4, 2, 1, 0.5, 1.0, 2.0, 3.0);
  // One value a voxel for the first three, six for the stress and three for the deflection: 8, 48
  // and 24 values for 8 voxels.
  std::vector<double> vm(8), energy(8), speed(8), stress(48), deflection(24);
  // Values that follow their index reveal a shifted or reordered copy. Component 1 of voxel 5 is
  // 100 + 31 = 131 in the stress and 200 + 16 = 216 in the deflection.
  for (int i = 0; i < 8; ++i) vm[i] = energy[i] = speed[i] = i;
  for (int i = 0; i < 48; ++i) stress[i] = 100 + i;
  for (int i = 0; i < 24; ++i) deflection[i] = 200 + i;
  TOVoxelData data;
  data.mGrid = &grid;
  data.mVonMises = vm.data();
  data.mEnergy = energy.data();
  data.mAdvectSpeed = speed.data();
  data.mStress = stress.data();
  data.mDeflection = deflection.data();
  data.mVoxelTypes = {{6, 101}, {-1, 7}, {8, 7}};  // an override and two indices outside the grid
  data.mIteration = 3;

  WriteVoxelFields(mContext, &data, true);
  const std::string path = (mRoot / "study-1" / "debug" / "VoxelMesh-3.vti").string();
  ASSERT_TRUE(fs::exists(path));
  vtkSmartPointer<vtkImageData> image = ReadImage(path);
  int dims[3];
  image->GetDimensions(dims);
  // Packs the three sizes into one number: 4, 2 and 1 give 421. The image has as many points as
  // the grid has voxels, so each voxel is a point, and its values are point data.
  EXPECT_EQ(dims[0] * 100 + dims[1] * 10 + dims[2], 421);
  EXPECT_DOUBLE_EQ(image->GetSpacing()[0], 0.5);
  EXPECT_DOUBLE_EQ(image->GetOrigin()[2], 3.0);
  vtkDataArray* type = image->GetPointData()->GetArray("Type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->GetDataType(), VTK_UNSIGNED_CHAR);
  // Voxel 6 has the same flags as voxel 0 and would be 30 too, but its override makes it 101. The
  // entries for -1 and 8 must change nothing, since valid indices run from 0 to 7.
  const int expected[8] = {30, 20, 10, 0, 0, 0, 101, 10};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(type->GetComponent(i, 0), expected[i]) << i;
  const struct {
    const char* name;
    int components;
    double value;  // at voxel 5, component 1 (0 for one-component arrays)
  } fields[] = {{"vonMisesStress", 1, 5}, {"EnergyDensity", 1, 5}, {"AdvectSpeed", 1, 5},
                {"StressTensor", 6, 100 + 6 * 5 + 1}, {"DeflectionField", 3, 200 + 3 * 5 + 1}};
  for (const auto& f : fields) {
    vtkDataArray* array = image->GetPointData()->GetArray(f.name);
    ASSERT_NE(array, nullptr) << f.name;
    EXPECT_EQ(array->GetNumberOfComponents(), f.components) << f.name;
    EXPECT_EQ(array->GetComponent(5, f.components == 1 ? 0 : 1), f.value) << f.name;
  }

  // Without the fields flag, and with absent sources, only "Type".
  data.mIteration = 4;
  WriteVoxelFields(mContext, &data, false);
  image = ReadImage((mRoot / "study-1" / "debug" / "VoxelMesh-4.vti").string());
  EXPECT_EQ(image->GetPointData()->GetNumberOfArrays(), 1);
  // A new iteration number gives a new file, so the check cannot read the one written before.
  data.mIteration = 5;
  data.mStress = nullptr;
  WriteVoxelFields(mContext, &data, true);
  image = ReadImage((mRoot / "study-1" / "debug" / "VoxelMesh-5.vti").string());
  // "Type" and the four fields that still have a source; the missing one is left out rather than
  // written as zeros.
  EXPECT_EQ(image->GetPointData()->GetNumberOfArrays(), 5);
  EXPECT_EQ(image->GetPointData()->GetArray("StressTensor"), nullptr);

  WriteVoxelFields(mContext, nullptr, true);  // nothing to write, no failure
}

TEST_F(DebugOutputTest, OutcomeShapeSplitsIntoPreserveAndOrganic) {
  vtkSmartPointer<vtkPolyData> surface = LabelledSurface();
  const std::string folder = (mRoot / "study-1").string();
  WriteOptimizedShapeDebug(folder, 3, surface);
  const fs::path debug = mRoot / "study-1" / "debug";
  ASSERT_TRUE(fs::exists(debug / "OptimizedShape-3.vtp"));
  EXPECT_EQ(ReadPoly((debug / "OptimizedShape-3.vtp").string())->GetNumberOfCells(), 2);
  // The input keeps its values; "SignedDistance" became its active scalars.
  EXPECT_EQ(surface->GetPointData()->GetArray("SourceIds")->GetComponent(2, 0), 2.4);
  EXPECT_STREQ(surface->GetPointData()->GetScalars()->GetName(), "SignedDistance");

  // This triangle's distances are 0, 0.1 and 0.2, which puts it on the preserve side. Its largest
  // label, 2.4, rounds to 2 and is written to all three corners.
  vtkSmartPointer<vtkPolyData> preserve = ReadPoly((debug / "Preserve-3.vtp").string());
  ASSERT_EQ(preserve->GetNumberOfCells(), 1);
  vtkDataArray* ids = preserve->GetPointData()->GetArray("SourceIds");
  ASSERT_NE(ids, nullptr);
  // Corners of the triangle (points the clip left unused keep their values).
  vtkNew<vtkIdList> corners;
  preserve->GetCellPoints(0, corners);
  for (vtkIdType k = 0; k < 3; ++k) EXPECT_EQ(ids->GetComponent(corners->GetId(k), 0), 2.0);
  // The far triangle, at distance 5. Its largest label is 2.5, which would round to 3, so -1 at
  // each corner shows that this part gets a constant and not a rounded maximum.
  vtkSmartPointer<vtkPolyData> organic = ReadPoly((debug / "Organic-3.vtp").string());
  ASSERT_EQ(organic->GetNumberOfCells(), 1);
  ids = organic->GetPointData()->GetArray("SourceIds");
  organic->GetCellPoints(0, corners);
  for (vtkIdType k = 0; k < 3; ++k) EXPECT_EQ(ids->GetComponent(corners->GetId(k), 0), -1.0);
}

TEST(NormalizeScalar, RoundingAndLaterTrianglesSeeEarlierValues) {
  EXPECT_EQ(RoundedMaximum(1, 2, 2.4), 2.0);
  EXPECT_EQ(RoundedMaximum(1, 2, 2.5), 3.0);
  // The largest of the three is -3.5, and halves round away from zero, to -4 here and from 2.5 to
  // 3 above.
  EXPECT_EQ(RoundedMaximum(-3.5, -4, -5), -4.0);
  EXPECT_EQ(ConstantMinusOne(7, 8, 9), -1.0);

  // Triangles (0,1,2) and (2,3,4): the second sees the 3 written at point 2.
  vtkNew<vtkPolyData> poly;
  vtkNew<vtkPoints> points;
  for (int i = 0; i < 5; ++i) points->InsertNextPoint(i, i % 2, 0);
  vtkNew<vtkCellArray> polys;
  const vtkIdType a[3] = {0, 1, 2}, b[3] = {2, 3, 4};
  polys->InsertNextCell(3, a);
  polys->InsertNextCell(3, b);
  poly->SetPoints(points);
  poly->SetPolys(polys);
  vtkNew<vtkDoubleArray> values;
  values->SetName("SourceIds");
  for (double v : {1.0, 2.0, 2.5, 0.0, 1.0}) values->InsertNextValue(v);
  poly->GetPointData()->AddArray(values);
  vtkNew<vtkNormalizeScalar> normalize;
  normalize->SetArrayName("SourceIds");
  normalize->SetFunction(&RoundedMaximum);
  normalize->SetInputData(poly);
  normalize->Update();
  vtkDataArray* out = normalize->GetOutput()->GetPointData()->GetArray("SourceIds");
  // The first triangle's maximum, 2.5, rounds to 3 and is written to points 0, 1 and 2. The second
  // then finds 3, 0 and 1, and writes 3 to points 2, 3 and 4.
  const double expected[5] = {3, 3, 3, 3, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out->GetComponent(i, 0), expected[i]);
  EXPECT_EQ(values->GetValue(2), 2.5);  // the input is untouched

  vtkNew<vtkNormalizeScalar> missing;  // no such array: the filter fails
  missing->SetArrayName("Absent");
  missing->SetFunction(&ConstantMinusOne);
  missing->SetInputData(poly);
  // The executive's Update returns a status, 0 on failure; the filter's own plain Update returns
  // nothing to check.
  EXPECT_EQ(missing->GetExecutive()->Update(), 0);
}

TEST_F(DebugOutputTest, ShapeFileByExtension) {
  vtkSmartPointer<vtkPolyData> cube = testshapes::UnitCube();
  // The upper-case extension must still select STL.
  const std::string stl = (mRoot / "shape.STL").string();
  WriteShapeFile(cube, stl);
  ASSERT_TRUE(fs::exists(stl));
  // Binary STL: 80-byte header, a count, 50 bytes per triangle.
  EXPECT_EQ(fs::file_size(stl), 84u + 50u * 12u);
  vtkNew<vtkSTLReader> stlReader;
  stlReader->SetFileName(stl.c_str());
  stlReader->Update();
  EXPECT_EQ(stlReader->GetOutput()->GetNumberOfCells(), 12);

  const std::string obrentis = (mRoot / "shape.obrentis").string();
  WriteShapeFile(cube, obrentis);
  vtkSmartPointer<vtkDataSet> back = ReadObrentisGeometryFile(obrentis);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetNumberOfCells(), 12);

  const std::string vtp = (mRoot / "shape.vtp").string();
  WriteShapeFile(cube, vtp);
  EXPECT_EQ(ReadPoly(vtp)->GetNumberOfCells(), 12);

  // An extension that is not supported leaves no file behind, and IsShapeFilePath gives the same
  // answer for it below.
  WriteShapeFile(cube, (mRoot / "shape.obj").string());
  EXPECT_FALSE(fs::exists(mRoot / "shape.obj"));
  EXPECT_TRUE(IsShapeFilePath("a/b.Vtp"));
  EXPECT_FALSE(IsShapeFilePath("a/b.obj"));
}
