/*
 * Checks the raw triangle format by writing small surfaces, looking at the bytes and reading them
 * back. The layout is a 32-bit count followed by 36 bytes per triangle: nine floats, with no
 * normals and no shared points. The writer refuses unsuitable surfaces and leaves no file; the
 * reader goes by the bytes present and drops a last triangle that is cut short.
 */
#include "geometryio/RawTriangleFile.h"

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/app/TestSupport.h"
#include "tests/support/TestShapes.h"

namespace {

using testsupport::TempDir;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// memcpy reads at any offset without an alignment demand; the caller must keep offset + 4 within
// the bytes.
std::uint32_t U32At(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

float F32At(const std::string& bytes, std::size_t offset) {
  float v = 0;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// Each x and y tells the point's index, and the 0.1 makes x inexact, so the expected value must be
// rounded to float as well.
vtkSmartPointer<vtkPoints> Points(int count) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (int i = 0; i < count; ++i) points->InsertNextPoint(i + 0.1, 10 * i, -i);
  return points;
}

TEST(RawTriangleFileTest, WritesCountThenStripTrianglesThenPolygonsAsFloat32) {
  TempDir dir("raw");
  vtkNew<vtkPolyData> surface;
  surface->SetPoints(Points(5));
  vtkNew<vtkCellArray> strips;
  // Four strip points give two triangles; the second swaps two points to keep the same
  // orientation.
  const vtkIdType strip[4] = {0, 1, 2, 3};
  strips->InsertNextCell(4, strip);
  surface->SetStrips(strips);
  vtkNew<vtkCellArray> polys;
  const vtkIdType tri[3] = {4, 0, 2};
  polys->InsertNextCell(3, tri);
  surface->SetPolys(polys);

  const std::string path = dir.File("shape.stl");
  ASSERT_TRUE(WriteRawTriangleFile(path, surface));
  const std::string bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 4u + 36u * 3u);
  EXPECT_EQ(U32At(bytes, 0), 1u);  // polygons only: strips are not counted
  // (p0, p1, p2), (p2, p1, p3), then the polygon (p4, p0, p2): the x of each vertex.
  const int order[9] = {0, 1, 2, 2, 1, 3, 4, 0, 2};
  for (int k = 0; k < 9; ++k) {
    // Vertex k starts at 4 + 12 * k: for k = 5 that is byte 64, holding x = 3.1 of point 3, with y
    // = 30 at byte 68.
    EXPECT_EQ(F32At(bytes, 4 + 12 * k), static_cast<float>(order[k] + 0.1)) << k;
    EXPECT_EQ(F32At(bytes, 8 + 12 * k), static_cast<float>(10 * order[k])) << k;
  }

  // Read back: 3 points and one cell per triangle, whatever the count says.
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> cells;
  ASSERT_TRUE(AppendRawTriangles(path, points, cells));
  EXPECT_EQ(points->GetNumberOfPoints(), 9);
  EXPECT_EQ(cells->GetNumberOfCells(), 3);
  EXPECT_FLOAT_EQ(points->GetPoint(3)[0], 2.1f);
}

TEST(RawTriangleFileTest, AQuadIsRefusedBeforeTheFileIsOpened) {
  TempDir dir("raw");
  vtkNew<vtkPolyData> surface;
  surface->SetPoints(Points(5));
  vtkNew<vtkCellArray> polys;
  const vtkIdType tri[3] = {0, 1, 2};
  const vtkIdType quad[4] = {0, 1, 3, 4};
  // The valid triangle comes first, so the writer must look past it to the quad before it opens
  // the file.
  polys->InsertNextCell(3, tri);
  polys->InsertNextCell(4, quad);
  surface->SetPolys(polys);
  const std::string path = dir.File("quad.stl");
  EXPECT_FALSE(WriteRawTriangleFile(path, surface));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Str()));

  vtkNew<vtkPolyData> empty;
  EXPECT_FALSE(WriteRawTriangleFile(path, empty));
  EXPECT_FALSE(WriteRawTriangleFile("", testshapes::UnitCube()));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(RawTriangleFileTest, TheReaderDropsACutLastTriangleAndRefusesMissingFiles) {
  TempDir dir("raw");
  const std::string path = dir.File("cube.stl");
  ASSERT_TRUE(WriteRawTriangleFile(path, testshapes::UnitCube()));
  std::string bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 4u + 36u * 12u);
  // 431 bytes remain: 4 for the count, 11 * 36 = 396 for whole triangles and 31 over. Those 31
  // hold two whole vertices, yet no points may be added for them.
  bytes.resize(bytes.size() - 5);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> cells;
  ASSERT_TRUE(AppendRawTriangles(path, points, cells));
  EXPECT_EQ(cells->GetNumberOfCells(), 11);
  EXPECT_EQ(points->GetNumberOfPoints(), 33);

  EXPECT_FALSE(AppendRawTriangles("", points, cells));
  EXPECT_FALSE(AppendRawTriangles(dir.File("missing.stl"), points, cells));
}

}  // namespace
