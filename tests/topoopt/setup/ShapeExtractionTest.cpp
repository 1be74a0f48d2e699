/*
 * Checks the path from a level set to a finished triangle surface: extraction, decimation and
 * smoothing, outward orientation, and picking the largest connected part. Boxes of known volume
 * serve as input, so signed volume and closedness tell whether a step kept the shape. Input
 * without a shape must give a null pointer at each of these steps.
 */
#include <gtest/gtest.h>
#include <vtkCellData.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include "MeshCommon/MeshLibApi.h"
#include "SetupFixtures.h"
#include "topoopt/setup/ShapeExtraction.h"
#include "topoopt/model/TopoOptModel.h"

namespace {
using namespace setuptest;

TEST(ShapeExtraction, MassPropertiesOrientOutward) {
  for (bool inward : {false, true}) {
    vtkSmartPointer<vtkPolyData> box = Box({0, 0, 0}, {1, 2, 3}, inward);
    // Confirms the input first: the signed volume is 6 for the outward box and -6 for the inward
    // one. Without this the orientation check below could pass on a box that never needed turning.
    EXPECT_EQ(SignedVolume(box) < 0, inward);
    vtkSmartPointer<vtkPolyData> oriented = ComputeMassProperties(box);
    ASSERT_NE(oriented, nullptr);
    EXPECT_NEAR(SignedVolume(oriented), 6.0, 1e-12) << inward;
    EXPECT_NE(oriented->GetPointData()->GetNormals(), nullptr);
    EXPECT_NE(oriented->GetCellData()->GetNormals(), nullptr);
  }
  EXPECT_EQ(ComputeMassProperties(nullptr), nullptr);
}

TEST(ShapeExtraction, LevelSetSurfaceDecimatedAndSmoothed) {
  MeshLibApi* api = GetMeshLibApi();
  const double box[6] = {0, 0, 0, 1, 1, 1};
  const double h = 1.0 / 32;
  BoundSurfaces* levelSet = api->CreateLevelSetSurfaceFromBounds(box, h);
  ASSERT_NE(levelSet, nullptr);
  vtkSmartPointer<vtkPolyData> cube = Box({0.2, 0.2, 0.2}, {0.8, 0.8, 0.8});
  const SurfaceArrays arrays(cube);
  // The entry answers 0 on failure. The counts are those of a box: 12 triangles over 8 corners.
  ASSERT_NE(api->SetSurfacePolyhedron(levelSet, 12, arrays.triangles.data(), 8, arrays.points.data(), false),
            0);
  vtkSmartPointer<vtkPolyData> surface = LevelSetToPolyData(levelSet, 2.0);
  ASSERT_NE(surface, nullptr);
  EXPECT_TRUE(IsClosed(surface));
  // The cube has side 0.6, hence volume 0.6 x 0.6 x 0.6 = 0.216. Sampling at 1/32 and decimation
  // move the surface a little, so 3 % is allowed.
  EXPECT_NEAR(SignedVolume(surface), 0.216, 0.03 * 0.216);

  // The same surface once more through the triangle-mesh round trip.
  vtkSmartPointer<vtkPolyData> simplified = SimplifyPolyData(surface, h, 5.0);
  ASSERT_NE(simplified, nullptr);
  EXPECT_TRUE(IsClosed(simplified));
  EXPECT_LE(simplified->GetNumberOfPolys(), surface->GetNumberOfPolys());
  EXPECT_NEAR(SignedVolume(simplified), 0.216, 0.03 * 0.216);

  // A level set with nothing inside gives no shape.
  double* values = api->GetLevelSetValues(levelSet);
  // Written in place through the library's pointer. Positive means outside, so no zero crossing is
  // left to extract.
  for (int i = 0; i < api->GetSurfaceGrid(levelSet)->mCount; ++i) values[i] = 3.0;
  EXPECT_EQ(LevelSetToPolyData(levelSet, 2.0), nullptr);
  api->DeleteSurface(levelSet);
}

TEST(ShapeExtraction, NoShapeWithoutTriangles) {
  EXPECT_EQ(LevelSetToPolyData(nullptr, 2.0), nullptr);
  EXPECT_EQ(DecimateAndSmooth(nullptr, 1.0, 2.0), nullptr);
  EXPECT_EQ(SimplifyPolyData(nullptr, 1.0, 2.0), nullptr);
  // A surface object without points or cells must end like a null pointer.
  EXPECT_EQ(SimplifyPolyData(vtkSmartPointer<vtkPolyData>::New(), 1.0, 2.0), nullptr);
  EXPECT_EQ(TopoOptModel::PDToTriMesh(nullptr), nullptr);
  EXPECT_EQ(ExtractConnectedSurface(nullptr), nullptr);
}

TEST(ShapeExtraction, LargestConnectedPart) {
  vtkSmartPointer<vtkPolyData> big = Box({0, 0, 0}, {2, 2, 2});
  SurfaceArrays a(big);
  const SurfaceArrays b(Box({5, 0, 0}, {6, 1, 1}));
  // The second box's corners follow the 8 of the first, so its indices shift by 8. The two boxes
  // share no point and stay separate parts.
  for (std::int32_t v : b.triangles) a.triangles.push_back(v + 8);
  a.points.insert(a.points.end(), b.points.begin(), b.points.end());
  vtkSmartPointer<vtkPolyData> two = SurfaceArrays::ToPolyData(24, a.triangles, 16, a.points);
  vtkSmartPointer<vtkPolyData> largest = ExtractConnectedSurface(two);
  ASSERT_NE(largest, nullptr);
  EXPECT_EQ(largest->GetNumberOfPolys(), 12);
  // Both boxes have 12 triangles, so the count above only shows that one part is left. The volume
  // shows which: 8 for the large box, 1 for the small one.
  EXPECT_NEAR(SignedVolume(largest), 8.0, 1e-12);
}

}  // namespace
