#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "MeshCommon/core/MMeshException.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/core/QuadMesh.h"

namespace {

// Quad mesh over the given points (numbered as given) with the given cells.
std::unique_ptr<QuadMesh> QuadsOver(const std::vector<double>& points, const std::vector<int>& quads) {
  auto mesh = std::make_unique<QuadMesh>();
  const int n = static_cast<int>(points.size() / 3);
  mesh->UpdateBounds(n, points.data());
  mesh->ResetLocator(mesh->mBounds, n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(mesh->GetLocator()->InsertUniquePoint(points[3 * i], points[3 * i + 1], points[3 * i + 2]), i);
  }
  mesh->mCells = quads;
  mesh->UpdateFromLocator();
  return mesh;
}

std::set<int> CellsOf(const QuadMesh& mesh, int p) {
  std::set<int> out;
  mesh.ForEachLink(mesh.mCellLinks, p, [&](int c) { out.insert(c); });
  return out;
}

std::vector<int> Cell(QuadMesh& mesh, int c) { return std::vector<int>(mesh.GetCell(c), mesh.GetCell(c) + 4); }

bool Deleted(QuadMesh& mesh, int c) {
  const int* v = mesh.GetCell(c);
  return v[0] == v[1] && v[1] == v[2] && v[2] == v[3];
}

// Point 0 at the centre lies in exactly two quads that share both its edges.
std::unique_ptr<QuadMesh> Valence2Pair() {
  const std::vector<double> p = {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, -1, 0, -1, 0, 0};
  // b = (0, 1, 2, 3) and a = (0, 3, 4, 1).
  return QuadsOver(p, {0, 1, 2, 3, 0, 3, 4, 1});
}

TEST(QuadMeshCleanUp, Valence2PointIsMergedAway) {
  auto mesh = Valence2Pair();
  mesh->BuildLinks(1);
  const std::uint8_t classes[5] = {2, 2, 2, 2, 2};
  mesh->RemoveValence2Vertices(classes);
  EXPECT_TRUE(Deleted(*mesh, 0));
  EXPECT_EQ(Cell(*mesh, 1), (std::vector<int>{2, 3, 4, 1}));
  EXPECT_TRUE(CellsOf(*mesh, 0).empty());
  for (int p = 1; p <= 4; ++p) EXPECT_EQ(CellsOf(*mesh, p), std::set<int>{1}) << p;
  // The point stays in the array, unreferenced.
  EXPECT_EQ(mesh->mPointCount, 5);
}

TEST(QuadMeshCleanUp, ProtectedClassesAndOtherValencesStay) {
  auto mesh = Valence2Pair();
  mesh->BuildLinks(1);
  const std::vector<int> before = mesh->mCells;
  // Points 0, 1 and 3 lie in two quads each, all protected.
  const std::uint8_t boundary[5] = {4, 4, 2, 4, 2};
  mesh->RemoveValence2Vertices(boundary);
  EXPECT_EQ(mesh->mCells, before);
  // No point lies in exactly three quads.
  mesh->RemoveValence3Vertices(boundary);
  EXPECT_EQ(mesh->mCells, before);
  EXPECT_THROW(mesh->RemoveValence2Vertices(nullptr), MMeshNULLArgumentException);
  EXPECT_THROW(mesh->RemoveValence3Vertices(nullptr), MMeshNULLArgumentException);
}

TEST(QuadMeshCleanUp, Valence3PairCollapses) {
  // Hexagon h1..h6 around i = 0 in three quads; the opposite corner h2 of the
  // first quad lies in two more quads outside.
  const std::vector<double> p = {
      0,    0,     0,  // 0 i
      1,    0,     0,  // 1 h1
      0.5,  0.866, 0,  // 2 h2
      -0.5, 0.866, 0,  // 3 h3
      -1,   0,     0,  // 4 h4
      -0.5, -0.866, 0,  // 5 h5
      0.5,  -0.866, 0,  // 6 h6
      1.5,  1.0,   0,  // 7 o1
      0.5,  2.0,   0,  // 8 o2
      -0.8, 1.8,   0,  // 9 o3
  };
  const std::vector<int> quads = {0, 1, 2, 3,  0, 3, 4, 5,  0, 5, 6, 1,  1, 7, 8, 2,  2, 8, 9, 3};
  auto mesh = QuadsOver(p, quads);
  mesh->BuildLinks(1);
  const std::uint8_t classes[10] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  mesh->RemoveValence3Vertices(classes);
  EXPECT_TRUE(Deleted(*mesh, 0));
  EXPECT_EQ(Cell(*mesh, 1), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(Cell(*mesh, 2), (std::vector<int>{2, 5, 6, 1}));
  EXPECT_EQ(CellsOf(*mesh, 2), (std::set<int>{1, 2, 3, 4}));
  EXPECT_TRUE(CellsOf(*mesh, 0).empty());
  // h2 moved half way to i.
  EXPECT_NEAR(mesh->Point(2)->x, 0.25, 1e-12);
  EXPECT_NEAR(mesh->Point(2)->y, 0.433, 1e-12);
}

TEST(QuadMeshCleanUp, SmoothVertexTakesTheMeanWithItsNeighbours) {
  // 2 x 2 quads over [0, 2]^2; the centre (point 4) is pulled off to (1.5, 1.25).
  std::vector<double> p;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) p.insert(p.end(), {double(i), double(j), 0.0});
  p[3 * 4] = 1.5;
  p[3 * 4 + 1] = 1.25;
  auto mesh = QuadsOver(p, {0, 1, 4, 3, 1, 2, 5, 4, 3, 4, 7, 6, 4, 5, 8, 7});
  mesh->BuildLinks(1);
  mesh->SmoothVertex(4);
  // (1.5 + 4 x 1) / 5 and (1.25 + 4 x 1) / 5: the four edge neighbours average to (1, 1).
  EXPECT_NEAR(mesh->Point(4)->x, 1.1, 1e-12);
  EXPECT_NEAR(mesh->Point(4)->y, 1.05, 1e-12);
}

}  // namespace
