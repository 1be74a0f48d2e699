#include "tetmesh/refine/vtkExtTetMeshFilter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <vtkCellType.h>
#include <vtkIdList.h>
#include <vtkMassProperties.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include "MeshCommon/predicates/Orient3D.h"
#include "tests/tetmesh/TetSurfaces.h"
#include "tetmesh/refine/model/SurfaceMeshTetrahedralizer.h"

namespace {

double TetVolume(const double a[3], const double b[3], const double c[3], const double d[3]) {
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  return (u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
          u[2] * (v[0] * w[1] - v[1] * w[0])) /
         6.0;
}

double TriangleArea(const double a[3], const double b[3], const double c[3]) {
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// The enclosed volume by the divergence theorem, exact for any closed
// consistently oriented surface (vtkMassProperties's projected estimate is off
// by 1e-4 on the gear of four levels).
double SurfaceVolume(vtkPolyData* surface) {
  double volume = 0.0;
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < surface->GetNumberOfCells(); ++c) {
    surface->GetCellPoints(c, ids);
    // A polygon as a fan of triangles from its first corner.
    double p[3][3];
    surface->GetPoint(ids->GetId(0), p[0]);
    for (vtkIdType k = 2; k < ids->GetNumberOfIds(); ++k) {
      surface->GetPoint(ids->GetId(k - 1), p[1]);
      surface->GetPoint(ids->GetId(k), p[2]);
      volume += (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                 p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) + p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
                6.0;
    }
  }
  // Either orientation, as the projected estimate gave.
  return std::fabs(volume);
}

double SurfaceArea(vtkPolyData* surface) {
  vtkNew<vtkMassProperties> mass;
  mass->SetInputData(surface);
  mass->Update();
  return mass->GetSurfaceArea();
}

// refinedFrom, when given, receives the Delaunay tetrahedra the refiner
// started from (0 when it did not refine).
vtkSmartPointer<vtkUnstructuredGrid> Mesh(vtkPolyData* surface, bool quadratic, double meshSize = 0.0,
                                          vtkIdType* refinedFrom = nullptr) {
  vtkNew<vtkExtTetMeshFilter> filter;
  filter->SetMeshSize(meshSize);
  filter->SetRemoveOutsideTetras(true);
  filter->SetNumberOfLayers(1);
  filter->RefineMesh = true;
  filter->SetLayerSpacingFactor(0.75);
  filter->QuadraticOutput = quadratic;
  filter->SetInputData(surface);
  filter->Update();
  if (refinedFrom) *refinedFrom = filter->GetRefined() ? filter->GetDelaunayTetrahedra() : 0;
  vtkSmartPointer<vtkUnstructuredGrid> out = filter->GetOutput();
  return out;
}

// Facts of a tetra grid, taken from the first four nodes of every cell.
struct TetFacts {
  double volume = 0.0;
  double smallestVolume = 1e300;
  int notPositive = 0;  // tetrahedra whose exact orientation is not positive
  int overSharedFaces = 0;  // faces met by more than two tetrahedra
  double boundaryArea = 0.0;
  std::set<vtkIdType> corners;
  std::set<std::pair<vtkIdType, vtkIdType>> edges;
};

TetFacts Examine(vtkUnstructuredGrid* grid) {
  TetFacts f;
  std::map<std::array<vtkIdType, 3>, int> faces;
  vtkNew<vtkIdList> ids;
  double p[4][3];
  for (vtkIdType c = 0; c < grid->GetNumberOfCells(); ++c) {
    grid->GetCellPoints(c, ids);
    vtkIdType n[4];
    for (int k = 0; k < 4; ++k) {
      n[k] = ids->GetId(k);
      grid->GetPoint(n[k], p[k]);
      f.corners.insert(n[k]);
    }
    const double v = TetVolume(p[0], p[1], p[2], p[3]);
    f.volume += v;
    f.smallestVolume = std::min(f.smallestVolume, v);
    // det[p1 - p0; p2 - p0; p3 - p0] > 0 with the exact sign: a sliver of next to
    // no volume may round to either sign in the formula above.
    if (!(Orient3D(p[1], p[0], p[2], p[3]) > 0.0)) ++f.notPositive;
    for (int a = 0; a < 4; ++a) {
      for (int b = a + 1; b < 4; ++b) f.edges.insert({std::min(n[a], n[b]), std::max(n[a], n[b])});
      std::array<vtkIdType, 3> face;
      int m = 0;
      for (int k = 0; k < 4; ++k) {
        if (k != a) face[m++] = n[k];
      }
      std::sort(face.begin(), face.end());
      ++faces[face];
    }
  }
  for (const auto& [face, count] : faces) {
    if (count > 2) ++f.overSharedFaces;
    if (count == 1) {
      double a[3], b[3], c[3];
      grid->GetPoint(face[0], a);
      grid->GetPoint(face[1], b);
      grid->GetPoint(face[2], c);
      f.boundaryArea += TriangleArea(a, b, c);
    }
  }
  return f;
}

struct SurfaceCase {
  const char* name;
  std::function<vtkSmartPointer<vtkPolyData>()> make;
  bool convex;
};

const SurfaceCase kSurfaces[] = {
    {"cube", [] { return UnitCube(); }, true},
    {"slab", [] { return Box(0, 0, 0, 5, 3, 0.1); }, true},
    {"sphere", [] { return TetSphere(2.0, 24); }, true},
    {"lbracket", [] { return LBracket(); }, false},
    {"outcome", [] { return LevelSetOutcome(8); }, false},
};

}  // namespace

