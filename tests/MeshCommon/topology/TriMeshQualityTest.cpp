#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "MeshCommon/topology/TriMesh.h"
#include "tests/MeshCommon/topology/TopologyFixtures.h"

namespace {

int FindPoint(const TriMesh& mesh, double x, double y) {
  for (int i = 0; i < mesh.mPointCount; ++i) {
    if (std::fabs(mesh.Point(i)->x - x) < 1e-12 && std::fabs(mesh.Point(i)->y - y) < 1e-12) return i;
  }
  return -1;
}

bool HasCellEdge(const TriMesh& mesh, int p, int q) {
  for (int t = 0; t < mesh.GetCellCount(); ++t) {
    const int* v = mesh.GetCell(t);
    if (mesh.IsCellDeleted(t)) continue;
    for (int k = 0; k < 3; ++k) {
      if ((v[k] == p && v[(k + 1) % 3] == q) || (v[k] == q && v[(k + 1) % 3] == p)) return true;
    }
  }
  return false;
}

double WorstAspect(TriMesh& mesh) {
  mesh.UpdateFacetNormals();
  double worst = 0.0;
  for (int t = 0; t < mesh.GetCellCount(); ++t) {
    if (!mesh.IsCellDeleted(t)) worst = std::max(worst, mesh.AspectRatio(t));
  }
  return worst;
}

// Thin quadrilateral e (0,0), f (5,-0.5), g (10,0), m (5,0.5) split along the long
// diagonal e-g, both triangles facing +z.
struct ThinQuad {
  std::vector<double> points = {0, 0, 0, 5, -0.5, 0, 10, 0, 0, 5, 0.5, 0};
  std::vector<int> triangles = {0, 1, 2, 0, 2, 3};
};

TEST(TriMeshQuality, WellShapedMeshIsLeftAlone) {
  const TestSurface grid = topo::MakeGridSquare(6, 1.0);
  std::unique_ptr<TriMesh> mesh(topo::NewMesh(grid));
  const std::vector<int> cells = mesh->mCells;
  const std::vector<double> points(mesh->mPoints, mesh->mPoints + 3 * mesh->mPointCount);
  mesh->mEdgeLengthThreshold = 0.1;
  mesh->ImproveQuality(true, true);
  EXPECT_EQ(mesh->mCells, cells);
  EXPECT_EQ(std::vector<double>(mesh->mPoints, mesh->mPoints + 3 * mesh->mPointCount), points);
}

TEST(TriMeshQuality, ThinQuadIsFlippedToItsShortDiagonal) {
  const ThinQuad quad;
  TriMesh mesh(2, quad.triangles.data(), 4, quad.points.data());
  const int e = FindPoint(mesh, 0, 0), f = FindPoint(mesh, 5, -0.5), g = FindPoint(mesh, 10, 0),
            m = FindPoint(mesh, 5, 0.5);
  const double area = topo::Area(mesh);
  mesh.ImproveQuality(false, false);
  EXPECT_TRUE(HasCellEdge(mesh, f, m));
  EXPECT_FALSE(HasCellEdge(mesh, e, g));
  EXPECT_FALSE(mesh.HasEdge(e, g));
  EXPECT_TRUE(mesh.HasEdge(f, m));
  EXPECT_NEAR(topo::Area(mesh), area, 1e-12);
  EXPECT_GT(topo::SmallestNormalZ(mesh), 0.999);
  EXPECT_LT(WorstAspect(mesh), 5.1);

  // The variant for meshes with point values: values below 0 at the diagonal's ends
  // and flat corners let it flip; a value of 0 or more keeps the triangles.
  for (double value : {-1.0, 0.0}) {
    TriMesh valued(2, quad.triangles.data(), 4, quad.points.data());
    valued.SetPointValues(nullptr);
    std::fill(valued.mPointValues.begin(), valued.mPointValues.end(), value);
    valued.BuildLinks(2);
    valued.UpdateFacetNormals();
    const std::vector<int> cells = valued.mCells;
    EXPECT_TRUE(valued.TryFlipOrCollapse(0, 1));
    EXPECT_EQ(valued.mCells != cells, value < 0.0);
  }
}

TEST(TriMeshQuality, FlipsThatWouldFoldOrDuplicateAnEdgeAreRefused) {
  // Non-convex quadrilateral: e (0,0) lies inside the triangle f, g, m. The flip
  // would improve the aspects but turn the new triangle (m, e, f) over.
  const std::vector<double> p = {0, 0, 0, -2, -2, 0, 4, 0, 0, -2, 2, 0};
  const int cells[6] = {0, 1, 2, 0, 2, 3};
  TriMesh mesh(2, cells, 4, p.data());
  mesh.BuildLinks(2);
  mesh.UpdateFacetNormals();
  const std::vector<int> before = mesh.mCells;
  EXPECT_FALSE(mesh.TryFlip(0, 1, mesh.AspectRatio(0), mesh.AspectRatio(1)));
  EXPECT_EQ(mesh.mCells, before);

  // Tetrahedron: the new diagonal of any two faces is already an edge.
  const std::vector<double> q = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int faces[12] = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
  TriMesh tetra(4, faces, 4, q.data());
  tetra.BuildLinks(2);
  int e, f, g, m;
  ASSERT_TRUE(tetra.FindSharedEdge(0, 1, e, f, g, m));
  const std::vector<int> tetraCells = tetra.mCells;
  EXPECT_FALSE(tetra.FlipEdge(0, 1, e, f, g, m));
  EXPECT_EQ(tetra.mCells, tetraCells);
}

TEST(TriMeshQuality, NeedlesAreCollapsedWithoutFoldingOrMovingTheBoundary) {
  // An interior grid point pushed next to its right neighbour leaves two needles.
  TestSurface s = topo::MakeGridSquare(6, 1.0);
  const int pushed = 2 * 7 + 2;  // (2, 2) in grid numbering
  s.points[3 * pushed] = 0.5 - 0.004;
  std::unique_ptr<TriMesh> mesh(topo::NewMesh(s));
  const double area = topo::Area(*mesh);
  const int points = mesh->mPointCount;
  const int triangles = mesh->GetCellCount();
  ASSERT_GT(WorstAspect(*mesh), 20.0);

  // Without collapses the counts stay.
  std::unique_ptr<TriMesh> flipsOnly(topo::NewMesh(s));
  flipsOnly->mEdgeLengthThreshold = 0.05;
  flipsOnly->ImproveQuality(false, false);
  EXPECT_EQ(flipsOnly->mPointCount, points);
  EXPECT_EQ(flipsOnly->GetCellCount(), triangles);

  mesh->mEdgeLengthThreshold = 0.05;
  mesh->ImproveQuality(true, false);
  EXPECT_LT(mesh->mPointCount, points);
  EXPECT_LT(WorstAspect(*mesh), 20.0);
  EXPECT_NEAR(topo::Area(*mesh), area, 1e-12);
  EXPECT_GT(topo::SmallestNormalZ(*mesh), 0.999);
  // The corners and the boundary stay where they were.
  for (double x : {0.0, 1.0}) {
    for (double y : {0.0, 1.0}) EXPECT_GE(FindPoint(*mesh, x, y), 0) << x << " " << y;
  }
  int boundary, nonManifold, folded;
  mesh->CheckMeshEdges(boundary, nonManifold, folded, 30.0);
  EXPECT_EQ(boundary, 24);
  EXPECT_EQ(nonManifold + folded, 0);
  // No flat interior point with three neighbours or fewer is left.
  mesh->BuildLinks(0);
  for (int p = 0; p < mesh->mPointCount; ++p) {
    int count = 0;
    mesh->ForEachLink(mesh->mNeighbourLinks, p, [&](int) { ++count; });
    const MPoint& at = *mesh->Point(p);
    const bool onBoundary = at.x == 0.0 || at.x == 1.0 || at.y == 0.0 || at.y == 1.0;
    if (!onBoundary) {
      EXPECT_GT(count, 3) << p;
    }
  }
}

}  // namespace
