/*
 * Runs the payload writers on a unit cube and checks them by the bytes or cells found in the
 * files. Each writer gets a context, a data set and a number; a successful call returns 0 and
 * records the path under that number in the context. The failure test checks that a refused write
 * leaves neither a path nor a file behind.
 */
#include "export/outcome/OutcomePayloadWriters.h"

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkDataSet.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "appbase/RunContext.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "tests/app/TestSupport.h"
#include "tests/support/TestShapes.h"

namespace {

using testsupport::TempDir;

// A file that cannot be opened reads as an empty string, so a missing payload shows up as a wrong
// size.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A binary STL by its own layout: 80-byte header, uint32 count, then per
// triangle a normal, three vertices (float32) and two attribute bytes.
struct StlTriangle {
  float normal[3];
  float v[3][3];
};

// The caller must check the size first, since the count in the header is taken as it stands.
std::vector<StlTriangle> ParseBinaryStl(const std::string& bytes) {
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 80, 4);
  std::vector<StlTriangle> out(count);
  for (std::uint32_t t = 0; t < count; ++t) {
    // Copies the 12 floats (48 bytes) and skips the two attribute bytes; triangle 2 starts at 84 +
    // 100 = 184.
    std::memcpy(&out[t], bytes.data() + 84 + 50 * t, 48);
  }
  return out;
}

TEST(OutcomePayloadWritersTest, StlPayloadIsBinaryByDefaultAndAsciiOnRequest) {
  TempDir dir("payload");
  RunContext context;
  StlPayloadWriter writer{{&context, testshapes::UnitCube(), nullptr, 4}};
  const std::string path = dir.File("payload.file.stl");
  ASSERT_EQ(writer(path), 0);
  EXPECT_EQ(context.mOutcomePaths[4], path);
  const std::string bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 84u + 50u * 12u);
  const auto triangles = ParseBinaryStl(bytes);
  ASSERT_EQ(triangles.size(), 12u);
  // Every normal is a unit axis vector pointing away from the cube's centre.
  for (const auto& t : triangles) {
    double outward = 0;
    for (int k = 0; k < 3; ++k) {
      // Takes the cube's centre as 0.5 on each axis: on the face x = 1 the centroid gives 0.5, and
      // a normal of (1, 0, 0) makes the sum 0.5.
      const double centre = (t.v[0][k] + t.v[1][k] + t.v[2][k]) / 3.0 - 0.5;
      outward += t.normal[k] * centre;
    }
    EXPECT_GT(outward, 0.0);
    // A unit vector off the axes sums to more than 1, as (0.6, 0.8, 0) does with 1.4.
    EXPECT_NEAR(std::fabs(t.normal[0]) + std::fabs(t.normal[1]) + std::fabs(t.normal[2]), 1.0, 1e-6);
  }

  // The same writer is used again, so the flag must take effect at the call and the new path must
  // replace the old one.
  context.mOutcomeGeometryAscii = true;
  ASSERT_EQ(writer(dir.File("ascii.file.stl")), 0);
  EXPECT_EQ(ReadBytes(dir.File("ascii.file.stl")).rfind("solid", 0), 0u);
  EXPECT_EQ(context.mOutcomePaths[4], dir.File("ascii.file.stl"));
}

TEST(OutcomePayloadWritersTest, RawPayloadIsWrittenAtItsPathUnderTheStlExtension) {
  TempDir dir("payload");
  RunContext context;
  RawPayloadWriter writer{{&context, testshapes::UnitCube(), nullptr, 0}};
  ASSERT_EQ(writer(dir.File("payload.file.stl")), 0);
  EXPECT_EQ(context.mOutcomePaths[0], dir.File("payload.file.stl"));
  // 4 bytes and then 36 for each of the 12 triangles, 436 in all.
  EXPECT_EQ(ReadBytes(dir.File("payload.file.stl")).size(), 4u + 36u * 12u);
  // Nothing else is written beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Str()), std::filesystem::directory_iterator()),
            1);
}

TEST(OutcomePayloadWritersTest, AWriterThatWroteNothingReturnsNonZeroAndRecordsNoPath) {
  TempDir dir("payload");
  RunContext context;
  vtkNew<vtkPolyData> quad;
  quad->SetPoints(testshapes::UnitCube()->GetPoints());
  vtkNew<vtkCellArray> polys;
  // One cell with four points, which the raw triangle writer must refuse.
  const vtkIdType ids[4] = {0, 1, 3, 2};
  polys->InsertNextCell(4, ids);
  quad->SetPolys(polys);
  EXPECT_NE(WriteRawTriangles(context, quad, 1, dir.File("q.file.stl")), 0);
  EXPECT_NE(WriteStlFile(context, nullptr, 2, dir.File("s.file.stl")), 0);
  EXPECT_NE(WriteStlFile(context, testshapes::UnitCube(), 3, dir.File("missing/s.file.stl")), 0);
  EXPECT_TRUE(context.mOutcomePaths.empty());
  // Also shows that the absent folder "missing" was not created.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Str()));
}

TEST(OutcomePayloadWritersTest, ObrentisPayloadIsTheGeometryFileAtThePayloadPath) {
  TempDir dir("payload");
  RunContext context;
  ObrentisPayloadWriter writer{{&context, testshapes::UnitCube(), nullptr, 7}};
  const std::string path = dir.File("payload.file.obrentis");
  ASSERT_EQ(writer(path), 0);
  EXPECT_EQ(context.mOutcomePaths[7], path);
  const vtkSmartPointer<vtkDataSet> back = ReadObrentisGeometryFile(path);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetNumberOfCells(), 12);
  // The corners stay shared; separate corners for each triangle would give 36 points.
  EXPECT_EQ(back->GetNumberOfPoints(), 8);
}

}  // namespace
