#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/levelset/LevelSetSurface.h"
#include "MeshCommon/levelset/WrapBoundSurfaces.h"
#include "tests/MeshCommon/TestSurfaces.h"
#include "tests/MeshCommon/topology/TopologyFixtures.h"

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

namespace {

constexpr double kPi = 3.14159265358979323846;

// Cube of side `side` centred at the origin, turned by `degrees` about z.
TestSurface TurnedCube(double side, double degrees) {
  const double lo[3] = {-side / 2, -side / 2, -side / 2}, hi[3] = {side / 2, side / 2, side / 2};
  TestSurface s = MakeBox(lo, hi);
  const double c = std::cos(degrees * kPi / 180), sn = std::sin(degrees * kPi / 180);
  for (int i = 0; i < s.PointCount(); ++i) {
    const double x = s.points[3 * i], y = s.points[3 * i + 1];
    s.points[3 * i] = c * x - sn * y;
    s.points[3 * i + 1] = sn * x + c * y;
  }
  return s;
}

// Mean distance to the mesh from points along the 12 edges of the cube, away from
// its corners (the middle 60 % of each edge).
double MeanEdgeDistance(TriMesh& mesh, const TestSurface& cube) {
  mesh.UpdateFromLocator();
  const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  double sum = 0.0;
  int count = 0;
  for (const auto& e : edges) {
    const MPoint* a = MPoint::At(cube.points.data() + 3 * e[0]);
    const MPoint* b = MPoint::At(cube.points.data() + 3 * e[1]);
    for (int k = 0; k <= 12; ++k) {
      const MPoint p = *a + (*b - *a) * (0.2 + 0.6 * k / 12.0);
      double best = 1e300;
      for (int t = 0; t < mesh.GetCellCount(); ++t) {
        if (mesh.IsCellDeleted(t)) continue;
        const int* v = mesh.GetCell(t);
        int code = 0;
        best = std::min(best, p.DistanceToFacet(mesh.Point(v[0]), mesh.Point(v[1]), mesh.Point(v[2]), &code));
      }
      sum += best;
      ++count;
    }
  }
  return sum / count;
}

// A level-set surface whose thickness field holds one value everywhere, standing
// for the wrap distance that the wrapping surfaces measure.
class FixedThicknessSurface : public LevelSetSurface {
 public:
  using LevelSetSurface::LevelSetSurface;
  double mValue = 0.0;
  void ComputeThicknessField() override {
    mThicknessField.assign(static_cast<std::size_t>(mGrid.mCount), static_cast<float>(mValue));
  }
};

int SnappedPoints(const TriMesh& mesh) {
  int n = 0;
  for (double v : mesh.mPointValues) n += v >= 0.0 ? 1 : 0;
  return n;
}


struct SnapCase {
  const char* name;
  double thickness;  // the wrap distance in voxels; < 0: a plain level-set surface
  bool snaps;
};

TEST(SurfacePostProcess, SnapsOntoTheEdgesOnlyWhereTheWrapDistanceAllows) {
  const TestSurface cube = TurnedCube(20.0, 20.0);
  const double bounds[6] = {-15, -15, -11, 15, 15, 11};
  const SnapCase cases[] = {
      {"plain level-set surface: no thickness field", -1.0, false},
      {"wrap distance of exactly 1.25 h", 1.25, false},
      {"wrap distance of 10 h", 10.0, true},
  };
  for (const SnapCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<LevelSetSurface> s;
    if (c.thickness < 0.0) {
      s = std::make_unique<LevelSetSurface>(bounds, 1.0);
    } else {
      auto fixed = std::make_unique<FixedThicknessSurface>(bounds, 1.0);
      fixed->mValue = c.thickness;
      s = std::move(fixed);
    }
    ASSERT_TRUE(
        s->SetPolyhedron(cube.TriangleCount(), cube.triangles.data(), cube.PointCount(), cube.points.data(), false));
    ASSERT_TRUE(s->Build(0, 0));
    TriMesh& mesh = *s->GetSurfaceMesh();
    const double before = MeanEdgeDistance(mesh, cube);
    EXPECT_TRUE(s->PostProcessSurface(0.01, 0.0, 0.0));
    const double after = MeanEdgeDistance(mesh, cube);
    if (c.snaps) {
      EXPECT_GT(SnappedPoints(mesh), 100);
      EXPECT_LE(after, 0.25 * before);
    } else {
      EXPECT_EQ(SnappedPoints(mesh), 0);
      EXPECT_NEAR(after, before, 0.05 * before);
    }
    EXPECT_TRUE(topo::IsClosedOrientedManifold(mesh));
    mesh.ComputeAreaVolume();
    EXPECT_NEAR(std::fabs(mesh.GetVolume()), 8000.0, 80.0);
    // The work data is released.
    EXPECT_EQ(s->mInputMesh, nullptr);
    EXPECT_TRUE(s->mEdgeVoxelMap.empty());
    EXPECT_TRUE(s->mFeatureEdges.empty());
  }
}

TEST(SurfacePostProcess, WrappedCubeGetsItsSharpEdgesBack) {
  // The wrap at offset 0 of a cube of side 20 voxels whose edges cross the cells.
  const char* old = std::getenv("WRAPPING_OFFSET");
  const std::string saved = old ? old : "";
  setenv("WRAPPING_OFFSET", "0", 1);
  TestSurface cube = TurnedCube(20.0, 20.0);
  WrapBoundSurfaces wrap(cube.TriangleCount(), cube.triangles.data(), cube.PointCount(), cube.points.data());
  const bool built = wrap.Build(1, 52);
  if (old) {
    setenv("WRAPPING_OFFSET", saved.c_str(), 1);
  } else {
    unsetenv("WRAPPING_OFFSET");
  }
  ASSERT_TRUE(built);
  const double h = wrap.GetVoxelSize();
  EXPECT_NEAR(20.0 / h, 20.0, 1.0);
  TriMesh& mesh = *wrap.GetSurfaceMesh();
  const double before = MeanEdgeDistance(mesh, cube);
  // Rounded: the edges lie well inside the wrapped surface.
  EXPECT_GT(before, 0.1 * h);
  EXPECT_TRUE(wrap.PostProcessSurface(0.01, 0.0, 0.0));
  const double after = MeanEdgeDistance(mesh, cube);
  EXPECT_LE(after, 0.25 * before);
  EXPECT_GT(SnappedPoints(mesh), 100);
  EXPECT_TRUE(topo::IsClosedOrientedManifold(mesh));
  mesh.ComputeAreaVolume();
  EXPECT_NEAR(std::fabs(mesh.GetVolume()), 8000.0, 80.0);
}

// Two triangles on the edge (0, 0, 0)-(1, 0, 0) whose faces meet at `degrees`.
TestSurface Hinge(double degrees) {
  const double a = degrees * kPi / 180;
  TestSurface s;
  s.points = {0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0.5, std::cos(a), std::sin(a)};
  s.triangles = {0, 1, 2, 1, 0, 3};
  return s;
}

TEST(SurfacePostProcess, FeatureEdgesAreOpenEdgesAndRightAngles) {
  struct Case {
    const char* name;
    TestSurface input;
    std::size_t features;
    bool hinge;
  };
  TestSurface single;
  single.points = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  single.triangles = {0, 1, 2};
  const Case cases[] = {
      {"faces at 90 degrees", Hinge(90), 5, true},     {"faces at 60 degrees", Hinge(60), 4, false},
      {"faces at 120 degrees", Hinge(120), 4, false},  {"flat", Hinge(180), 4, false},
      {"single triangle: every edge", single, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelSetSurface s;
    s.StorePolyhedron(c.input.TriangleCount(), c.input.triangles.data(), c.input.PointCount(), c.input.points.data());
    s.SelectFeatureEdges();
    ASSERT_EQ(s.mFeatureEdges.size(), c.features);
    bool hinge = false;
    for (const auto& e : s.mFeatureEdges) {
      const MPoint* a = s.mInputMesh->Point(e.first);
      const MPoint* b = s.mInputMesh->Point(e.second);
      if (a->y == 0 && b->y == 0 && a->z == 0 && b->z == 0) hinge = true;
    }
    if (c.input.TriangleCount() == 2) {
      EXPECT_EQ(hinge, c.hinge);
    }
  }
}

TEST(SurfacePostProcess, EdgeMarksCoverEndVoxelsAndCrossedVoxels) {
  // Voxels of size 1 from (0, 0, 0); an open triangle with a short side A-B (1.2
  // voxels: only its end voxels are marked) and a long side A-C (4 voxels).
  const double origin[3] = {0, 0, 0};
  LevelSetSurface s(10, 10, 10, 1.0, origin, nullptr);
  TestSurface t;
  t.points = {2.5, 2.5, 2.5, 3.7, 2.5, 2.5, 2.5, 6.5, 2.5};
  t.triangles = {0, 1, 2};
  s.StorePolyhedron(1, t.triangles.data(), 3, t.points.data());
  s.SelectFeatureEdges();
  s.MarkFeatureEdges();
  ASSERT_EQ(s.mEdgeVoxelMap.size(), 1000u);
  auto voxel = [](int i, int j, int k) { return i + 10 * (j + 10 * k); };
  auto edgeOf = [&](double x0, double y0, double x1, double y1) {
    for (int e = 0; e < 3; ++e) {
      const MPoint* a = s.mInputMesh->Point(s.mFeatureEdges[e].first);
      const MPoint* b = s.mInputMesh->Point(s.mFeatureEdges[e].second);
      if ((a->x == x0 && a->y == y0 && b->x == x1 && b->y == y1) || (a->x == x1 && a->y == y1 && b->x == x0 && b->y == y0))
        return e;
    }
    return -1;
  };
  const int ac = edgeOf(2.5, 2.5, 2.5, 6.5);
  ASSERT_GE(ac, 0);
  // End voxels hold end marks, the three voxels between A and C the crossing mark.
  EXPECT_LT(s.mEdgeVoxelMap[voxel(2, 2, 2)], 0);
  EXPECT_LT(s.mEdgeVoxelMap[voxel(3, 2, 2)], 0);
  EXPECT_LT(s.mEdgeVoxelMap[voxel(2, 6, 2)], 0);
  for (int j = 3; j <= 5; ++j) EXPECT_EQ(s.mEdgeVoxelMap[voxel(2, j, 2)], ac + 1) << j;
  int marked = 0;
  for (std::int32_t m : s.mEdgeVoxelMap) marked += m != 0 ? 1 : 0;
  // B-C crosses a few more voxels; nothing lies away from the triangle.
  for (int k = 0; k < 10; ++k)
    for (int j = 0; j < 10; ++j)
      for (int i = 0; i < 10; ++i)
        if (k != 2 || i > 3 || j > 6) {
          EXPECT_EQ(s.mEdgeVoxelMap[voxel(i, j, k)], 0);
        }
  EXPECT_GE(marked, 6);
  // Use counts: every corner is on two feature edges.
  EXPECT_EQ(s.mEdgeUseCounts, (std::vector<int>{2, 2, 2}));
}

TEST(SurfacePostProcess, PointsOutsideTheGridAreNotMarked) {
  const double origin[3] = {0, 0, 0};
  LevelSetSurface s(6, 6, 6, 1.0, origin, nullptr);
  TestSurface t;
  // One corner far outside, one on the grid's face.
  t.points = {2.5, 2.5, 2.5, 40.0, 2.5, 2.5, 2.5, 0.0, 2.5};
  t.triangles = {0, 1, 2};
  s.StorePolyhedron(1, t.triangles.data(), 3, t.points.data());
  s.MarkFeatureEdges();
  ASSERT_EQ(s.mEdgeVoxelMap.size(), 216u);
  EXPECT_LT(s.mEdgeVoxelMap[2 + 6 * (2 + 6 * 2)], 0);
  // Only the slab of the triangle holds marks; the outside corner marked nothing
  // and the walk towards it stopped at the grid's face.
  for (std::size_t v = 0; v < s.mEdgeVoxelMap.size(); ++v) {
    if (v / 36 != 2) {
      EXPECT_EQ(s.mEdgeVoxelMap[v], 0);
    }
  }
}

}  // namespace
