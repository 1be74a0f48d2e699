/*
 * Checks how the cells of a face are found in a surface, how a surface is copied and how a list of
 * cells is extracted with its points, attributes and edge tuples. The extraction tests run on
 * Strip, a mesh small enough to renumber by hand, and read results back through CellPointIds and
 * Values. The expected numbers follow from Strip's point and cell numbering, so a change there
 * invalidates the lists in the tests. Refused input is expected to give a null surface or an empty
 * list, not an exception.
 */
#include "import/RegionGeometry.h"

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkIdList.h>
#include <vtkIdTypeArray.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkStringArray.h>
#include <vtkUnstructuredGrid.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/TestShapes.h"

namespace {

using Ids = std::vector<std::int64_t>;

// A box of 12 triangles whose cells carry the given "SurfaceIds" from the first on.
vtkSmartPointer<vtkPolyData> BoxWithSurfaceIds(const std::vector<int>& values) {
  vtkSmartPointer<vtkPolyData> box = testshapes::UnitCube();
  auto ids = vtkSmartPointer<vtkIntArray>::New();
  ids->SetName("SurfaceIds");
  ids->SetNumberOfTuples(box->GetNumberOfCells());
  for (vtkIdType c = 0; c < box->GetNumberOfCells(); ++c) {
    // Cells past the end of the list get 99. For {7, 3, 7} that leaves nine of the twelve cells at
    // 99, the count the first test expects.
    ids->SetValue(c, c < static_cast<vtkIdType>(values.size()) ? values[c] : 99);
  }
  box->GetCellData()->AddArray(ids);
  return box;
}

TEST(RegionGeometryTest, SurfaceIdsAreTheCellsOfTheFaceInAscendingOrder) {
  vtkSmartPointer<vtkPolyData> box = BoxWithSurfaceIds({7, 3, 7});
  EXPECT_EQ(GetSurfaceIds(box, 7), (Ids{0, 2}));
  EXPECT_EQ(GetSurfaceIds(box, 3), (Ids{1}));
  EXPECT_EQ(GetSurfaceIds(box, 99).size(), 9u);
  // A face id that no cell carries gives an empty list, not an error.
  EXPECT_TRUE(GetSurfaceIds(box, 4).empty());
}

TEST(RegionGeometryTest, WithoutANumericSurfaceIdsArrayNoCellBelongsToAFace) {
  EXPECT_TRUE(GetSurfaceIds(nullptr, 0).empty());
  vtkSmartPointer<vtkPolyData> plain = testshapes::UnitCube();
  EXPECT_TRUE(GetSurfaceIds(plain, 0).empty());
  auto text = vtkSmartPointer<vtkStringArray>::New();
  text->SetName("SurfaceIds");
  text->SetNumberOfValues(plain->GetNumberOfCells());
  // Each cell holds the text "0", so a lookup that turned text into numbers would return all
  // twelve cells for face 0.
  for (vtkIdType c = 0; c < plain->GetNumberOfCells(); ++c) text->SetValue(c, "0");
  plain->GetCellData()->AddArray(text);
  EXPECT_TRUE(GetSurfaceIds(plain, 0).empty());
}

TEST(RegionGeometryTest, ValuesMatchOnTheFirstComponentExactly) {
  auto values = vtkSmartPointer<vtkDoubleArray>::New();
  values->SetNumberOfComponents(2);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Tuples 0 and 4 start with 1.0. Tuple 1 has it only in the second component, and tuple 3 is off
  // by 1e-7, so a search over both components or with a tolerance would return too much. The NaN
  // in tuple 4 sits where it must not matter.
  const double tuples[][2] = {{1.0, 5.0}, {5.0, 1.0}, {nan, 1.0}, {1.0000001, 1.0}, {1.0, nan}};
  for (const auto& tuple : tuples) values->InsertNextTuple(tuple);
  EXPECT_EQ(FindValueIndices(values, 1.0), (Ids{0, 4}));
  EXPECT_EQ(FindValueIndices(values, 5.0), (Ids{1}));
  // NaN compares unequal to itself, so looking for it finds nothing although tuple 2 starts with
  // one.
  EXPECT_TRUE(FindValueIndices(values, nan).empty());
}

// A strip of 10 triangles over the points (i, 0, 0), ids 0 to 5, and (i, 1, 0),
// ids 6 to 11: cell 2j is (j, j+1, 7+j), cell 2j+1 is (j, 7+j, 6+j). Cells 0 to 4
// lie on face 1, cells 5 to 9 on face 2 ("SurfaceIds"); the point data "Tag"
// holds ten times the point id.
vtkSmartPointer<vtkPolyData> Strip() {
  vtkNew<vtkPoints> points;
  // Filling row by row gives point id = 6 * row + i, which lets a test get the coordinates back as
  // (id % 6, id / 6, 0).
  for (int row = 0; row < 2; ++row) {
    for (int i = 0; i < 6; ++i) points->InsertNextPoint(i, row, 0);
  }
  vtkNew<vtkCellArray> triangles;
  // For j = 2 this adds cell 4 (2, 3, 9) and cell 5 (2, 9, 8). The border between the two faces
  // runs through this square, so they share points 2 and 9.
  for (vtkIdType j = 0; j < 5; ++j) {
    const vtkIdType even[3] = {j, j + 1, 7 + j};
    const vtkIdType odd[3] = {j, 7 + j, 6 + j};
    triangles->InsertNextCell(3, even);
    triangles->InsertNextCell(3, odd);
  }
  auto strip = vtkSmartPointer<vtkPolyData>::New();
  strip->SetPoints(points);
  strip->SetPolys(triangles);
  vtkNew<vtkIntArray> faces;
  faces->SetName("SurfaceIds");
  for (int c = 0; c < 10; ++c) faces->InsertNextValue(c < 5 ? 1 : 2);
  strip->GetCellData()->AddArray(faces);
  vtkNew<vtkDoubleArray> tags;
  tags->SetName("Tag");
  for (int p = 0; p < 12; ++p) tags->InsertNextValue(10.0 * p);
  strip->GetPointData()->AddArray(tags);
  return strip;
}

std::vector<Ids> CellPointIds(vtkPolyData* data) {
  std::vector<Ids> cells;
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < data->GetNumberOfCells(); ++c) {
    // The same id list is refilled on every turn, so its content is copied out before the next
    // cell is read.
    data->GetCellPoints(c, ids);
    cells.emplace_back(ids->begin(), ids->end());
  }
  return cells;
}

