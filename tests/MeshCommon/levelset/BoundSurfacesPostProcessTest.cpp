#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/levelset/LevelSetSurface.h"
#include "tests/MeshCommon/TestSurfaces.h"

namespace {

TestSurface UnitCube() {
  const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  return MakeBox(lo, hi);
}

MPoint InputNormal(const TestSurface& s, int t) {
  const MPoint* p0 = MPoint::At(s.points.data() + 3 * s.triangles[3 * t]);
  const MPoint* p1 = MPoint::At(s.points.data() + 3 * s.triangles[3 * t + 1]);
  const MPoint* p2 = MPoint::At(s.points.data() + 3 * s.triangles[3 * t + 2]);
  MPoint n = (*p1 - *p0).Cross(*p2 - *p0);
  n.Normalize();
  return n;
}

TEST(InputOrientation, FlipsExactlyTheTrianglesFacingAgainstTheOutput) {
  const TestSurface outward = UnitCube();
  // The output surface: the outward cube whose triangle t came from input t, except
  // that no output triangle came from input 11.
  std::vector<int> ids(12);
  for (int t = 0; t < 12; ++t) ids[t] = t == 11 ? 10 : t;
  LevelSetSurface surface;
  surface.GetSurfaceMesh()->BuildFromArrays(12, outward.triangles.data(), outward.PointCount(),
                                            outward.points.data(), ids.data());
  // The input: triangles 3, 7 and 11 turned inward.
  TestSurface input = outward;
  for (int t : {3, 7, 11}) std::swap(input.triangles[3 * t], input.triangles[3 * t + 1]);
  surface.StorePolyhedron(input.TriangleCount(), input.triangles.data(), input.PointCount(), input.points.data());
  surface.OrientInputTriangles();
  for (int t = 0; t < 12; ++t) {
    SCOPED_TRACE(t);
    std::vector<int> expected(outward.triangles.begin() + 3 * t, outward.triangles.begin() + 3 * t + 3);
    // Triangle 11 has no output triangle: it stays as it was.
    if (t == 11) std::swap(expected[0], expected[1]);
    EXPECT_EQ(std::vector<int>(input.triangles.begin() + 3 * t, input.triangles.begin() + 3 * t + 3), expected);
  }
}

TEST(InputCopy, AppendsEveryInputTriangleWithIdAndUnitNormal) {
  const TestSurface cube = UnitCube();
  const double lo[3] = {3, 0, 0}, hi[3] = {4, 1, 1};
  const TestSurface other = MakeBox(lo, hi);
  LevelSetSurface surface;
  TriMesh* mesh = surface.GetSurfaceMesh();
  // An output mesh holding two triangles already; the input goes after them.
  const int existing[6] = {0, 1, 2, 0, 2, 3};
  const int existingIds[2] = {40, 41};
  mesh->BuildFromArrays(2, existing, other.PointCount(), other.points.data(), existingIds);
  mesh->UpdateFacetNormals();
  surface.StorePolyhedron(cube.TriangleCount(), cube.triangles.data(), cube.PointCount(), cube.points.data());
  surface.CopyInputToMesh();
  ASSERT_EQ(mesh->GetCellCount(), 14);
  EXPECT_EQ(mesh->mCellIds[0], 40);
  EXPECT_EQ(mesh->mPointCount, 4 + 8);
  for (int t = 0; t < 12; ++t) {
    SCOPED_TRACE(t);
    const int cell = 2 + t;
    EXPECT_EQ(mesh->mCellIds[cell], t);
    const MPoint n = mesh->mCellNormals[cell];
    const MPoint expected = InputNormal(cube, t);
    EXPECT_NEAR(n.Length(), 1.0, 1e-12);
    EXPECT_NEAR(n.Dot(expected), 1.0, 1e-12);
    // The corners are the input's corners, in order.
    for (int k = 0; k < 3; ++k) {
      const MPoint* p = mesh->Point(mesh->GetCell(cell)[k]);
      const double* q = cube.points.data() + 3 * cube.triangles[3 * t + k];
      EXPECT_EQ(p->x, q[0]);
      EXPECT_EQ(p->y, q[1]);
      EXPECT_EQ(p->z, q[2]);
    }
  }
}

}  // namespace