// Linear and quadratic meshes of closed surfaces: valid tetrahedra that fill the
// surface, shared faces, and quadratic nodes at the exact mid-edge positions.
TEST(TetMeshFilter, ClosedSurfacesGiveValidFillingMeshes) {
  for (const SurfaceCase& s : kSurfaces) {
    SCOPED_TRACE(s.name);
    vtkSmartPointer<vtkPolyData> surface = s.make();
    const double expected = SurfaceVolume(surface);
    ASSERT_GT(expected, 0.0);

    vtkIdType delaunay = 0;
    vtkSmartPointer<vtkUnstructuredGrid> linear = Mesh(surface, false, 0.0, &delaunay);
    ASSERT_GT(linear->GetNumberOfCells(), 0);
    // The refiner took the Delaunay mesh and added layer nodes.
    EXPECT_GT(delaunay, 0);
    EXPECT_GT(linear->GetNumberOfCells(), delaunay);
    EXPECT_EQ(linear->GetCellType(0), VTK_TETRA);
    EXPECT_EQ(linear->GetPoints()->GetDataType(), VTK_FLOAT);
    const TetFacts f = Examine(linear);
    EXPECT_EQ(f.notPositive, 0);
    EXPECT_GT(f.smallestVolume, -1e-15 * f.volume);
    EXPECT_EQ(f.overSharedFaces, 0);
    // Every point is used by some tetrahedron.
    EXPECT_EQ(static_cast<vtkIdType>(f.corners.size()), linear->GetNumberOfPoints());
    if (s.convex) {
      EXPECT_NEAR(f.volume, expected, 1e-5 * expected);
      EXPECT_NEAR(f.boundaryArea, SurfaceArea(surface), 1e-5 * SurfaceArea(surface));
    } else {
      EXPECT_NEAR(f.volume, expected, 0.03 * expected);
    }

    vtkSmartPointer<vtkUnstructuredGrid> quadratic = Mesh(surface, true);
    ASSERT_EQ(quadratic->GetNumberOfCells(), linear->GetNumberOfCells());
    EXPECT_EQ(quadratic->GetCellType(0), VTK_QUADRATIC_TETRA);
    EXPECT_EQ(quadratic->GetPoints()->GetDataType(), VTK_DOUBLE);
    EXPECT_EQ(quadratic->GetNumberOfPoints(), static_cast<vtkIdType>(f.corners.size() + f.edges.size()));
    static constexpr int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    vtkNew<vtkIdList> ids;
    double worst = 0.0;
    for (vtkIdType c = 0; c < quadratic->GetNumberOfCells(); ++c) {
      quadratic->GetCellPoints(c, ids);
      ASSERT_EQ(ids->GetNumberOfIds(), 10);
      for (int e = 0; e < 6; ++e) {
        double a[3], b[3], m[3];
        quadratic->GetPoint(ids->GetId(kEdges[e][0]), a);
        quadratic->GetPoint(ids->GetId(kEdges[e][1]), b);
        quadratic->GetPoint(ids->GetId(4 + e), m);
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(m[k] - (a[k] + b[k]) / 2.0));
      }
    }
    EXPECT_EQ(worst, 0.0);
    EXPECT_NEAR(Examine(quadratic).volume, f.volume, 1e-6 * f.volume);
  }
}