std::vector<double> Values(vtkDataArray* array) {
  std::vector<double> values;
  // The running index is split into tuple and component: with four components, i = 6 is component
  // 2 of tuple 1. A null array gives an empty list, so a missing array shows up as a failed
  // comparison and not as a crash.
  for (vtkIdType i = 0; array != nullptr && i < array->GetNumberOfValues(); ++i) {
    values.push_back(array->GetComponent(i / array->GetNumberOfComponents(), i % array->GetNumberOfComponents()));
  }
  return values;
}

TEST(RegionGeometryTest, ExtractedCellsKeepListOrderAndNumberTheirPointsByFirstUse) {
  vtkSmartPointer<vtkPolyData> strip = Strip();
  // Cells 7 (3, 10, 9), 2 (1, 2, 8) and 5 (2, 9, 8).
  vtkSmartPointer<vtkPolyData> extract = ExtractCells(strip, {7, 2, 5}, false);
  ASSERT_NE(extract, nullptr);
  EXPECT_NE(extract.Get(), strip.Get());
  // Cell 7 brings in three new points, 0 to 2, and cell 2 three more, 3 to 5. Cell 5 (2, 9, 8)
  // adds none: 2 is already point 4, 9 is point 2 and 8 is point 5, hence {4, 2, 5}.
  EXPECT_EQ(CellPointIds(extract), (std::vector<Ids>{{0, 1, 2}, {3, 4, 5}, {4, 2, 5}}));
  for (vtkIdType c = 0; c < 3; ++c) EXPECT_EQ(extract->GetCellType(c), VTK_TRIANGLE);

  ASSERT_EQ(extract->GetNumberOfPoints(), 6);
  // The strip's id for each point of the extract, in order of first use. Point 1 comes from id 10,
  // which lies at (10 % 6, 10 / 6, 0) = (4, 1, 0).
  const Ids sourcePoints{3, 10, 9, 1, 2, 8};
  for (vtkIdType p = 0; p < 6; ++p) {
    const std::array<double, 3> expected{static_cast<double>(sourcePoints[p] % 6),
                                         static_cast<double>(sourcePoints[p] / 6), 0.0};
    std::array<double, 3> actual{};
    extract->GetPoint(p, actual.data());
    EXPECT_EQ(actual, expected) << "point " << p;
  }
  EXPECT_EQ(Values(extract->GetPointData()->GetArray("Tag")), (std::vector<double>{30, 100, 90, 10, 20, 80}));
  // Cell data follows the order of the id list: cells 7 and 5 lie on face 2, cell 2 on face 1.
  EXPECT_EQ(Values(extract->GetCellData()->GetArray("SurfaceIds")), (std::vector<double>{2, 1, 2}));

  // The array must be of VTK's id type; the cast gives null for any other type, which the next
  // check catches.
  auto* original = vtkIdTypeArray::SafeDownCast(extract->GetCellData()->GetAbstractArray("OriginalIds"));
  ASSERT_NE(original, nullptr);
  EXPECT_EQ(original->GetNumberOfComponents(), 1);
  EXPECT_EQ(Values(original), (std::vector<double>{7, 2, 5}));
  // The source is left as it was.
  EXPECT_EQ(strip->GetNumberOfCells(), 10);
  EXPECT_EQ(strip->GetCellData()->GetAbstractArray("OriginalIds"), nullptr);
}

