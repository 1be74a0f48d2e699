/*
 * Tests the conversion between a VTK surface and flat lists of coordinates and triangle indices,
 * both ways, and the JSON form of those lists. Flattening keeps the first three points of a
 * polygon; building a surface checks the counts against the lists and drops unusable triangles. A
 * round trip therefore keeps the points but not necessarily all the cells.
 */
#include "topoopt/model/SurfaceArrays.h"

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include "RecordTestSupport.h"

namespace {

// Five points; polygons: a triangle, a quad (its first three points count)
// and a two-point polygon, which has no triangle to give.
vtkSmartPointer<vtkPolyData> MixedSurface() {
  vtkNew<vtkPoints> points;
  // Point i is (i, 2i, -i/2), for example (3, 6, -1.5) for i = 3, so swapped axes or points would
  // show in the flat list.
  for (int i = 0; i < 5; ++i) points->InsertNextPoint(i, 2.0 * i, -0.5 * i);
  vtkNew<vtkCellArray> polys;
  const vtkIdType tri[3] = {0, 1, 2}, quad[4] = {1, 2, 3, 4}, two[2] = {3, 4};
  polys->InsertNextCell(3, tri);
  polys->InsertNextCell(4, quad);
  polys->InsertNextCell(2, two);
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(points);
  surface->SetPolys(polys);
  return surface;
}

TEST(SurfaceArrays, FlattensPointsAndFirstThreePointsOfPolygons) {
  const SurfaceArrays arrays(MixedSurface());
  const std::vector<double> points = {0, 0, 0, 1, 2, -0.5, 2, 4, -1, 3, 6, -1.5, 4, 8, -2};
  EXPECT_EQ(arrays.points, points);
  // The quad 1 2 3 4 is not split in two: it gives 1 2 3, and its other half 1 3 4 is lost.
  EXPECT_EQ(arrays.triangles, (std::vector<std::int32_t>{0, 1, 2, 1, 2, 3}));

  // A null surface is valid input and gives two empty lists.
  const SurfaceArrays none(nullptr);
  EXPECT_TRUE(none.points.empty());
  EXPECT_TRUE(none.triangles.empty());
}

TEST(SurfaceArrays, ToPolyDataKeepsPointsAndDropsDegenerateTriangles) {
  const std::vector<double> points = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // (0, 0, 1) is degenerate and (1, 2, 7) names a point that does not exist.
  const std::vector<std::int32_t> triangles = {0, 1, 2, 0, 0, 1, 1, 2, 7, 0, 2, 3};
  vtkSmartPointer<vtkPolyData> surface = SurfaceArrays::ToPolyData(4, triangles, 4, points);
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->GetNumberOfPoints(), 4);
  EXPECT_EQ(surface->GetPolys()->GetNumberOfCells(), 2);
  const SurfaceArrays back(surface);
  // Zeros and ones are exact in single precision too, so this equality says nothing about the
  // precision of the stored points.
  EXPECT_EQ(back.points, points);
  EXPECT_EQ(back.triangles, (std::vector<std::int32_t>{0, 1, 2, 0, 2, 3}));
}

TEST(SurfaceArrays, ToPolyDataRefusesListsShorterThanTheirCounts) {
  const std::vector<double> points = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<std::int32_t> triangles = {0, 1, 2};
  // Two triangles need six indices and only three are there; in the next call four points need
  // twelve coordinates and nine are there. A negative count is refused as well.
  EXPECT_FALSE(SurfaceArrays::ToPolyData(2, triangles, 3, points));
  EXPECT_FALSE(SurfaceArrays::ToPolyData(1, triangles, 4, points));
  EXPECT_FALSE(SurfaceArrays::ToPolyData(-1, triangles, 3, points));
  // The same lists pass with matching counts, so the refusals above come from the counts alone.
  EXPECT_TRUE(SurfaceArrays::ToPolyData(1, triangles, 3, points));
}

TEST(SurfaceArrays, JsonCarriesVerticesThenIndices) {
  const SurfaceArrays arrays(MixedSurface());
  JsonNodeRef root(JsonType::Object);
  WriteSurfaceArraysJson(arrays, root.Get());
  JsonNodeRef back = JsonParseText(root->WriteCompact());
  EXPECT_EQ(recordtest::MemberNames(back.Get()), (std::vector<std::string>{"meshVertices", "meshVertexIndices"}));
  EXPECT_EQ(recordtest::Doubles(back->Find("meshVertices")), arrays.points);
  EXPECT_EQ(recordtest::Ints(back->Find("meshVertexIndices")), arrays.triangles);
}

}  // namespace
