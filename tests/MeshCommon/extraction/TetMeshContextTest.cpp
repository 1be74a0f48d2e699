#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "MeshCommon/levelset/LevelSetSurface.h"
#include "MeshCommon/core/MPoint.h"
#include "MeshCommon/extraction/TetMeshContext.h"
#include "tests/MeshCommon/extraction/ExtractionTestUtil.h"
#include "grid/GridField.h"

namespace {

std::vector<double> RandomPoints(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> p(3 * static_cast<std::size_t>(n));
  for (double& c : p) c = u(gen);
  return p;
}

double Volume(const MMesh& mesh, const int* v) {
  return mesh.Point(v[0])->TetraVolume(mesh.Point(v[1]), mesh.Point(v[2]), mesh.Point(v[3]));
}

// Circumcentre of a tetrahedron (solves the 3x3 system of equal distances).
MPoint Circumcentre(const MPoint& a, const MPoint& b, const MPoint& c, const MPoint& d) {
  const MPoint u = b - a, v = c - a, w = d - a;
  const double det = 2.0 * u.Dot(v.Cross(w));
  const MPoint n = (v.Cross(w) * u.Dot(u) + w.Cross(u) * v.Dot(v) + u.Cross(v) * w.Dot(w)) * (1.0 / det);
  return a + n;
}

double SumTetraVolume(const TetraMesh& mesh) {
  double sum = 0.0;
  for (int c = 0; c < mesh.mCellCount; ++c) sum += Volume(mesh, mesh.GetCell(c));
  return sum;
}

}  // namespace

TEST(TetMeshContextTest, RandomInsertionOrderIsSeededByThePointCount) {
  std::vector<int> order;
  TetMeshContext::RandomOrder(5, order);
  EXPECT_EQ(order, (std::vector<int>{4, 3, 0, 1, 2}));
  TetMeshContext::RandomOrder(4, order);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3, 0}));
  // Above 32767 points the order is still a permutation.
  TetMeshContext::RandomOrder(40000, order);
  std::vector<char> seen(40000, 0);
  for (int v : order) seen[v] = 1;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 40000);
}

