/*
 * Builds small, repeatable data sets, writes them through the geometry writer and checks what
 * comes back. The builders share GridPoints for coordinates and NumberArray for values, so a test
 * can predict every number. A test can pass a builder's result to WriteGeometry, then either list
 * the raw records with ListRecords or read the file and hand both data sets to ExpectSameDataSet.
 * That comparison knows which arrays the format leaves out, so its skip rule must stay in step
 * with AddEveryValueType.
 */
#pragma once
// Data sets, record listings and comparisons for the geometry file tests.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vtkBitArray.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCharArray.h>
#include <vtkDoubleArray.h>
#include <vtkExecutive.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkIdTypeArray.h>
#include <vtkIntArray.h>
#include <vtkLongArray.h>
#include <vtkLongLongArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkShortArray.h>
#include <vtkSignedCharArray.h>
#include <vtkSmartPointer.h>
#include <vtkStringArray.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnsignedIntArray.h>
#include <vtkUnsignedLongArray.h>
#include <vtkUnsignedShortArray.h>
#include <vtkUnstructuredGrid.h>

#include "tests/Obrentis/ProtoFile/ProtoFileTestSupport.h"
#include "Obrentis/ProtoFile/ProtoFile.h"
#include "geometryio/vtkExtObrentisReader.h"
#include "geometryio/vtkExtObrentisWriter.h"
#include "obrentis.pb.h"

namespace geometry_test {

using protofile_test::ReadAll;
using protofile_test::RunCommand;
using protofile_test::TestFolder;
using protofile_test::WriteAll;

inline vtkSmartPointer<vtkPoints> GridPoints(vtkIdType count) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetNumberOfPoints(count);
  for (vtkIdType i = 0; i < count; ++i)
    points->SetPoint(i, 0.1 * static_cast<double>(i % 10), 0.37 * static_cast<double>(i / 10), std::sin(0.3 * i));
  return points;
}

// 100 points, 50 triangles and a point array "Normals" of 3 float components.
inline vtkSmartPointer<vtkPolyData> TrianglesWithNormals() {
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  poly->SetPoints(GridPoints(100));
  vtkNew<vtkCellArray> triangles;
  for (vtkIdType t = 0; t < 50; ++t) {
    // The three ids are always distinct, and the last triangle is 49, 50, 86, so with 100 points
    // the remainder never wraps.
    const vtkIdType ids[3] = {t, (t + 1) % 100, (t + 37) % 100};
    triangles->InsertNextCell(3, ids);
  }
  poly->SetPolys(triangles);
  vtkNew<vtkFloatArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  normals->SetNumberOfTuples(100);
  // The third component falls from 0.8 to 0.701, so each tuple differs and a shifted or repeated
  // one is noticed. Only the first vector has unit length.
  for (vtkIdType i = 0; i < 100; ++i) normals->SetTuple3(i, 0.0, 0.6, 0.8 - 0.001 * i);
  poly->GetPointData()->AddArray(normals);
  return poly;
}

// Fills the array with its running value index times scale, cut by fmod to a magnitude below 120
// so that it fits even a signed char. With scale 30 and three components, tuple 1 component 1 has
// index 4, and 120 becomes 0. The sign follows scale, so unsigned types need a positive one. A
// null name leaves the array unnamed, and zero tuples give an empty array that keeps its name and
// component count.
template <class ArrayType>
vtkSmartPointer<ArrayType> NumberArray(const char* name, int components, vtkIdType tuples, double scale) {
  auto array = vtkSmartPointer<ArrayType>::New();
  if (name != nullptr) array->SetName(name);
  array->SetNumberOfComponents(components);
  array->SetNumberOfTuples(tuples);
  for (vtkIdType i = 0; i < tuples; ++i)
    for (int c = 0; c < components; ++c) array->SetComponent(i, c, std::fmod(scale * (i * components + c), 120.0));
  return array;
}

inline vtkSmartPointer<vtkStringArray> Strings(const char* name, vtkIdType count) {
  auto array = vtkSmartPointer<vtkStringArray>::New();
  array->SetName(name);
  array->SetNumberOfValues(count);
  // Every third string, the first included, is empty; the others hold a two-byte UTF-8 character,
  // so both empty text and byte lengths beyond the character count are covered.
  for (vtkIdType i = 0; i < count; ++i) array->SetValue(i, i % 3 == 0 ? "" : "wert-\xC3\xA4-" + std::to_string(i));
  return array;
}