TEST(TetMeshFilter, TheRefinedGearsKeepTheirSurface) {
  // The gears' points lie on coaxial circles and their caps are flat: the
  // refined mesh's boundary nodes must all be input points (the boundary
  // may flip flat pairs of triangles, never move or add a node), so its
  // area and volume are the input's up to the single-precision points. On
  // the gear of four levels the quality pass once split a sliver's edge on
  // the surface, leaving a boundary node that was no input point.
  // The gear of four levels checks its volume in a test of its own below.
  struct Gear {
    const char* name;
    vtkSmartPointer<vtkPolyData> surface;
    bool checkVolume;
  };
  const Gear gears[] = {{"gear", GearSurface(), true}, {"gear of four levels", GearOfFourLevelsSurface(), false}};
  for (const auto& [name, gear, checkVolume] : gears) {
    SCOPED_TRACE(name);
    vtkIdType delaunay = 0;
    vtkSmartPointer<vtkUnstructuredGrid> mesh = Mesh(gear, false, MeanLongestEdge(gear), &delaunay);
    ASSERT_GT(delaunay, 0);
    const TetFacts f = Examine(mesh);
    EXPECT_EQ(f.notPositive, 0);
    std::map<std::array<vtkIdType, 3>, int> faces;
    vtkNew<vtkIdList> ids;
    for (vtkIdType c = 0; c < mesh->GetNumberOfCells(); ++c) {
      mesh->GetCellPoints(c, ids);
      for (int a = 0; a < 4; ++a) {
        std::array<vtkIdType, 3> face;
        int m = 0;
        for (int k = 0; k < 4; ++k)
          if (k != a) face[m++] = ids->GetId(k);
        std::sort(face.begin(), face.end());
        ++faces[face];
      }
    }
    std::set<vtkIdType> boundary;
    for (const auto& [face, count] : faces)
      if (count == 1) boundary.insert(face.begin(), face.end());
    // Input points as the output's single-precision points hold them.
    std::set<std::array<float, 3>> input;
    for (vtkIdType i = 0; i < gear->GetNumberOfPoints(); ++i) {
      double p[3];
      gear->GetPoint(i, p);
      input.insert({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
    }
    std::vector<std::array<double, 3>> strangers;
    for (vtkIdType n : boundary) {
      double p[3];
      mesh->GetPoint(n, p);
      if (input.count({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])}) == 0)
        strangers.push_back({p[0], p[1], p[2]});
    }
    EXPECT_EQ(boundary.size(), input.size());
    for (const auto& p : strangers) ADD_FAILURE() << "boundary node off the input: " << p[0] << " " << p[1] << " " << p[2];
    EXPECT_NEAR(f.boundaryArea, SurfaceArea(gear), 1e-6 * SurfaceArea(gear));
    if (checkVolume) {
      EXPECT_NEAR(f.volume, SurfaceVolume(gear), 1e-6 * SurfaceVolume(gear));
    }
  }
}

// The gear's points lie on planes through its axis but for rounding, so its
// Delaunay mesh holds tetrahedra of next to no volume. Rounded to single
// precision some came out inverted; the refiner turned each round where it
// lay, and its layers then filled part of the volume twice (every tetrahedron
// positive, no face of three, the boundary the input surface, and yet 1.1e-4
// too much volume). The refiner takes the Delaunay points in double precision.
TEST(TetMeshFilter, TheRefinedGearOfFourLevelsFillsItsVolumeOnce) {
  vtkSmartPointer<vtkPolyData> gear = GearOfFourLevelsSurface();
  vtkIdType delaunay = 0;
  vtkSmartPointer<vtkUnstructuredGrid> mesh = Mesh(gear, false, MeanLongestEdge(gear), &delaunay);
  ASSERT_GT(delaunay, 0);
  const TetFacts f = Examine(mesh);
  EXPECT_EQ(f.notPositive, 0);
  EXPECT_EQ(f.overSharedFaces, 0);
  EXPECT_NEAR(f.volume, SurfaceVolume(gear), 1e-6 * SurfaceVolume(gear));
}

