#include "import/RegionGeometry.h"

#include <gtest/gtest.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkIntArray.h>
#include <vtkPolyData.h>
#include <vtkStringArray.h>

#include <cmath>
#include <limits>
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
  EXPECT_TRUE(GetSurfaceIds(box, 4).empty());
}

TEST(RegionGeometryTest, WithoutANumericSurfaceIdsArrayNoCellBelongsToAFace) {
  EXPECT_TRUE(GetSurfaceIds(nullptr, 0).empty());
  vtkSmartPointer<vtkPolyData> plain = testshapes::UnitCube();
  EXPECT_TRUE(GetSurfaceIds(plain, 0).empty());
  auto text = vtkSmartPointer<vtkStringArray>::New();
  text->SetName("SurfaceIds");
  text->SetNumberOfValues(plain->GetNumberOfCells());
  for (vtkIdType c = 0; c < plain->GetNumberOfCells(); ++c) text->SetValue(c, "0");
  plain->GetCellData()->AddArray(text);
  EXPECT_TRUE(GetSurfaceIds(plain, 0).empty());
}

TEST(RegionGeometryTest, ValuesMatchOnTheFirstComponentExactly) {
  auto values = vtkSmartPointer<vtkDoubleArray>::New();
  values->SetNumberOfComponents(2);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tuples[][2] = {{1.0, 5.0}, {5.0, 1.0}, {nan, 1.0}, {1.0000001, 1.0}, {1.0, nan}};
  for (const auto& tuple : tuples) values->InsertNextTuple(tuple);
  EXPECT_EQ(FindValueIndices(values, 1.0), (Ids{0, 4}));
  EXPECT_EQ(FindValueIndices(values, 5.0), (Ids{1}));
  EXPECT_TRUE(FindValueIndices(values, nan).empty());
}

}  // namespace