TEST(TetMeshContextTest, InSphereSignAndTolerance) {
  TetMeshContext ctx;
  // Unit corner tetrahedron, positively oriented: circumcentre (0.5, 0.5, 0.5).
  const double pts[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  ctx.SetSurface(0, nullptr, 4, pts);
  ctx.SetOrderMode(TetMeshContext::kOrderInput);
  ctx.SetKeepAll(true);
  ctx.InsertAllPoints();
  // Find the input tetrahedron.
  int slot = -1;
  for (int t = 0; t <= ctx.GetStore().mHighestUsed; ++t) {
    const int* r = ctx.GetStore().Record(t);
    if (r[0] >= 0 && r[0] < 4 && r[1] < 4 && r[2] < 4 && r[3] < 4) slot = t;
  }
  ASSERT_GE(slot, 0);
  EXPECT_TRUE(ctx.InSphere(MPoint(0.5, 0.5, 0.5), slot));
  EXPECT_TRUE(ctx.InSphere(MPoint(1.0, 1.0, 0.5), slot));  // distance 0.707 < 0.866
  EXPECT_FALSE(ctx.InSphere(MPoint(1.2, 1.2, 1.2), slot));
  // (1, 1, 1) lies on the circumsphere: no conflict under the relative tolerance.
  EXPECT_FALSE(ctx.InSphere(MPoint(1.0, 1.0, 1.0), slot));
}

TEST(TetMeshContextTest, RandomPointsGiveAnEmptyCircumsphereTetrahedralisation) {
  const int n = 400;
  const std::vector<double> pts = RandomPoints(n, 7);
  std::vector<int> first;
  for (int run = 0; run < 2; ++run) {
    TetMeshContext ctx;
    ctx.SetSurface(0, nullptr, n, pts.data());
    TetraMesh* mesh = ctx.Tetrahedralize();
    ASSERT_NE(mesh, nullptr);
    ASSERT_GT(mesh->mCellCount, n);
    EXPECT_EQ(ctx.CountMissingPoints(), 0);
    std::set<int> used;
    for (int c = 0; c < mesh->mCellCount; ++c) {
      const int* v = mesh->GetCell(c);
      for (int k = 0; k < 4; ++k) {
        ASSERT_LT(v[k], n);
        used.insert(v[k]);
      }
      ASSERT_GT(Volume(*mesh, v), 0.0) << "cell " << c;
      const MPoint cc = Circumcentre(*mesh->Point(v[0]), *mesh->Point(v[1]), *mesh->Point(v[2]), *mesh->Point(v[3]));
      const double r2 = (*mesh->Point(v[0]) - cc).Dot(*mesh->Point(v[0]) - cc);
      for (int p = 0; p < n; ++p) {
        const double d2 = (*mesh->Point(p) - cc).Dot(*mesh->Point(p) - cc);
        ASSERT_GE(d2, r2 * (1.0 - 1e-6)) << "point " << p << " inside the circumsphere of cell " << c;
      }
    }
    EXPECT_EQ(static_cast<int>(used.size()), n);
    // The tetrahedra of input points do not overlap: they fill most of the convex
    // hull and never more (slivers at the hull may join an auxiliary point).
    TetMeshContext hullCtx;
    hullCtx.SetSurface(0, nullptr, n, pts.data());
    TriMesh* hull = hullCtx.BuildConvexHull();
    hull->ComputeAreaVolume();
    EXPECT_LE(SumTetraVolume(*mesh), -hull->GetVolume() + 1e-12);
    EXPECT_GT(SumTetraVolume(*mesh), -0.95 * hull->GetVolume());
    if (run == 0) {
      first = mesh->mCells;
    } else {
      EXPECT_EQ(mesh->mCells, first);
    }
  }
}

TEST(TetMeshContextTest, CloseAndDegenerateInput) {
  // Points closer than the merge tolerance become one; two distinct points give
  // no tetrahedron of input points; no points give empty results.
  const double pts[] = {0, 0, 0, 0.0004, 0, 0, 1, 0, 0};
  TetMeshContext ctx;
  ctx.SetSurface(0, nullptr, 3, pts);
  EXPECT_EQ(ctx.GetInputMesh().mPointCount, 2);
  TetraMesh* mesh = ctx.Tetrahedralize();
  EXPECT_EQ(mesh->mCellCount, 0);
  EXPECT_EQ(ctx.CountMissingPoints(), 0);

  TetMeshContext empty;
  empty.SetSurface(0, nullptr, 0, nullptr);
  EXPECT_EQ(empty.Tetrahedralize()->mCellCount, 0);
  TetMeshContext emptyHull;
  emptyHull.SetSurface(0, nullptr, 0, nullptr);
  EXPECT_EQ(emptyHull.BuildConvexHull()->mCellCount, 0);
}

TEST(TetMeshContextTest, ConvexHullOfCubeCornersAndInteriorPoints) {
  std::vector<double> pts;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) pts.insert(pts.end(), {double(i), double(j), double(k)});
  const std::vector<double> inner = RandomPoints(200, 3);
  for (double c : inner) pts.push_back(0.1 + 0.8 * c);
  const int n = static_cast<int>(pts.size() / 3);
  for (int mode : {TetMeshContext::kOrderRandom, TetMeshContext::kOrderFarthest, TetMeshContext::kOrderInput}) {
    TetMeshContext ctx;
    ctx.SetOrderMode(mode);
    ctx.SetSurface(0, nullptr, n, pts.data());
    TriMesh* hull = ctx.BuildConvexHull();
    EXPECT_DOUBLE_EQ(ctx.GetRadiusFactor(), 25.0);
    const SurfaceCounts counts = CountSurface(*hull);
    EXPECT_TRUE(counts.closedManifold) << "mode " << mode;
    EXPECT_EQ(counts.EulerCharacteristic(), 2) << "mode " << mode;
    // Only the corners are hull points.
    EXPECT_EQ(hull->mPointCount, 8) << "mode " << mode;
    for (int p = 0; p < hull->mPointCount; ++p) {
      const MPoint* q = hull->Point(p);
      EXPECT_TRUE((q->x == 0 || q->x == 1) && (q->y == 0 || q->y == 1) && (q->z == 0 || q->z == 1));
    }
    hull->ComputeAreaVolume();
    EXPECT_NEAR(hull->GetVolume(), -1.0, 1e-12) << "mode " << mode;
    EXPECT_NEAR(hull->GetArea(), 6.0, 1e-12) << "mode " << mode;
  }
}