// A Delaunay mesh that goes on unrefined (here above the refinement limit)
// comes out as the tetrahedraliser's single-precision grid, though the
// refiner would have taken its points in double precision.
TEST(TetMeshFilter, AnUnrefinedMeshKeepsSinglePrecisionPoints) {
  vtkSmartPointer<vtkPolyData> gear = GearOfFourLevelsSurface();
  const double size = MeanLongestEdge(gear);
  vtkNew<vtkExtTetMeshFilter> filter;
  filter->SetMeshSize(size);
  filter->SetRemoveOutsideTetras(true);
  filter->RefineMesh = true;
  filter->RefinementTetraLimit = 0;
  filter->SetInputData(gear);
  filter->Update();
  EXPECT_TRUE(filter->GetAboveRefinementLimit());
  EXPECT_FALSE(filter->GetRefined());
  vtkUnstructuredGrid* out = filter->GetOutput();
  vtkSmartPointer<vtkUnstructuredGrid> single;
  single.TakeReference(TetrahedralizePolyData(gear, size, true));
  ASSERT_EQ(out->GetPoints()->GetDataType(), VTK_FLOAT);
  ASSERT_EQ(out->GetNumberOfPoints(), single->GetNumberOfPoints());
  ASSERT_EQ(out->GetNumberOfCells(), single->GetNumberOfCells());
  int differing = 0;
  for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i) {
    double a[3], b[3];
    out->GetPoint(i, a);
    single->GetPoint(i, b);
    if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) ++differing;
  }
  EXPECT_EQ(differing, 0);
}

TEST(TetMeshFilter, ASubdividedOutcomeKeepsEveryBoundaryTriangle) {
  // Each triangle of an outcome split into nine: the points cut into the
  // edges lie in the triangles' planes but for rounding, so the nine come
  // back as faces of the Delaunay tetrahedra only as a flat polygon tiled
  // another way.
  vtkSmartPointer<vtkPolyData> surface = SplitIntoNine(LevelSetOutcome(6));
  TetrahedraliserCounts counts;
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  grid.TakeReference(TetrahedralizePolyData(surface, MeanLongestEdge(surface), true, &counts, true));
  EXPECT_EQ(counts.missingBoundaryTriangles, 0);
  EXPECT_EQ(counts.pointsLeftOut, 0);
  const TetFacts f = Examine(grid);
  EXPECT_EQ(f.overSharedFaces, 0);
  EXPECT_NEAR(f.volume, SurfaceVolume(surface), 1e-9 * SurfaceVolume(surface));
  EXPECT_NEAR(f.boundaryArea, SurfaceArea(surface), 1e-9 * SurfaceArea(surface));
}

TEST(TetMeshFilter, SpacingIsClampedBetweenFinestAndCoarsest) {
  const double d = 3.0;
  EXPECT_DOUBLE_EQ(TetrahedraliserSpacing(d, 0.0), d / 2048.0);
  EXPECT_DOUBLE_EQ(TetrahedraliserSpacing(d, 3.0 * d / 128.0 * 1.5), d / 128.0);
  EXPECT_DOUBLE_EQ(TetrahedraliserSpacing(d, 10.0 * d), d / 128.0);
  EXPECT_DOUBLE_EQ(TetrahedraliserSpacing(d, 3.0 * d / 500.0), d / 500.0);
  EXPECT_DOUBLE_EQ(TetrahedraliserSpacing(d, 3.0 * d / 4096.0), d / 2048.0);
}

TEST(TetMeshFilter, DefaultsAndSetters) {
  vtkNew<vtkExtTetMeshFilter> filter;
  EXPECT_EQ(filter->GetMeshSize(), 0.0);
  EXPECT_TRUE(filter->GetRemoveOutsideTetras());
  EXPECT_EQ(filter->GetNumberOfLayers(), 1);
  EXPECT_FALSE(filter->RefineMesh);
  EXPECT_EQ(filter->GetLayerSpacingFactor(), 0.75);
  EXPECT_FALSE(filter->QuadraticOutput);
  const vtkMTimeType before = filter->GetMTime();
  filter->SetMeshSize(0.0);
  EXPECT_EQ(filter->GetMTime(), before);
  filter->SetMeshSize(std::nan(""));
  EXPECT_GT(filter->GetMTime(), before);
  const vtkMTimeType after = filter->GetMTime();
  filter->SetMeshSize(std::nan(""));
  EXPECT_GT(filter->GetMTime(), after);
}