TEST(RegionGeometryTest, MoreIdsThanCellsCopyTheWholeSurface) {
  vtkSmartPointer<vtkPolyData> strip = Strip();
  // One id more than the strip has cells. The repeated 9 does not matter, since the length of the
  // list alone selects the copy.
  const Ids eleven{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9};
  for (const bool shallow : {true, false}) {
    SCOPED_TRACE(shallow ? "shallow" : "deep");
    vtkSmartPointer<vtkPolyData> copy = ExtractCells(strip, eleven, shallow);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.Get(), strip.Get());
    EXPECT_EQ(copy->GetNumberOfCells(), 10);
    EXPECT_EQ(copy->GetNumberOfPoints(), 12);
    EXPECT_EQ(copy->GetCellData()->GetAbstractArray("OriginalIds"), nullptr);
    // A shallow copy shares the point and array objects with the strip, while a deep one must own
    // new ones; comparing the pointers tells them apart.
    EXPECT_EQ(copy->GetPoints() == strip->GetPoints(), shallow);
    EXPECT_EQ(copy->GetCellData()->GetArray("SurfaceIds") == strip->GetCellData()->GetArray("SurfaceIds"), shallow);
  }
  // As many ids as cells still extract.
  vtkSmartPointer<vtkPolyData> all = ExtractCells(strip, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, true);
  ASSERT_NE(all, nullptr);
  // Ten ids for ten cells is not more than the cells, so the list is honoured: the reversed order
  // shows, and "OriginalIds" exists, even though a shallow copy was allowed.
  EXPECT_EQ(Values(all->GetCellData()->GetArray("OriginalIds")), (std::vector<double>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(RegionGeometryTest, CopiesAndExtractsNeedAPolyDataAndExistingCells) {
  vtkSmartPointer<vtkPolyData> strip = Strip();
  // Cell 3 exists, but 10 is one past the last cell, 9. A single bad id refuses the whole list
  // instead of being left out.
  EXPECT_EQ(ExtractCells(strip, {3, 10}, false), nullptr);
  EXPECT_EQ(ExtractCells(strip, {-1}, false), nullptr);
  EXPECT_EQ(ExtractCells(nullptr, {0}, false), nullptr);
  EXPECT_EQ(CopyPolyData(nullptr, true), nullptr);
  vtkNew<vtkUnstructuredGrid> grid;
  // The type of the input is checked even when no cell is asked for. The same empty list on the
  // strip gives a valid surface without cells, so null and empty mean different things to a
  // caller.
  EXPECT_EQ(ExtractCells(grid, {}, false), nullptr);
  EXPECT_EQ(CopyPolyData(grid, false), nullptr);

  vtkSmartPointer<vtkPolyData> none = ExtractCells(strip, {}, false);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->GetNumberOfCells(), 0);
  EXPECT_EQ(none->GetNumberOfPoints(), 0);
}

TEST(RegionGeometryTest, EdgesOfExtractedFacesNameTheNearestExtractPoints) {
  vtkSmartPointer<vtkPolyData> strip = Strip();
  // Tuples: face, a marker, then two point ids of the strip.
  vtkNew<vtkDoubleArray> edges;
  edges->SetName("EdgeIds");
  edges->SetNumberOfComponents(4);
  const double tuples[][4] = {
      {1, 71, 0, 1},   // face 1: not extracted
      {2, 72, 8, 9},   // both points in the extract
      {2, 73, 0, 7},   // neither point in the extract: (0,0,0) is nearest (2,0,0), (1,1,0) nearest (2,1,0)
      {3, 74, 4, 5},   // face 3 has no cell
      {2, 75, 5, 40},  // point 40 is no point of the strip
      {2.9, 76, 11, 5},  // the face id truncates to 2
  };
  for (const auto& tuple : tuples) edges->InsertNextTuple(tuple);
  strip->GetFieldData()->AddArray(edges);

  // The cells of face 2; points in first use: 2, 9, 8, 3, 4, 10, 5, 11.
  vtkSmartPointer<vtkPolyData> extract = ExtractCells(strip, {5, 6, 7, 8, 9}, false);
  ASSERT_NE(extract, nullptr);
  // The tuples went in as doubles and are expected back in an id-type array.
  auto* kept = vtkIdTypeArray::SafeDownCast(extract->GetFieldData()->GetAbstractArray("EdgeIds"));
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->GetNumberOfComponents(), 4);
  // Three of the six tuples remain. With the point order above, 8 and 9 become 2 and 1; 0 and 7 go
  // to their nearest points, strip ids 2 and 8, giving 0 and 2; 11 and 5 become 7 and 6. The
  // second component, 72, 73 or 76, passes through unchanged, as only the last two are point ids.
  EXPECT_EQ(Values(kept), (std::vector<double>{2, 72, 2, 1, 2, 73, 0, 2, 2, 76, 7, 6}));
  // The source keeps its own tuples.
  EXPECT_EQ(strip->GetFieldData()->GetArray("EdgeIds")->GetNumberOfTuples(), 6);
}