TEST(TetMeshContextTest, ConvexHullFacesPointInward) {
  // Points on a sphere (all on the hull) and inside it.
  TestSurface sphere = MakeSphere(2.0, std::array<double, 3>{1, 2, 3}.data(), 3);
  std::vector<double> pts = sphere.points;
  const std::vector<double> inner = RandomPoints(300, 11);
  for (std::size_t i = 0; i < inner.size(); ++i) pts.push_back(inner[i] + (i % 3 == 0 ? 0.5 : i % 3 == 1 ? 1.5 : 2.5));
  const int n = static_cast<int>(pts.size() / 3);
  TetMeshContext ctx;
  ctx.SetSurface(0, nullptr, n, pts.data());
  TriMesh* hull = ctx.BuildConvexHull();
  const SurfaceCounts counts = CountSurface(*hull);
  EXPECT_TRUE(counts.closedManifold);
  EXPECT_EQ(counts.EulerCharacteristic(), 2);
  EXPECT_EQ(hull->mPointCount, sphere.PointCount());
  for (int c = 0; c < hull->mCellCount; ++c) {
    const int* v = hull->GetCell(c);
    const MPoint p0 = *hull->Point(v[0]);
    MPoint nrm = (*hull->Point(v[1]) - p0).Cross(*hull->Point(v[2]) - p0);
    nrm.Normalize();
    for (int p = 0; p < n; ++p) {
      const MPoint q(pts[3 * p], pts[3 * p + 1], pts[3 * p + 2]);
      ASSERT_GE(nrm.Dot(q - p0), -1e-9) << "triangle " << c << " point " << p;
    }
  }
}

TEST(TetMeshContextTest, TetrahedralizeClosedCubeEitherOrientation) {
  const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  for (bool inward : {false, true}) {
    const TestSurface cube = MakeBox(lo, hi, inward);
    TetMeshContext ctx;
    ctx.SetSurface(cube.TriangleCount(), cube.triangles.data(), cube.PointCount(), cube.points.data());
    TetraMesh* mesh = ctx.Tetrahedralize();
    ASSERT_GT(mesh->mCellCount, 0);
    for (int c = 0; c < mesh->mCellCount; ++c) EXPECT_GT(Volume(*mesh, mesh->GetCell(c)), 0.0);
    EXPECT_NEAR(SumTetraVolume(*mesh), 1.0, 1e-12) << (inward ? "inward" : "outward");
  }
}