TEST(TetMeshFilter, KeepAllKeepsTetrahedraOutsideTheSurface) {
  vtkSmartPointer<vtkPolyData> surface = LBracket();
  vtkNew<vtkExtTetMeshFilter> filter;
  filter->SetRemoveOutsideTetras(false);
  filter->SetInputData(surface);
  filter->Update();
  const TetFacts all = Examine(filter->GetOutput());
  const TetFacts inside = Examine(Mesh(surface, false));
  // Keep-all fills the convex hull: the L (5) plus the triangle (3,1), (1,1),
  // (1,3) of area 2 that the hull adds.
  EXPECT_NEAR(all.volume, 7.0, 1e-4);
  EXPECT_NEAR(inside.volume, 5.0, 0.15);
}

TEST(TetMeshFilter, InputWithoutCellsOrTetrahedraIsCopiedThrough) {
  vtkNew<vtkPolyData> empty;
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  empty->SetPoints(points);
  vtkSmartPointer<vtkUnstructuredGrid> out = Mesh(empty, true);
  EXPECT_EQ(out->GetNumberOfCells(), 0);
  EXPECT_EQ(out->GetNumberOfPoints(), 1);

  // A single flat triangle encloses nothing.
  vtkNew<vtkPolyData> flat;
  vtkNew<vtkPoints> three;
  three->InsertNextPoint(0, 0, 0);
  three->InsertNextPoint(1, 0, 0);
  three->InsertNextPoint(0, 1, 0);
  vtkNew<vtkCellArray> polys;
  const vtkIdType tri[3] = {0, 1, 2};
  polys->InsertNextCell(3, tri);
  flat->SetPoints(three);
  flat->SetPolys(polys);
  out = Mesh(flat, true);
  EXPECT_EQ(out->GetNumberOfCells(), 0);
  EXPECT_EQ(out->GetNumberOfPoints(), 3);
}

// Two tetrahedra on a common face: A = P + {0, L ex, L ey, L ez}, B = the copy
// of A's face (1, 2, 3) shifted by (o, 0, 0) with the apex P + (L, L, L).
// Merged they have 5 corners + 9 edges = 14 nodes; apart, 20.
vtkIdType QuadraticNodes(const double p[3], double length, double o, const double bounds[6]) {
  const double l = length;
  std::vector<double> xyz = {0, 0, 0, l, 0, 0, 0, l, 0, 0, 0, l,   // A
                             l + o, 0, 0, o, l, 0, o, 0, l, l, l, l};  // B
  for (std::size_t i = 0; i < xyz.size(); ++i) xyz[i] += p[i % 3];
  const std::vector<int> conn = {0, 1, 2, 3, 4, 6, 5, 7};
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  grid.TakeReference(BuildQuadraticTetraGrid(xyz, conn, bounds));
  EXPECT_EQ(grid->GetNumberOfCells(), 2);
  return grid->GetNumberOfPoints();
}

// The merge tolerance of the quadratic conversion follows the model's extent:
// distinct nodes of a small model stay apart, near-coincident ones of a large
// model merge, also across bucket borders.
TEST(TetMeshFilter, QuadraticMergeToleranceFollowsTheExtent) {
  const double origin[3] = {0, 0, 0};
  const double mm[6] = {0, 1e-3, 0, 1e-3, 0, 1e-3};
  EXPECT_EQ(QuadraticNodes(origin, 1e-3, 5e-10, mm), 14);  // half the tolerance of 1e-9
  EXPECT_EQ(QuadraticNodes(origin, 1e-3, 5e-7, mm), 20);   // an absolute 1e-6 would merge these

  // A 100 km model (tolerance 0.1): the shared corners straddle a bucket border
  // at 0.01 on either side of it.
  const double big[6] = {0, 1e5, 0, 1e5, 0, 1e5};
  const double f = std::cbrt(10000.0 / 1e15);
  const int buckets = static_cast<int>(1e5 * f) + 1;
  const double border = -1.5e-7 + 10 * (1e5 + 3e-7) / (buckets - 1);
  const double p[3] = {border - 0.01, 5e4, 5e4};
  EXPECT_EQ(QuadraticNodes(p, 1000.0, 0.02, big), 14);
}

// A grid of the given points and tetrahedra.
vtkSmartPointer<vtkUnstructuredGrid> HandGrid(const std::vector<std::array<double, 3>>& points,
                                              const std::vector<std::array<vtkIdType, 4>>& cells) {
  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  vtkNew<vtkPoints> p;
  for (const auto& x : points) p->InsertNextPoint(x.data());
  grid->SetPoints(p);
  grid->Allocate(static_cast<vtkIdType>(cells.size()));
  for (const auto& c : cells) grid->InsertNextCell(VTK_TETRA, 4, c.data());
  return grid;
}