TEST(RegionGeometryTest, EdgesNeedTwoComponentsAndExtractedSurfaceIds) {
  // Each case spoils one condition for carrying edges over. The extraction itself must still
  // succeed, only without "EdgeIds".
  struct Case {
    std::string name;
    std::function<void(vtkPolyData*)> prepare;
  };
  const auto addEdges = [](vtkPolyData* data, vtkAbstractArray* edges) {
    edges->SetName("EdgeIds");
    data->GetFieldData()->AddArray(edges);
  };
  const std::vector<Case> cases = {
      {"one component",
       [&](vtkPolyData* data) {
         vtkNew<vtkIntArray> edges;
         for (int value : {1, 2, 2}) edges->InsertNextValue(value);
         addEdges(data, edges);
       }},
      {"text",
       [&](vtkPolyData* data) {
         vtkNew<vtkStringArray> edges;
         // The same tuple as in the next case, (1, 0, 1), but as text, so only the type of the
         // array rules it out.
         edges->SetNumberOfComponents(3);
         for (const char* value : {"1", "0", "1"}) edges->InsertNextValue(value);
         addEdges(data, edges);
       }},
      {"no surface ids",
       [&](vtkPolyData* data) {
         vtkNew<vtkIntArray> edges;
         edges->SetNumberOfComponents(3);
         const int tuple[3] = {1, 0, 1};
         edges->InsertNextTypedTuple(tuple);
         addEdges(data, edges);
         // The edge array is well formed here; without face ids on the cells there is nothing to
         // match its first component against.
         data->GetCellData()->RemoveArray("SurfaceIds");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtkSmartPointer<vtkPolyData> strip = Strip();
    c.prepare(strip);
    vtkSmartPointer<vtkPolyData> extract = ExtractCells(strip, {0, 1}, false);
    ASSERT_NE(extract, nullptr);
    EXPECT_EQ(extract->GetFieldData()->GetAbstractArray("EdgeIds"), nullptr);
    EXPECT_NE(extract->GetCellData()->GetAbstractArray("OriginalIds"), nullptr);
  }

  // Two components: the face id is also the first point id.
  vtkSmartPointer<vtkPolyData> strip = Strip();
  vtkNew<vtkIntArray> pairs;
  pairs->SetNumberOfComponents(2);
  // The last two components are the points, so 1 is read both as face 1, on which cells 0 and 1
  // lie, and as a point.
  const int pair[2] = {1, 7};
  pairs->InsertNextTypedTuple(pair);
  addEdges(strip, pairs);
  // Cells 0 (0, 1, 7) and 1 (0, 7, 6): points 0, 1, 7, 6.
  vtkSmartPointer<vtkPolyData> extract = ExtractCells(strip, {0, 1}, false);
  ASSERT_NE(extract, nullptr);
  // Point 1 stays 1, and 7 is the third point used, so it becomes 2.
  EXPECT_EQ(Values(extract->GetFieldData()->GetArray("EdgeIds")), (std::vector<double>{1, 2}));
}

}  // namespace