TEST(TetMeshContextTest, TetrahedralizeTorusKeepsItsHole) {
  const double R = 3.0, r = 1.0;
  const TestSurface torus = MakeTorus(R, r, 48, 16);
  TriMesh surface(torus.TriangleCount(), torus.triangles.data(), torus.PointCount(), torus.points.data());
  surface.ComputeAreaVolume();
  TetMeshContext ctx;
  ctx.SetSurface(torus.TriangleCount(), torus.triangles.data(), torus.PointCount(), torus.points.data());
  TetraMesh* mesh = ctx.Tetrahedralize();
  EXPECT_EQ(ctx.CountMissingPoints(), 0);
  ASSERT_GT(mesh->mCellCount, 0);
  for (int c = 0; c < mesh->mCellCount; ++c) {
    const int* v = mesh->GetCell(c);
    const MPoint m = (*mesh->Point(v[0]) + *mesh->Point(v[1]) + *mesh->Point(v[2]) + *mesh->Point(v[3])) * 0.25;
    const double rho = std::sqrt(m.x * m.x + m.y * m.y);
    // Every kept tetrahedron lies in the tube: none crosses the hole.
    ASSERT_LT(std::hypot(rho - R, m.z), r) << "cell " << c;
  }
  EXPECT_NEAR(SumTetraVolume(*mesh), surface.GetVolume(), 0.03 * surface.GetVolume());
}

TEST(TetMeshContextTest, KeepAllKeepsEveryTetrahedronOfInputPoints) {
  // An L-shaped prism: the notch is filled with keep-all, left empty without.
  const double pts2[] = {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2};
  std::vector<double> pts;
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 6; ++i) pts.insert(pts.end(), {pts2[2 * i], pts2[2 * i + 1], double(k)});
  std::vector<int> tri;
  for (int i = 1; i < 5; ++i) tri.insert(tri.end(), {0, i + 1, i, 6, 6 + i, 7 + i});
  for (int i = 0; i < 6; ++i) {
    const int j = (i + 1) % 6;
    tri.insert(tri.end(), {i, j, 6 + j, i, 6 + j, 6 + i});
  }
  const int nt = static_cast<int>(tri.size() / 3);
  TetMeshContext inside;
  inside.SetSurface(nt, tri.data(), 12, pts.data());
  EXPECT_NEAR(SumTetraVolume(*inside.Tetrahedralize()), 3.0, 1e-9);
  TetMeshContext all;
  all.SetKeepAll(true);
  all.SetOrderMode(TetMeshContext::kOrderInput);
  all.SetSurface(nt, tri.data(), 12, pts.data());
  // The convex hull of the L: the square of 4 less the corner triangle of 0.5.
  EXPECT_NEAR(SumTetraVolume(*all.Tetrahedralize()), 3.5, 1e-9);
}

TEST(TetMeshContextTest, CosphericalLatticeLosesNoPoint) {
  // A lattice is as degenerate as input gets: every cube of it is cospherical and
  // many points lie on faces of earlier tetrahedra. No point may go missing, and
  // the tetrahedra tile the lattice's box.
  std::vector<double> pts;
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 6; ++i) pts.insert(pts.end(), {double(i), double(j), double(k)});
  const int n = static_cast<int>(pts.size() / 3);
  TetMeshContext ctx;
  ctx.SetKeepAll(true);
  ctx.SetOrderMode(TetMeshContext::kOrderInput);
  ctx.SetSurface(0, nullptr, n, pts.data());
  TetraMesh* mesh = ctx.Tetrahedralize();
  EXPECT_NEAR(SumTetraVolume(*mesh), 125.0, 1e-9);
  for (int c = 0; c < mesh->mCellCount; ++c) EXPECT_GT(Volume(*mesh, mesh->GetCell(c)), 0.0);

  TetMeshContext plain;
  plain.SetSurface(0, nullptr, n, pts.data());
  plain.Tetrahedralize();
  EXPECT_EQ(plain.CountMissingPoints(), 0);
}