// Whether any two points lie within the tolerance on every axis, by a scan of
// every pair with the locator's strict box test.
bool AnyPairWithinByScan(const std::vector<double>& xyz, double tolerance) {
  for (std::size_t i = 0; 3 * i < xyz.size(); ++i)
    for (std::size_t j = i + 1; 3 * j < xyz.size(); ++j)
      if (std::fabs(xyz[3 * i] - xyz[3 * j]) < tolerance && std::fabs(xyz[3 * i + 1] - xyz[3 * j + 1]) < tolerance &&
          std::fabs(xyz[3 * i + 2] - xyz[3 * j + 2]) < tolerance)
        return true;
  return false;
}

// The cell sweep that lets the quadratic conversion skip the locator agrees
// with a scan of every pair: random clouds (some flat) in boxes a few cells
// wide, each with one point given a partner just inside, exactly at or just
// outside the tolerance, so pairs fall across cell borders too.
TEST(TetMeshFilter, PointsWithinToleranceAgreeWithAScanOfEveryPair) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double tolerance = 1e-3;
  const double partnerOffsets[] = {0.5, 0.999, 1.0, 1.001, 3.0};
  int withPair = 0, without = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 2 + trial % 150;
    const double side[3] = {0.002 + 0.05 * unit(random), 0.002 + 0.05 * unit(random),
                            trial % 5 == 0 ? 0.0 : 0.002 + 0.05 * unit(random)};
    std::vector<double> xyz;
    for (int i = 0; i < n; ++i)
      for (int a = 0; a < 3; ++a) xyz.push_back(side[a] * unit(random));
    const int k = static_cast<int>(random() % static_cast<unsigned>(n));
    for (int a = 0; a < 3; ++a) {
      const double offset = partnerOffsets[random() % 5] * tolerance * (random() % 2 == 0 ? 1.0 : -1.0);
      xyz.push_back(xyz[3 * static_cast<std::size_t>(k) + a] + (a == 2 && trial % 5 == 0 ? 0.0 : offset));
    }
    const bool expected = AnyPairWithinByScan(xyz, tolerance);
    EXPECT_EQ(HasPointsWithinTolerance(xyz, tolerance), expected) << "trial " << trial;
    ++(expected ? withPair : without);
  }
  // Both answers come up often, so neither side of the comparison is idle.
  EXPECT_GT(withPair, 50);
  EXPECT_GT(without, 50);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> xyz;
    double tolerance;
    bool within;
  };
  const Case cases[] = {
      {{}, 1e-3, false},
      {{1, 2, 3}, 1e-3, false},
      {{1, 2, 3, 1, 2, 3}, 1e-3, true},
      {{1, 2, 3, 1, 2, 3}, 0.0, false},  // strict: nothing is within a tolerance of 0
      {{nan, 0, 0, nan, 0, 0, 5, 5, 5}, 1e-3, false},
      {{inf, 0, 0, inf, 0, 0, 5, 5, 5}, 1e-3, false},
      {{inf, 0, 0, 0, 0, 0, 5, 5, 5, 5, 5, 5}, 1e-3, true},
  };
  for (const Case& c : cases) EXPECT_EQ(HasPointsWithinTolerance(c.xyz, c.tolerance), c.within);
}

