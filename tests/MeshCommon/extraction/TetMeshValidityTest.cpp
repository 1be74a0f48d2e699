// The tetrahedraliser on the inputs that break double-precision signs: the
// marching-cubes outcome surfaces (their vertices lie on the voxel lattice),
// whole lattices, points on one sphere, and points on the faces and edges of the
// first tetrahedra. Every run must give a valid tetrahedralisation and, for a
// surface, a filling whose boundary is that surface.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkPolyData.h>

#include "MeshCommon/extraction/TetMeshContext.h"
#include "tests/MeshCommon/extraction/TetMeshChecker.h"
#include "tests/tetmesh/TetSurfaces.h"

namespace {

struct SurfaceArrays {
  std::vector<double> points;
  std::vector<int> triangles;
  double extent = 1.0;
};

SurfaceArrays ArraysOf(vtkPolyData* surface) {
  SurfaceArrays out;
  out.points.resize(3 * static_cast<std::size_t>(surface->GetNumberOfPoints()));
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i) surface->GetPoint(i, &out.points[3 * i]);
  vtkNew<vtkIdList> ids;
  vtkCellArray* polys = surface->GetPolys();
  for (polys->InitTraversal(); polys->GetNextCell(ids);)
    for (int k = 0; k < 3; ++k) out.triangles.push_back(static_cast<int>(ids->GetId(k)));
  double b[6];
  surface->GetBounds(b);
  out.extent = std::max({b[1] - b[0], b[3] - b[2], b[5] - b[4]});
  return out;
}

// The input triangles of the context over its merged points, live ones only.
std::vector<int> InputTriangles(TetMeshContext& ctx) {
  std::vector<int> out;
  const TriMesh& input = ctx.GetInputMesh();
  for (int c = 0; c < input.mCellCount; ++c) {
    const int* v = input.GetCell(c);
    if (v[0] != v[1]) out.insert(out.end(), v, v + 3);
  }
  return out;
}

// The tetrahedraliser as the tetrahedral meshing front end runs it: merge
// tolerance 1e-4 of the extent, inside tetrahedra kept.
void Tetrahedralize(TetMeshContext& ctx, const SurfaceArrays& s) {
  ctx.SetTolerance(s.extent * 1e-4);
  ctx.SetSurface(static_cast<int>(s.triangles.size() / 3), s.triangles.data(),
                 static_cast<int>(s.points.size() / 3), s.points.data());
  ctx.Tetrahedralize();
}

// Checks the whole tetrahedralisation and the extracted filling; without
// triangles the filling must be the convex hull of the given volume, and the
// tetrahedralisation Delaunay. Returns the filling's report.
tetcheck::MeshReport ExpectValid(TetMeshContext& ctx, double hullVolume = 0.0) {
  EXPECT_EQ(ctx.CountMissingPoints(), 0);
  EXPECT_EQ(ctx.CountFailedPoints(), 0);
  const tetcheck::StoreReport store = tetcheck::CheckStore(ctx);
  EXPECT_TRUE(store.Valid()) << store;
  if (hullVolume > 0.0) {
    EXPECT_EQ(store.notLocallyDelaunay, 0) << store;
  }
  std::vector<double> points;
  std::vector<int> tets;
  tetcheck::MeshArrays(ctx.GetOutputMesh(), points, tets);
  const tetcheck::MeshReport mesh =
      tetcheck::CheckFilling(points, tets, InputTriangles(ctx), ctx.GetPointCount(), hullVolume, 2);
  // Always a valid mesh: positive tetrahedra, faces of at most two, a closed
  // manifold boundary of the surface's Euler number over every input point.
  EXPECT_TRUE(mesh.tetrahedra > 0 && mesh.notPositive == 0 && mesh.overSharedFaces == 0 &&
              mesh.badBoundaryEdges == 0 && mesh.eulerCharacteristic == mesh.expectedEuler && mesh.unusedPoints == 0)
      << mesh;
  // Bounded by the surface itself (a flat quad may be split the other way)
  // whenever the tetrahedralisation holds every surface triangle.
  if (ctx.GetMissingBoundaryTriangles() == 0) {
    EXPECT_TRUE(mesh.Valid()) << mesh;
  }
  return mesh;
}

}  // namespace

// Outcome surfaces of 46,558 to 147,008 triangles.
class OutcomeSurface : public ::testing::TestWithParam<int> {};

TEST_P(OutcomeSurface, FillingIsValidAndBoundedByTheSurface) {
  const SurfaceArrays s = ArraysOf(LevelSetOutcome(GetParam()));
  TetMeshContext ctx;
  Tetrahedralize(ctx, s);
  const tetcheck::MeshReport mesh = ExpectValid(ctx);
  // Every surface triangle is recovered: the boundary is the surface (flat
  // quads may be split the other way) and the volume the enclosed one.
  EXPECT_EQ(ctx.GetMissingBoundaryTriangles(), 0);
  EXPECT_TRUE(mesh.Valid()) << mesh;
}

INSTANTIATE_TEST_SUITE_P(Sizes28To50, OutcomeSurface, ::testing::Range(28, 51));

TEST(TetMeshValidity, EveryPointOfALatticeBlockIsInserted) {
  // 40^3 points, every cube of them eightfold cospherical.
  const int m = 40;
  std::vector<double> pts;
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) pts.insert(pts.end(), {double(i), double(j), double(k)});
  TetMeshContext ctx;
  ctx.SetSurface(0, nullptr, m * m * m, pts.data());
  ctx.Tetrahedralize();
  ExpectValid(ctx, 39.0 * 39.0 * 39.0);
}