// One array of every value type of the schema, plus the ones left out: an
// unnamed, a bit and a long long array.
inline void AddEveryValueType(vtkFieldData* data, vtkIdType tuples, const std::string& prefix) {
  // The prefix keeps field, cell and point arrays apart by name, so an array restored to the wrong
  // set is not found there.
  data->AddArray(NumberArray<vtkCharArray>((prefix + "char").c_str(), 1, tuples, 1.0));
  data->AddArray(NumberArray<vtkSignedCharArray>((prefix + "schar").c_str(), 2, tuples, -1.0));
  data->AddArray(NumberArray<vtkUnsignedCharArray>((prefix + "uchar").c_str(), 1, tuples, 2.0));
  data->AddArray(NumberArray<vtkLongLongArray>((prefix + "longlong").c_str(), 1, tuples, 3.0));
  data->AddArray(NumberArray<vtkShortArray>((prefix + "short").c_str(), 1, tuples, -5.0));
  // The arrays left out stand between carried ones, so positions shift in the copy and arrays have
  // to be matched by name. Of the 16 added here, 13 are carried.
  data->AddArray(NumberArray<vtkIntArray>(nullptr, 1, tuples, 1.0));
  data->AddArray(NumberArray<vtkUnsignedShortArray>((prefix + "ushort").c_str(), 3, tuples, 7.0));
  data->AddArray(NumberArray<vtkIntArray>((prefix + "int").c_str(), 1, tuples, -11.0));
  data->AddArray(NumberArray<vtkBitArray>((prefix + "bit").c_str(), 1, tuples, 1.0));
  data->AddArray(NumberArray<vtkUnsignedIntArray>((prefix + "uint").c_str(), 1, tuples, 13.0));
  data->AddArray(NumberArray<vtkLongArray>((prefix + "long").c_str(), 1, tuples, -17.0));
  data->AddArray(NumberArray<vtkUnsignedLongArray>((prefix + "ulong").c_str(), 1, tuples, 19.0));
  data->AddArray(NumberArray<vtkFloatArray>((prefix + "float").c_str(), 2, tuples, 0.25));
  data->AddArray(NumberArray<vtkDoubleArray>((prefix + "double").c_str(), 9, tuples, 1.0 / 3.0));
  data->AddArray(NumberArray<vtkIdTypeArray>((prefix + "id").c_str(), 1, tuples, 23.0));
  data->AddArray(Strings((prefix + "text").c_str(), tuples));
}

// Vertices, lines, polygons and strips with arrays of every type in field,
// cell and point data, and the role names "Colors" and "normals".
inline vtkSmartPointer<vtkPolyData> MixedSurface() {
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  poly->SetPoints(GridPoints(30));
  vtkNew<vtkCellArray> verts, lines, polys, strips;
  // The cells use points 0 to 26; points 27 to 29 belong to no cell and must still survive.
  const vtkIdType v0[1] = {0}, v1[3] = {1, 2, 3};
  verts->InsertNextCell(1, v0);
  verts->InsertNextCell(3, v1);
  const vtkIdType l0[2] = {4, 5}, l1[4] = {5, 6, 7, 8};
  lines->InsertNextCell(2, l0);
  lines->InsertNextCell(4, l1);
  const vtkIdType p0[3] = {9, 10, 11}, p1[4] = {12, 13, 14, 15}, p2[5] = {16, 17, 18, 19, 20};
  polys->InsertNextCell(3, p0);
  polys->InsertNextCell(4, p1);
  polys->InsertNextCell(5, p2);
  const vtkIdType s0[6] = {21, 22, 23, 24, 25, 26};
  strips->InsertNextCell(6, s0);
  poly->SetVerts(verts);
  poly->SetLines(lines);
  poly->SetPolys(polys);
  poly->SetStrips(strips);
  AddEveryValueType(poly->GetFieldData(), 4, "field-");
  // Cell arrays need one tuple per cell: 2 vertex cells, 2 lines, 3 polygons and 1 strip make 8.
  // Field data is tied to no count, so 4 is a free choice.
  AddEveryValueType(poly->GetCellData(), 8, "cell-");
  AddEveryValueType(poly->GetPointData(), 30, "point-");
  poly->GetCellData()->AddArray(NumberArray<vtkUnsignedCharArray>("Colors", 3, 8, 30.0));
  poly->GetPointData()->AddArray(NumberArray<vtkFloatArray>("normals", 3, 30, 0.01));
  // An array without tuples among the point data, which must still come back with its name, type
  // and two components.
  poly->GetPointData()->AddArray(NumberArray<vtkFloatArray>("empty", 2, 0, 1.0));
  return poly;
}