// Meshes the refiner cannot take come back empty, with the reason.
TEST(TetMeshFilter, RefinerRefusesUnsoundMeshes) {
  const std::vector<std::array<double, 3>> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1},
                                                     {0.3, 0.3, -1}, {-1, -1, 0.5}, {2, 2, 0.5}};
  struct Case {
    const char* name;
    std::vector<std::array<vtkIdType, 4>> cells;
    int facesOfThree;
    bool badEdges;
    int inverted;
  };
  const std::vector<Case> cases = {
      {"a face of three tetrahedra", {{0, 1, 2, 3}, {1, 0, 2, 4}, {0, 1, 2, 5}}, 1, true, 0},
      // Both positive: only the boundary is at fault.
      {"two tetrahedra meeting at an edge", {{0, 1, 2, 3}, {1, 0, 5, 6}}, 0, true, 0},
      // Sound but for the orientation of the second.
      {"an inverted tetrahedron", {{0, 1, 2, 3}, {0, 1, 2, 4}}, 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = HandGrid(points, c.cells);
    vtkNew<vtkUnstructuredGrid> out;
    RefinementReport report;
    EXPECT_EQ(RefineTetraGrid(in, 1.0, out, 1, 0.75, &report), 1);
    EXPECT_EQ(out->GetNumberOfCells(), 0);
    EXPECT_EQ(out->GetNumberOfPoints(), 0);
    EXPECT_EQ(report.facesOfThreeTetras, c.facesOfThree);
    EXPECT_EQ(report.badBoundaryEdges > 0, c.badEdges);
    EXPECT_EQ(report.invertedTetras, c.inverted);
  }
  {
    // The gear's Delaunay mesh over single-precision points: rounding turns
    // some of its flat tetrahedra over. Over double-precision points the same
    // mesh is refined.
    SCOPED_TRACE("the gear of four levels");
    vtkSmartPointer<vtkPolyData> gear = GearOfFourLevelsSurface();
    const double size = MeanLongestEdge(gear);
    for (const bool doublePoints : {false, true}) {
      vtkSmartPointer<vtkUnstructuredGrid> in;
      in.TakeReference(TetrahedralizePolyData(gear, size, true, nullptr, doublePoints));
      const int turned = Examine(in).notPositive;
      vtkNew<vtkUnstructuredGrid> out;
      RefinementReport report;
      EXPECT_EQ(RefineTetraGrid(in, size, out, 1, 0.75, &report), 1);
      EXPECT_EQ(report.invertedTetras, turned);
      EXPECT_EQ(report.facesOfThreeTetras, 0);
      EXPECT_EQ(report.badBoundaryEdges, 0);
      if (doublePoints) {
        EXPECT_EQ(turned, 0);
        EXPECT_GT(out->GetNumberOfCells(), in->GetNumberOfCells());
      } else {
        EXPECT_GT(turned, 0);
        EXPECT_EQ(out->GetNumberOfCells(), 0);
      }
    }
  }
  {
    SCOPED_TRACE("empty input");
    vtkNew<vtkUnstructuredGrid> in;
    vtkNew<vtkPoints> none;
    in->SetPoints(none);
    vtkNew<vtkUnstructuredGrid> out;
    EXPECT_EQ(RefineTetraGrid(in, 1.0, out, 1, 0.75), 1);
    EXPECT_EQ(out->GetNumberOfCells(), 0);
  }
}

// Meshing a surface from scratch: a lone triangle encloses nothing, so the
// front end reports false and gives empty outputs.
TEST(TetMeshFilter, SurfaceMeshingOfALoneTriangleGivesFalse) {
  SurfaceMeshTetrahedralizer* t = CreateSurfaceMeshTetrahedralizer();
  const double xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const int tri[3] = {0, 1, 2};
  EXPECT_FALSE(t->Tetrahedralize(9, xyz, 3, tri, 1.0));
  int coordinates = -1, indices = -1;
  t->GetOutputSizes(coordinates, indices);
  EXPECT_EQ(coordinates, 0);
  EXPECT_EQ(indices, 0);
  t->Release();
}

// The check that keeps a refined mesh with a bad element out of the result.
TEST(TetMeshFilter, NotPositiveTetrahedraAreCounted) {
  const std::vector<std::array<double, 3>> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
  // Positive in VTK's sense, its mirror, and a flat one.
  auto grid = HandGrid(points, {{0, 1, 2, 3}, {1, 0, 2, 3}, {0, 1, 4, 2}});
  EXPECT_EQ(CountNotPositiveTetras(grid), 2);
}

// The arrays the refiner and the quadratic conversion start from: every
// point, the first four ids of every cell; a cell of fewer points is refused
// rather than read past its ids.
TEST(TetMeshFilter, TetraArraysTakeFourIdsPerCell) {
  const std::vector<std::array<double, 3>> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  auto grid = HandGrid(points, {{0, 1, 2, 3}, {1, 2, 3, 4}});
  std::vector<double> xyz;
  std::vector<int> ids;
  ExtractTetraArrays(grid, xyz, ids);
  EXPECT_EQ(xyz, (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 1, 2, 3, 4}));

  const vtkIdType triangle[3] = {0, 1, 2};
  grid->InsertNextCell(VTK_TRIANGLE, 3, triangle);
  EXPECT_THROW(ExtractTetraArrays(grid, xyz, ids), std::invalid_argument);
}