// Hand-made degenerate point sets: each fills its convex hull with a valid
// mesh, or gives no tetrahedron when all points lie in one plane.
TEST(TetMeshValidity, DegeneratePointSets) {
  struct Case {
    std::string name;
    std::vector<double> points;
    double hullVolume;  // 0: all points in one plane; < 0: the hull's volume as BuildConvexHull finds it
  };
  std::vector<Case> cases;
  cases.push_back({"cube corners", {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1}, 1.0});
  {
    Case lattice{"5x5x5 lattice", {}, 64.0};
    for (int k = 0; k < 5; ++k)
      for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) lattice.points.insert(lattice.points.end(), {double(i), double(j), double(k)});
    cases.push_back(lattice);
  }
  {
    // 1,000 points on the unit sphere, rounded to multiples of 2^-20: nearly
    // cospherical everywhere.
    Case sphere{"sphere points", {}, -1.0};
    std::mt19937 gen(5);
    std::normal_distribution<double> normal;
    for (int i = 0; i < 1000; ++i) {
      double v[3] = {normal(gen), normal(gen), normal(gen)};
      const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      for (double c : v) sphere.points.push_back(std::round(c / len * 1048576.0) / 1048576.0);
    }
    cases.push_back(sphere);
  }
  cases.push_back({"square and apex", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 0.5, 1}, 1.0 / 3.0});
  cases.push_back({"flat square", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, 0.0});
  // The first point inserted on the face that two of the octahedron's four
  // tetrahedra share (x = centre, y below it), or on the axis all four share
  // (the centre of the bounds), inside the cube [0, 2]^3.
  for (const auto& first : {std::vector<double>{1.0, 0.5, 1.25}, std::vector<double>{1.0, 1.0, 1.0}}) {
    const int n = 9;
    std::vector<int> order;
    TetMeshContext::RandomOrder(n, order);
    Case c{first[1] == 1.0 ? "first point on the axis" : "first point on a face", {}, 8.0};
    c.points.resize(3 * n);
    int corner = 0;
    for (int i = 0; i < n; ++i) {
      if (i == order[0]) {
        std::copy(first.begin(), first.end(), c.points.begin() + 3 * i);
      } else {
        const double xyz[3] = {double(2 * (corner & 1)), double(corner & 2), double((corner & 4) / 2)};
        std::copy(xyz, xyz + 3, c.points.begin() + 3 * i);
        ++corner;
      }
    }
    cases.push_back(c);
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.points.size() / 3);
    double hull = c.hullVolume;
    if (hull < 0.0) {
      TetMeshContext hullCtx;
      hullCtx.SetSurface(0, nullptr, n, c.points.data());
      TriMesh* mesh = hullCtx.BuildConvexHull();
      mesh->ComputeAreaVolume();
      hull = std::fabs(mesh->GetVolume());
    }
    TetMeshContext ctx;
    ctx.SetSurface(0, nullptr, n, c.points.data());
    TetraMesh* mesh = ctx.Tetrahedralize();
    if (hull == 0.0) {
      EXPECT_EQ(mesh->mCellCount, 0);
      EXPECT_EQ(ctx.CountFailedPoints(), 0);
      const tetcheck::StoreReport store = tetcheck::CheckStore(ctx);
      EXPECT_TRUE(store.Valid() && store.notLocallyDelaunay == 0) << store;
    } else {
      ExpectValid(ctx, hull);
    }
  }
}

// The same input gives the same tetrahedra in the same order, on one thread
// and on eight, and in a rerun; also where surface triangles are restored by
// refilling the tetrahedra they cut (size 35).
TEST(TetMeshValidity, SameInputSameTetrahedraOnAnyThreadCount) {
  const int saved = omp_get_max_threads();
  for (int n : {16, 35}) {
    const SurfaceArrays s = ArraysOf(LevelSetOutcome(n));
    std::vector<int> first;
    for (int threads : {1, 8, 8}) {
      omp_set_num_threads(threads);
      TetMeshContext ctx;
      Tetrahedralize(ctx, s);
      const TetraMesh& mesh = ctx.GetOutputMesh();
      std::vector<int> cells(mesh.mCells.begin(), mesh.mCells.begin() + 4 * static_cast<std::size_t>(mesh.mCellCount));
      ASSERT_FALSE(cells.empty());
      if (first.empty()) {
        first = cells;
      } else {
        EXPECT_EQ(cells, first) << "size " << n << ", " << threads << " threads";
      }
    }
  }
  omp_set_num_threads(saved);
}

// UV spheres: every ring of points lies on one circle and all points on one
// sphere, and each pole is the apex of a fan of thin triangles; every quad is
// a trapezoid on one circle, and on the finest sphere those next to the poles
// are flat but for rounding. The inside is filled with a valid mesh over every
// point, bounded by the surface itself (such a quad may be split either way).
TEST(TetMeshValidity, UvSphereFillsItsInside) {
  struct Case {
    int theta;
    int phi;
  };
  for (const Case c : {Case{20, 10}, Case{40, 20}, Case{80, 40}, Case{328, 164}}) {
    SCOPED_TRACE(std::to_string(c.theta) + " x " + std::to_string(c.phi));
    vtkNew<vtkSphereSource> sphere;
    sphere->SetRadius(1.0);
    sphere->SetThetaResolution(c.theta);
    sphere->SetPhiResolution(c.phi);
    const SurfaceArrays s = ArraysOf(CleanTriangles(sphere->GetOutputPort()));
    TetMeshContext ctx;
    Tetrahedralize(ctx, s);
    const tetcheck::MeshReport mesh = ExpectValid(ctx);
    EXPECT_EQ(ctx.GetMissingBoundaryTriangles(), 0);
    EXPECT_TRUE(mesh.Valid()) << mesh;
  }
}