TEST(TetMeshContextTest, LevelSetClassificationFollowsTheAttachedField) {
  // An attached level-set field decides by the tetrahedra's centroids instead of
  // the surface: with the field of the whole square the L-shaped prism's notch
  // is kept, which the surface's votes drop.
  const double pts2[] = {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2};
  std::vector<double> pts;
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 6; ++i) pts.insert(pts.end(), {pts2[2 * i], pts2[2 * i + 1], double(k)});
  std::vector<int> tri;
  for (int i = 1; i < 5; ++i) tri.insert(tri.end(), {0, i + 1, i, 6, 6 + i, 7 + i});
  for (int i = 0; i < 6; ++i) {
    const int j = (i + 1) % 6;
    tri.insert(tri.end(), {i, j, 6 + j, i, 6 + j, 6 + i});
  }
  const int nt = static_cast<int>(tri.size() / 3);
  const double lo[3] = {0, 0, 0}, hi[3] = {2, 2, 1};
  const TestSurface square = MakeBox(lo, hi);
  const double bounds[6] = {0, 0, 0, 2, 2, 1};
  LevelSetSurface field(bounds, 0.05);
  ASSERT_TRUE(field.SetPolyhedron(square.TriangleCount(), square.triangles.data(), square.PointCount(),
                                  square.points.data(), false));
  GridField values(field.GetGrid(), field.GetLevelSet());
  TetMeshContext ctx;
  ctx.SetLevelSetField(&values);
  ctx.SetSurface(nt, tri.data(), 12, pts.data());
  EXPECT_NEAR(SumTetraVolume(*ctx.Tetrahedralize()), 3.5, 1e-9);
}

TEST(TetMeshContextTest, PointTheWalkCannotLocateIsStillInserted) {
  // Run the insertion by hand and make the last point's walk fail at once: its
  // start tetrahedron, far from the point, carries the current visit mark. The
  // point is found by the search over all tetrahedra and the result equals the
  // normal run.
  const int n = 40;
  const std::vector<double> pts = RandomPoints(n, 21);
  TetMeshContext normal;
  normal.SetSurface(0, nullptr, n, pts.data());
  normal.SetOrderMode(TetMeshContext::kOrderSurface);
  normal.InsertAllPoints();

  TetMeshContext ctx;
  ctx.SetSurface(0, nullptr, n, pts.data());
  ctx.SetOrderMode(TetMeshContext::kOrderSurface);
  ctx.mPointCount = ctx.GetInputMesh().mPointCount;
  ctx.mParents.assign(static_cast<std::size_t>(n), -1);
  ctx.CreateEnclosingOctahedron();
  ctx.OrderPointsBySurface();
  TetMeshContext::RandomOrder(n, ctx.mOrder);
  ctx.mStamp = 1;
  for (int position = 0; position + 1 < n; ++position) {
    ctx.mStamp += 2;
    ctx.InsertPoint(ctx.mOrder[position]);
  }
  const int last = ctx.mOrder[n - 1];
  ctx.mStamp += 2;
  // A live tetrahedron with an auxiliary corner whose circumsphere misses the point.
  const MPoint p = *ctx.GetInputMesh().Point(last);
  int far = -1;
  for (int t = 0; t <= ctx.GetStore().mHighestUsed && far < 0; ++t) {
    const int* r = ctx.GetStore().Record(t);
    if (r[0] >= 0 && !ctx.InSphere(p, t)) far = t;
  }
  ASSERT_GE(far, 0);
  ctx.mLastTet = far;
  ctx.mParents[last] = -2;
  ctx.mStore.mMarks[far] = ctx.mStamp;
  std::vector<int> walk;
  ctx.LocatePoint(p, far, walk);
  ASSERT_TRUE(walk.empty());
  ctx.InsertPoint(last);
  EXPECT_EQ(ctx.CountMissingPoints(), 0);

  auto cellsOf = [](const TetMeshContext& c) {
    std::set<std::vector<int>> cells;
    for (int t = 0; t <= c.GetStore().mHighestUsed; ++t) {
      const int* r = c.GetStore().Record(t);
      if (r[0] < 0) continue;
      std::vector<int> v(r, r + 4);
      std::sort(v.begin(), v.end());
      cells.insert(v);
    }
    return cells;
  };
  EXPECT_EQ(cellsOf(ctx), cellsOf(normal));
}