// Two quadratic tetrahedra sharing a face.
inline vtkSmartPointer<vtkUnstructuredGrid> QuadraticTetras() {
  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  // The cells use points 0 to 13, so the last three are unused and test that points are kept
  // without a cell.
  grid->SetPoints(GridPoints(17));
  const vtkIdType a[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const vtkIdType b[10] = {1, 2, 3, 10, 5, 8, 7, 11, 12, 13};
  grid->InsertNextCell(VTK_QUADRATIC_TETRA, 10, a);
  grid->InsertNextCell(VTK_QUADRATIC_TETRA, 10, b);
  grid->GetCellData()->AddArray(NumberArray<vtkDoubleArray>("Density", 1, 2, 0.5));
  grid->GetPointData()->AddArray(NumberArray<vtkDoubleArray>("Displacement", 3, 17, 0.125));
  return grid;
}

// Writes a data set; the result of the writer's run.
inline int WriteGeometry(vtkDataSet* data, const std::string& name, int compression = 0, int zip = 0) {
  vtkNew<vtkExtObrentisWriter> writer;
  writer->SetFileName(name.c_str());
  writer->SetCompressionMode(compression);
  writer->SetZipContainer(zip);
  writer->SetInputData(data);
  // Runs the pipeline through the executive because its Update returns a status, while the
  // algorithm's own Update returns nothing.
  return writer->GetExecutive()->Update();
}

// One record of a container, decoded.
struct Listed {
  std::string type;
  std::string payload;  // after decompression, when the file's metadata asks for it
};

// Every record of a geometry file in file order with its type name.
inline std::vector<Listed> ListRecords(const std::string& path, std::string* metadata = nullptr) {
  // All handlers append to this one list, which keeps the file order across the types.
  std::vector<Listed> records;
  hlvn::ProtoFile::ReadContext context;
  const char* names[] = {"Obrentis.Mesh",      "Obrentis.ElementData", "Obrentis.NodeData", "Obrentis.Scalar",
                         "Obrentis.ValueData", "Obrentis.StringData",  "Obrentis.Texture"};
  for (const char* name : names) {
    // The name pointer is captured by value since the handlers run after the loop has ended;
    // records is captured by reference and outlives the context's use of it.
    context.Registry().Add(name, [&records, name](hlvn::ProtoFile::ReadContext&, const std::string& payload) {
      records.push_back({name, payload});
    });
  }
  context.SetMetadataHandler([metadata](hlvn::ProtoFile::ReadContext&, const std::string& text) {
    // Without metadata in the file, the caller's string stays as it was.
    if (metadata != nullptr) *metadata = text;
  });
  // An ASSERT cannot be used in a function that returns a value, so after a failed read the
  // records gathered so far are still returned.
  EXPECT_TRUE(hlvn::ProtoFile::ReadFile(path, context)) << path;
  return records;
}

// Same cells in type and order, same points to single precision, and every
// array of the source that the format carries equal in name, type and values.
inline void ExpectSameDataSet(vtkDataSet* expected, vtkDataSet* actual) {
  // A failed ASSERT leaves only this function; the calling test goes on unless it checks for a
  // fatal failure itself.
  ASSERT_NE(actual, nullptr);
  EXPECT_STREQ(actual->GetClassName(),
               vtkPolyData::SafeDownCast(expected) != nullptr ? "vtkPolyData" : "vtkUnstructuredGrid");
  ASSERT_EQ(actual->GetNumberOfPoints(), expected->GetNumberOfPoints());
  for (vtkIdType i = 0; i < expected->GetNumberOfPoints(); ++i) {
    double e[3], a[3];
    expected->GetPoint(i, e);
    actual->GetPoint(i, a);
    // Both sides are narrowed to float and then compared exactly, so a source with double
    // coordinates passes if only the precision was lost.
    for (int k = 0; k < 3; ++k) ASSERT_EQ(static_cast<float>(e[k]), static_cast<float>(a[k])) << "point " << i;
  }
  ASSERT_EQ(actual->GetNumberOfCells(), expected->GetNumberOfCells());
  vtkNew<vtkIdList> e, a;
  for (vtkIdType c = 0; c < expected->GetNumberOfCells(); ++c) {
    ASSERT_EQ(actual->GetCellType(c), expected->GetCellType(c)) << "cell " << c;
    expected->GetCellPoints(c, e);
    actual->GetCellPoints(c, a);
    ASSERT_EQ(a->GetNumberOfIds(), e->GetNumberOfIds());
    for (vtkIdType k = 0; k < e->GetNumberOfIds(); ++k) ASSERT_EQ(a->GetId(k), e->GetId(k));
  }
  vtkFieldData* sets[3][2] = {{expected->GetFieldData(), actual->GetFieldData()},
                              {expected->GetCellData(), actual->GetCellData()},
                              {expected->GetPointData(), actual->GetPointData()}};
  for (auto& [source, copy] : sets) {
    int carried = 0;
    for (int i = 0; i < source->GetNumberOfArrays(); ++i) {
      vtkAbstractArray* s = source->GetAbstractArray(i);
      const int type = s->GetDataType();
      // These are the arrays the format does not carry; they are not counted, so finding one in
      // the copy fails the count below.
      if (s->GetName() == nullptr || type == VTK_BIT || type == VTK_LONG_LONG) continue;
      ++carried;
      vtkAbstractArray* c = copy->GetAbstractArray(s->GetName());
      ASSERT_NE(c, nullptr) << s->GetName();
      EXPECT_EQ(c->GetDataType(), type) << s->GetName();
      EXPECT_EQ(c->GetNumberOfComponents(), s->GetNumberOfComponents()) << s->GetName();
      ASSERT_EQ(c->GetNumberOfValues(), s->GetNumberOfValues()) << s->GetName();
      // Variants let one loop compare numbers and strings alike.
      for (vtkIdType v = 0; v < s->GetNumberOfValues(); ++v)
        ASSERT_EQ(c->GetVariantValue(v), s->GetVariantValue(v)) << s->GetName() << " value " << v;
    }
    // Catches extra arrays in the copy, which the search by name would miss. For MixedSurface the
    // counts are 13 for field, 14 for cell and 15 for point data.
    EXPECT_EQ(copy->GetNumberOfArrays(), carried);
  }
}

}  // namespace geometry_test
